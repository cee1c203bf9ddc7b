#include "DemoLoop.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace tesk::host
{
    namespace
    {
        constexpr double kDemoBpm = 120.0;
        constexpr double kTwoPi = juce::MathConstants<double>::twoPi;
        constexpr int kBeatsPerCycle = 8; // the drum pattern repeats every two bars

        // The mix peaks at about 1.27 where kick, snare and a hat meet over the
        // chord (measured at 44.1 to 96 kHz); this brings that to about 0.84,
        // the level the loop always had.
        constexpr float kMixGain = 0.66f;
        constexpr float kCeiling = 0.89f; // a guarantee, not a sound: the mix stays below it

        constexpr double kKickSeconds = 0.35, kSnareSeconds = 0.25, kHatSeconds = 0.05;

        /** Noise as a function of an event and a sample index, so any block can be made alone. */
        float noiseAt (juce::uint32 seed, juce::int64 index) noexcept
        {
            auto x = seed * 0x9e3779b9u ^ static_cast<juce::uint32> (index) * 0x85ebca6bu ^ static_cast<juce::uint32> (index >> 32);
            x ^= x >> 16;
            x *= 0x7feb352du;
            x ^= x >> 15;
            x *= 0x846ca68bu;
            x ^= x >> 16;
            return static_cast<float> (x >> 8) / static_cast<float> (1u << 24) * 2.0f - 1.0f;
        }

        /** The part of an event that falls into the block [blockStart, blockStart + n). */
        struct Overlap
        {
            int first = 0, last = 0; // event-relative sample indices, last exclusive
            juce::int64 offset = 0;  // block index of event sample 0
        };

        Overlap overlap (juce::int64 eventStart, juce::int64 eventLength, juce::int64 blockStart, int n)
        {
            Overlap o;
            o.offset = eventStart - blockStart;
            o.first = static_cast<int> (std::max<juce::int64> (0, blockStart - eventStart));
            o.last = static_cast<int> (std::clamp<juce::int64> (blockStart + n - eventStart, 0, eventLength));
            return o;
        }
    } // namespace

    DemoLoop::DemoLoop (double rate, double seconds)
        : sampleRate (rate > 0.0 ? rate : 48000.0)
        , length (static_cast<juce::int64> (std::max (0.0, seconds) * sampleRate))
    {
    }

    void DemoLoop::render (juce::AudioBuffer<float>& dest, juce::int64 start, int numSamples)
    {
        jassert (dest.getNumChannels() >= numChannels);
        for (int ch = 0; ch < numChannels; ++ch)
            juce::FloatVectorOperations::clear (dest.getWritePointer (ch), numSamples);

        const auto n = static_cast<int> (std::clamp<juce::int64> (length - start, 0, numSamples));
        if (n == 0)
            return;

        float* out[numChannels] = { dest.getWritePointer (0), dest.getWritePointer (1) };
        renderChord (out, start, n);
        addDrums (out, start, n);

        for (int ch = 0; ch < numChannels; ++ch)
        {
            juce::FloatVectorOperations::multiply (out[ch], kMixGain, n);
            juce::FloatVectorOperations::clip (out[ch], out[ch], -kCeiling, kCeiling, n);
        }
    }

    void DemoLoop::renderChord (float* const* out, juce::int64 start, int numSamples)
    {
        // The filter needs every sample before this block: a jump back starts it over.
        if (start < chordPosition)
        {
            chordPosition = 0;
            std::fill (std::begin (lowPassed), std::end (lowPassed), 0.0f);
        }
        if (start > chordPosition)
        {
            juce::AudioBuffer<float> skipped (numChannels, 4096);
            while (chordPosition < start)
                renderChord (skipped.getArrayOfWritePointers(), chordPosition, static_cast<int> (std::min<juce::int64> (4096, start - chordPosition)));
        }

        // A minor seventh chord (A2, C4, E4, G4), two slightly detuned saws per voice.
        const double frequencies[] = { 110.0, 261.63, 329.63, 392.0 };
        const auto fade = sampleRate * 0.02;

        for (int ch = 0; ch < numChannels; ++ch)
        {
            const auto detune = ch == 0 ? 0.997 : 1.003;
            auto y = lowPassed[ch];

            for (int i = 0; i < numSamples; ++i)
            {
                const auto index = start + i;
                const auto t = static_cast<double> (index) / sampleRate;
                double sum = 0.0;
                for (auto f : frequencies)
                {
                    const auto a = std::fmod (t * f, 1.0);
                    const auto b = std::fmod (t * f * detune, 1.0);
                    sum += (a - 0.5) + (b - 0.5);
                }
                const auto envelope = std::min ({ 1.0, static_cast<double> (index) / fade, static_cast<double> (length - index) / fade });
                const auto raw = static_cast<float> (sum * 0.035 * envelope);
                y += (raw - y) * 0.12f; // soften the saws into a pad
                out[ch][i] = y;
            }
            lowPassed[ch] = y;
        }
        chordPosition = start + numSamples;
    }

    void DemoLoop::addDrums (float* const* out, juce::int64 start, int numSamples) const
    {
        const auto sr = sampleRate;
        const auto samplesPerBeat = 60.0 / kDemoBpm * sr;
        const auto longest = static_cast<juce::int64> (std::ceil (std::max ({ kKickSeconds, kSnareSeconds, samplesPerBeat / sr / 2.0 + kHatSeconds }) * sr));
        const auto firstBeat = std::max<juce::int64> (0, static_cast<juce::int64> (std::floor (static_cast<double> (start - longest) / samplesPerBeat)));
        const auto lastBeat = static_cast<juce::int64> (std::floor (static_cast<double> (start + numSamples - 1) / samplesPerBeat));

        for (auto beat = firstBeat; beat <= lastBeat; ++beat)
        {
            const auto beatStart = static_cast<juce::int64> (static_cast<double> (beat) * samplesPerBeat);
            const auto inCycle = static_cast<juce::uint32> (beat % kBeatsPerCycle);

            if (beat % 4 == 0 || beat % 4 == 2 || inCycle == 7)
            {
                // A sine whose pitch drops from 135 Hz to 45 Hz gives the thump; its
                // phase is the running sum of that frequency, in closed form.
                const auto kickLength = static_cast<juce::int64> (sr * kKickSeconds);
                const auto o = overlap (beatStart, kickLength, start, numSamples);
                const auto r = std::exp (-30.0 / sr);
                for (int i = o.first; i < o.last; ++i)
                {
                    const auto t = i / sr;
                    const auto phase = kTwoPi / sr * (45.0 * (i + 1) + 90.0 * (1.0 - std::pow (r, i + 1)) / (1.0 - r));
                    const auto sample = static_cast<float> (std::sin (phase) * std::exp (-t * 9.0) * 0.55);
                    out[0][o.offset + i] += sample;
                    out[1][o.offset + i] += sample;
                }
            }

            if (beat % 4 == 1 || beat % 4 == 3)
            {
                const auto o = overlap (beatStart, static_cast<juce::int64> (sr * kSnareSeconds), start, numSamples);
                for (int i = o.first; i < o.last; ++i)
                {
                    const auto t = i / sr;
                    const auto body = std::sin (kTwoPi * 190.0 * t) * std::exp (-t * 25.0) * 0.18;
                    const auto rattle = noiseAt (100u + inCycle, i) * std::exp (-t * 16.0) * 0.22;
                    out[0][o.offset + i] += static_cast<float> (body + rattle);
                    out[1][o.offset + i] += static_cast<float> (body + rattle);
                }
            }

            for (const auto offbeat : { false, true })
            {
                const auto hatStart = beatStart + (offbeat ? static_cast<juce::int64> (samplesPerBeat / 2) : 0);
                const auto level = offbeat ? 0.18f : 0.30f;
                const auto seed = 200u + inCycle * 2u + (offbeat ? 1u : 0u);
                const auto o = overlap (hatStart, static_cast<juce::int64> (sr * kHatSeconds), start, numSamples);
                for (int i = o.first; i < o.last; ++i)
                {
                    // First difference of white noise: a cheap high-pass.
                    const auto bright = noiseAt (seed, i) - (i > 0 ? noiseAt (seed, i - 1) : 0.0f);
                    const auto sample = static_cast<float> (bright * std::exp (-(i / sr) * 70.0)) * level;
                    // Hats sit slightly right, so the stereo picture is not a mono copy.
                    out[0][o.offset + i] += sample * 0.8f;
                    out[1][o.offset + i] += sample;
                }
            }
        }
    }

    juce::AudioBuffer<float> makeDemoLoop (double sampleRate, double seconds)
    {
        DemoLoop loop (sampleRate, seconds);
        juce::AudioBuffer<float> out (DemoLoop::numChannels, static_cast<int> (std::min<juce::int64> (loop.getLength(), std::numeric_limits<int>::max())));
        loop.render (out, 0, out.getNumSamples());
        return out;
    }
} // namespace tesk::host
