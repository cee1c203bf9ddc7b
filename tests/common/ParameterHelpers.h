#pragma once

#include <processor/TeskAudioProcessor.h>

/** Sets a parameter from a raw value in its own units, as the host or a control would. */
inline void setRaw (TeskAudioProcessor& p, const char* id, float rawValue)
{
    auto* parameter = p.apvts.getParameter (id);
    parameter->setValueNotifyingHost (parameter->convertTo0to1 (rawValue));
}

/** The raw value the audio thread would read. */
inline float raw (const TeskAudioProcessor& p, const char* id)
{
    return p.apvts.getRawParameterValue (id)->load();
}

/** Counts the host-visible gestures of one parameter while it lives. */
struct ParameterGestures final : juce::AudioProcessorParameter::Listener
{
    ParameterGestures (TeskAudioProcessor& p, const char* id) : parameter (*p.apvts.getParameter (id)) { parameter.addListener (this); }
    ~ParameterGestures() override { parameter.removeListener (this); }

    void parameterValueChanged (int, float) override {}
    void parameterGestureChanged (int, bool starting) override { (starting ? begins : ends)++; }

    juce::AudioProcessorParameter& parameter;
    int begins = 0, ends = 0;
};
