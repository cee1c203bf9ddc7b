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

        Rendered block by block, as files are read: memory does not grow with its
        length. Every sample is a function of its index, apart from the chord's
        smoothing filter, which runs on from block to block: blocks are meant to
        come in order (a block out of order costs a run from the start).
    */
    class DemoLoop
    {
    public:
        DemoLoop (double sampleRate, double seconds = kDemoLoopSeconds);

        juce::int64 getLength() const noexcept { return length; }
        double getSampleRate() const noexcept { return sampleRate; }
        static constexpr int numChannels = 2;

        /** Writes samples [start, start + numSamples) into dest's first two channels
            (silence past the end). */
        void render (juce::AudioBuffer<float>& dest, juce::int64 start, int numSamples);

    private:
        void renderChord (float* const* out, juce::int64 start, int numSamples);
        void addDrums (float* const* out, juce::int64 start, int numSamples) const;

        double sampleRate;
        juce::int64 length;
        juce::int64 chordPosition = 0; // next sample the chord's filter expects
        float lowPassed[numChannels]{};
    };

    /** The whole loop in one buffer: for short loops only (benchmarks, tests). */
    juce::AudioBuffer<float> makeDemoLoop (double sampleRate, double seconds = kDemoLoopSeconds);
} // namespace tesk::host
