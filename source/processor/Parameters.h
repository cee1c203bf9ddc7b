#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>

/** Parameter IDs, names and the layout the processor's value tree is built from. */
namespace TeskParameters
{
    inline constexpr const char* rate = "rate";
    inline constexpr const char* shape = "shape";
    inline constexpr const char* length = "length";
    inline constexpr const char* swing = "swing";
    inline constexpr const char* humanize = "humanize";
    inline constexpr const char* pattern = "pattern";
    inline constexpr const char* mix = "mix";
    inline constexpr const char* gain = "gain";
    inline constexpr const char* bypass = "bypass";

    /** Every parameter, in the order the host lists them. */
    inline constexpr std::array<const char*, 9> allIds { rate, shape, length, swing, humanize, pattern, mix, gain, bypass };

    /** The eight parameters that presets and the preset snapshot cover (everything but bypass). */
    inline constexpr std::array<const char*, 8> presetIds { rate, shape, length, swing, humanize, pattern, mix, gain };

    /** Version hint of every ParameterID; bump only for a parameter whose meaning changes. */
    inline constexpr int versionHint = 1;

    juce::StringArray rateChoices();
    juce::StringArray patternChoices();

    /** A raw value read from outside (a preset file, a host state block) brought into a
        parameter's range: a value that is not a number reads as 0, and anything outside
        the range, infinities included, goes to the nearer end. Clamped in double
        precision, so a huge value never overflows the float it becomes. */
    float rawValueInRange (const juce::RangedAudioParameter& parameter, double value) noexcept;

    /** The nine parameters in host order. Called once, while the processor is constructed. */
    juce::AudioProcessorValueTreeState::ParameterLayout createParameterLayout();
}
