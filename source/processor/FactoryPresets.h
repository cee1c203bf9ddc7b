#pragma once

#include <juce_core/juce_core.h>

#include <array>

/** One factory preset: raw values of the eight preset parameters. */
struct FactoryPreset
{
    const char* name;
    int rate;           // choice index
    float shape;
    float length;
    float swing;
    float humanize;
    int pattern;        // choice index
    float mix;
    float gainDb;

    /** The raw value this preset gives a preset parameter ID; 0 for any other ID. */
    double valueFor (const juce::String& parameterId) const noexcept;
};

/** The factory table in its fixed order; "Init" first, equal to the parameters' defaults. */
extern const std::array<FactoryPreset, 11> factoryPresets;
