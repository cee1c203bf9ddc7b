#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

/** A host play head whose answer the test sets directly. */
struct TestPlayHead final : juce::AudioPlayHead
{
    bool hasPosition = true;
    juce::Optional<double> bpm { 120.0 };
    juce::Optional<double> ppq { 0.0 };
    juce::int64 timeInSamples = 0;      // hosts always give it; JUCE's VST3 hosting checks that it is there
    bool playing = true;
    juce::Optional<double> barStart;             // most hosts leave these out
    juce::Optional<juce::AudioPlayHead::TimeSignature> timeSignature;

    juce::Optional<PositionInfo> getPosition() const override
    {
        if (! hasPosition)
            return {};

        PositionInfo info;
        info.setBpm (bpm);
        info.setPpqPosition (ppq);
        info.setTimeInSamples (timeInSamples);
        info.setIsPlaying (playing);
        info.setPpqPositionOfLastBarStart (barStart);
        info.setTimeSignature (timeSignature);
        return info;
    }
};
