#include "DemoLoop.h"

#include <cmath>

namespace tesk::host
{
    namespace
    {
        constexpr double kDemoBpm = 120.0;
        constexpr double kTwoPi = juce::MathConstants<double>::twoPi;

        /** Tiny deterministic noise source, independent of any library's generator. */
        struct Noise
        {
            juce::uint32 state = 0x1234567u;
            float next() noexcept
            {
                state = state * 1664525u + 1013904223u;
                return static_cast<float> (state >> 8) / static_cast<float> (1u << 24) * 2.0f - 1.0f;
            }
        };

        void addKick (juce::AudioBuffer<float>& out, int start, double sr)
        {
            const auto length = static_cast<int> (sr * 0.35);
            double phase = 0.0;
            for (int i = 0; i < length && start + i < out.getNumSamples(); ++i)
            {
                const auto t = i / sr;
                const auto frequency = 45.0 + 90.0 * std::exp (-t * 30.0);   // pitch drop gives the thump
                phase += kTwoPi * frequency / sr;
                const auto sample = static_cast<float> (std::sin (phase) * std::exp (-t * 9.0) * 0.55);
                for (int ch = 0; ch < out.getNumChannels(); ++ch)
                    out.addSample (ch, start + i, sample);
            }
        }

        void addSnare (juce::AudioBuffer<float>& out, int start, double sr, Noise& noise)
        {
            const auto length = static_cast<int> (sr * 0.25);
            for (int i = 0; i < length && start + i < out.getNumSamples(); ++i)
            {
                const auto t = i / sr;
                const auto body = std::sin (kTwoPi * 190.0 * t) * std::exp (-t * 25.0) * 0.18;
                const auto rattle = noise.next() * std::exp (-t * 16.0) * 0.22;
                for (int ch = 0; ch < out.getNumChannels(); ++ch)
                    out.addSample (ch, start + i, static_cast<float> (body + rattle));
            }
        }

        void addHat (juce::AudioBuffer<float>& out, int start, double sr, Noise& noise, float level)
        {
            const auto length = static_cast<int> (sr * 0.05);
            float previous = 0.0f;
            for (int i = 0; i < length && start + i < out.getNumSamples(); ++i)
            {
                const auto t = i / sr;
                const auto white = noise.next();
                const auto bright = white - previous;   // first difference: a cheap high-pass
                previous = white;
                const auto sample = static_cast<float> (bright * std::exp (-t * 70.0)) * level;
                // Hats sit slightly right, so the stereo picture is not a mono copy.
                out.addSample (0, start + i, sample * 0.8f);
                if (out.getNumChannels() > 1)
                    out.addSample (1, start + i, sample);
            }
        }

        void addChord (juce::AudioBuffer<float>& out, double sr)
        {
            // A minor seventh chord (A2, C4, E4, G4), two slightly detuned saws per voice.
            const double frequencies[] = { 110.0, 261.63, 329.63, 392.0 };
            const auto numSamples = out.getNumSamples();
            const auto fade = sr * 0.02;

            for (int ch = 0; ch < out.getNumChannels(); ++ch)
            {
                const auto detune = ch == 0 ? 0.997 : 1.003;
                float lowPassed = 0.0f;

                for (int i = 0; i < numSamples; ++i)
                {
                    const auto t = i / sr;
                    double sum = 0.0;
                    for (auto f : frequencies)
                    {
                        const auto a = std::fmod (t * f, 1.0);
                        const auto b = std::fmod (t * f * detune, 1.0);
                        sum += (a - 0.5) + (b - 0.5);
                    }
                    const auto envelope = std::min ({ 1.0, i / fade, (numSamples - i) / fade });
                    const auto raw = static_cast<float> (sum * 0.035 * envelope);
                    lowPassed += (raw - lowPassed) * 0.12f;     // soften the saws into a pad
                    out.addSample (ch, i, lowPassed);
                }
            }
        }
    }

    juce::AudioBuffer<float> makeDemoLoop (double sampleRate, double seconds)
    {
        const auto sr = sampleRate > 0.0 ? sampleRate : 48000.0;
        const auto numSamples = static_cast<int> (std::max (0.0, seconds) * sr);
        juce::AudioBuffer<float> out (2, numSamples);
        out.clear();

        addChord (out, sr);

        Noise noise;
        const auto samplesPerBeat = 60.0 / kDemoBpm * sr;
        const auto beats = static_cast<int> (std::ceil (numSamples / samplesPerBeat));

        for (int beat = 0; beat < beats; ++beat)
        {
            const auto start = static_cast<int> (beat * samplesPerBeat);
            if (beat % 4 == 0 || beat % 4 == 2 || beat % 8 == 7)
                addKick (out, start, sr);
            if (beat % 4 == 1 || beat % 4 == 3)
                addSnare (out, start, sr, noise);
            addHat (out, start, sr, noise, 0.30f);
            addHat (out, start + static_cast<int> (samplesPerBeat / 2), sr, noise, 0.18f);
        }

        // Keep headroom: the demo must never touch the limiter on its own.
        const auto peak = out.getMagnitude (0, numSamples);
        if (peak > 0.85f)
            out.applyGain (0.85f / peak);

        return out;
    }
}
