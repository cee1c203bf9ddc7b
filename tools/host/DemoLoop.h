#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

namespace tesk::host
{
    /** Length of the demo loop: four 4/4 bars at 120 BPM. */
    inline constexpr double kDemoLoopSeconds = 8.0;

    /**
        A deterministic stereo demo loop: kick, snare and hi-hats over a
        sustained chord, synthesised so it sounds the same on every machine.
        Peaks stay below 0.9 so the gate, not the limiter, is what you hear.
    */
    juce::AudioBuffer<float> makeDemoLoop (double sampleRate, double seconds = kDemoLoopSeconds);
}
