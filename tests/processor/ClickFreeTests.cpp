// "Click-free" as a property of the sound: with a steady input (DC on the left,
// a low sine on the right), the output may move from one sample to the next
// only as far as the input itself moved plus what the 2 ms gate smoother and
// the 5 ms bypass fade can move it in one sample. Checked on the output of the
// real processor for every shape, length and rate, under the host behaviours
// that reach the gate: bypass switched inside a host block, transport jumps and
// loops, tempo changes, stop and start, a re-prepare, at 22.05 to 192 kHz.
// Only the output is observed, so any engine with the same sound passes.

#include <common/ParameterHelpers.h>
#include <common/TestPlayHead.h>

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <iomanip>
#include <iostream>
#include <sstream>

namespace
{
    constexpr float kAmplitude = 0.5f;          // below the limiter, so the output is input x gate
    constexpr double kSineHz = 50.0;
    constexpr double kSecondsPerRender = 1.0;   // two steps even at 1/4

    // What one sample may add beyond the smoothers' own reach: the rounding of
    // single-precision arithmetic, with room for an engine that evaluates the
    // same formulas differently (within 1e-5 of them). Far below anything audible.
    constexpr double kSlack = 2.0e-5;

    // The bypass fade snaps to its end once it is this close (a jump this small).
    constexpr double kBypassSnap = 1.0e-4;

    /** How far a one-pole smoother with this time constant moves in one sample, at most, per unit of distance. */
    double onePoleReach (double sampleRate, double seconds) { return 1.0 - std::exp (-1.0 / (sampleRate * seconds)); }

    /**
        Finds the largest sample-to-sample step of each channel relative to what
        is allowed: |x[n] - x[n-1]| + |x[n-1]| x (gate reach + bypass reach).
        With mix 1 and 0 dB the output is x times a weight in 0..1 made of the
        smoothed gate and the bypass fade, and each of those moves by at most its
        reach per sample.
    */
    struct StepChecker
    {
        double gateReach = 0.0, bypassReach = 0.0;
        bool hasPrevious = false;
        float previousIn[2] {}, previousOut[2] {};
        double worstRatio = 0.0, worstStep = 0.0;
        double lowest = 1.0e9, highest = -1.0e9;   // left output range: shows the gate really moved

        StepChecker (double sampleRate)
            : gateReach (onePoleReach (sampleRate, 0.002)), bypassReach (onePoleReach (sampleRate, 0.005)) {}

        /** A new stream after a re-prepare: the host stopped to prepare, so it resumes from
            silence, and the steady input goes on. The gate starts closed and must open
            through its smoother, not jump. */
        void restartFromSilence() { previousOut[0] = previousOut[1] = 0.0f; }

        void check (const float* in[2], const float* out[2], int numSamples)
        {
            for (int i = 0; i < numSamples; ++i)
            {
                for (int ch = 0; ch < 2; ++ch)
                {
                    const auto x = in[ch][i], y = out[ch][i];
                    if (hasPrevious)
                    {
                        const auto step = std::abs (static_cast<double> (y) - previousOut[ch]);
                        const auto allowed = std::abs (static_cast<double> (x) - previousIn[ch])
                                           + std::abs (static_cast<double> (previousIn[ch])) * (gateReach + bypassReach + kBypassSnap)
                                           + kSlack;
                        worstStep = std::max (worstStep, step);
                        worstRatio = std::max (worstRatio, step / allowed);
                    }
                    previousIn[ch] = x;
                    previousOut[ch] = y;
                }

                lowest = std::min (lowest, static_cast<double> (out[0][i]));
                highest = std::max (highest, static_cast<double> (out[0][i]));
                hasPrevious = true;
            }
        }
    };

    /** The host side of one render: transport, block sizes and whatever the case does between blocks. */
    struct Render
    {
        TeskAudioProcessor& processor;
        TestPlayHead head;
        double sampleRate;
        juce::int64 position = 0;       // samples rendered so far
        juce::Random random { 7 };      // the same block sizes for every setting

        double seconds() const { return static_cast<double> (position) / sampleRate; }
        juce::int64 samplesFor (double s) const { return static_cast<juce::int64> (s * sampleRate); }
    };

    struct Case
    {
        const char* name;
        int pattern = 0;
        float swing = 0.0f, humanize = 0.0f;
        // Called before every host block; returns the block length it wants (0: any) and
        // may move the transport, switch bypass or re-prepare (then returns true in restart).
        std::function<int (Render&, bool& restart)> beforeBlock;
    };

    void setBypass (TeskAudioProcessor& p, bool on) { setRaw (p, "bypass", on ? 1.0f : 0.0f); }

    const Case cases[] = {
        { "steady playback", 0, 0.0f, 0.0f, [] (Render&, bool&) { return 0; } },

        { "swing, humanize, RANDOM", 4, 0.7f, 1.0f, [] (Render&, bool&) { return 0; } },

        // The host splits its blocks where bypass automation changes: the switch
        // lands inside what would have been one block, every 37 ms, on and off.
        { "bypass switched mid-block", 0, 0.0f, 0.0f, [] (Render& r, bool&)
          {
              const auto period = r.samplesFor (0.037);
              const auto intoPeriod = r.position % period;
              if (intoPeriod == 0 && r.position > 0)
                  setBypass (r.processor, (r.position / period) % 2 == 1);
              return static_cast<int> (period - intoPeriod);     // the next block ends at the switch
          } },

        // Cycle jumps: a loop back to bar start every 0.3 s, and forward jumps in between.
        { "transport jumps and loops", 3, 0.3f, 0.0f, [] (Render& r, bool&)
          {
              const auto period = r.samplesFor (0.15);
              if (r.position > 0 && r.position % period == 0)
                  r.head.ppq = (r.position / period) % 2 == 0 ? 0.0 : *r.head.ppq + 2.37;
              return static_cast<int> (period - r.position % period);
          } },

        { "tempo changes", 1, 0.0f, 0.0f, [] (Render& r, bool&)
          {
              static constexpr double tempi[] = { 120.0, 174.0, 60.0, 240.0, 90.0, 33.0, 140.0 };
              const auto period = r.samplesFor (0.09);
              r.head.bpm = tempi[(r.position / period) % 7];
              return static_cast<int> (period - r.position % period);
          } },

        // Stopped, the clock free-runs from where it was; started, it locks to the
        // host position again (which moved meanwhile).
        { "stop and start", 2, 0.0f, 0.0f, [] (Render& r, bool&)
          {
              const auto period = r.samplesFor (0.11);
              if (r.position > 0 && r.position % period == 0)
              {
                  r.head.playing = ! r.head.playing;
                  if (r.head.playing)
                      r.head.ppq = *r.head.ppq + 0.61;
              }
              return static_cast<int> (period - r.position % period);
          } },

        // CUSTOM with the bar anchor in 7/8: every 40 ms the step sounding now is turned
        // off or on again (or its level moved), and now and then the length changes.
        { "CUSTOM step toggled as it sounds", 0, 0.2f, 0.0f, [] (Render& r, bool&)
          {
              const auto period = r.samplesFor (0.04);
              if (r.position == 0)
              {
                  setRaw (r.processor, "custom", 1.0f);
                  setRaw (r.processor, "anchor", 1.0f);
                  r.head.timeSignature = juce::AudioPlayHead::TimeSignature { 7, 8 };
              }
              else if (r.position % period == 0)
              {
                  const auto tick = r.position / period;
                  auto steps = r.processor.getCustomSteps();
                  if (const auto sounding = r.processor.getSoundingStep(); sounding >= 0)
                  {
                      const auto i = static_cast<size_t> (sounding);
                      if (tick % 3 == 2)
                          steps.levels[i] = static_cast<float> (tick % 5) / 4.0f;
                      else
                          steps.on[i] = ! steps.on[i];
                  }
                  if (tick % 7 == 6)
                      steps.length = 1 + static_cast<int> (tick % StepPattern::kMaxSteps);
                  r.processor.setCustomSteps (steps);
              }
              return static_cast<int> (period - r.position % period);
          } },

        { "re-prepare mid-stream", 0, 0.0f, 0.0f, [] (Render& r, bool& restart)
          {
              const auto period = r.samplesFor (0.23);
              if (r.position > 0 && r.position % period == 0)
              {
                  r.processor.prepareToPlay (r.sampleRate, 512);
                  restart = true;
              }
              return static_cast<int> (period - r.position % period);
          } },
    };

    constexpr double kSampleRates[] = { 22050.0, 44100.0, 48000.0, 96000.0, 192000.0 };
    constexpr float kShapes[] = { 0.0f, 0.5f, 1.0f };
    constexpr float kLengths[] = { 0.0f, 0.5f, 1.0f };
    constexpr int kNumRates = 6;

    struct Outcome
    {
        double worstRatio = 0.0, worstStep = 0.0, widestRange = 0.0;
        juce::String worstSetting;
    };

    /** One setting of one case at one sample rate, rendered and checked. */
    StepChecker renderOne (const Case& c, double sampleRate, float shape, float length, int rate)
    {
        TeskAudioProcessor processor;
        setRaw (processor, "shape", shape);
        setRaw (processor, "length", length);
        setRaw (processor, "rate", static_cast<float> (rate));
        setRaw (processor, "pattern", static_cast<float> (c.pattern));
        setRaw (processor, "swing", c.swing);
        setRaw (processor, "humanize", c.humanize);

        Render r { processor, {}, sampleRate };
        processor.setPlayHead (&r.head);
        processor.prepareToPlay (sampleRate, 512);

        StepChecker checker (sampleRate);
        const auto total = r.samplesFor (kSecondsPerRender);
        juce::AudioBuffer<float> input (2, 512), buffer (2, 512);
        juce::MidiBuffer midi;

        while (r.position < total)
        {
            auto restart = false;
            const auto wanted = c.beforeBlock (r, restart);
            if (restart)
                checker.restartFromSilence();

            auto size = 1 + r.random.nextInt (512);
            if (wanted > 0)
                size = std::min (size, wanted);
            size = static_cast<int> (std::min<juce::int64> (size, total - r.position));

            input.setSize (2, size, false, false, true);
            for (int i = 0; i < size; ++i)
            {
                const auto t = static_cast<double> (r.position + i) / sampleRate;
                input.setSample (0, i, kAmplitude);
                input.setSample (1, i, kAmplitude * static_cast<float> (std::sin (juce::MathConstants<double>::twoPi * kSineHz * t)));
            }
            buffer.makeCopyOf (input, true);
            processor.processBlock (buffer, midi);

            const float* in[2] { input.getReadPointer (0), input.getReadPointer (1) };
            const float* out[2] { buffer.getReadPointer (0), buffer.getReadPointer (1) };
            checker.check (in, out, size);

            r.position += size;
            if (r.head.playing)
                r.head.ppq = *r.head.ppq + size * *r.head.bpm / (60.0 * sampleRate);
        }

        processor.setPlayHead (nullptr);
        return checker;
    }
}

//==============================================================================
TEST (ClickFree, TheCheckerCatchesAHardGateAndPassesASmoothedOne)
{
    // Guards the property below: a gate that opens in one sample is a click; the
    // same opening through a 2 ms one-pole smoother is not.
    constexpr double rate = 48000.0;
    std::vector<float> dc (200, kAmplitude), hard (200, 0.0f), smooth (200, 0.0f);
    const auto reach = static_cast<float> (onePoleReach (rate, 0.002));
    float gate = 0.0f;
    for (int i = 0; i < 200; ++i)
    {
        hard[static_cast<size_t> (i)] = i < 100 ? 0.0f : kAmplitude;
        gate += ((i < 100 ? 0.0f : 1.0f) - gate) * reach;
        smooth[static_cast<size_t> (i)] = kAmplitude * gate;
    }

    const float* in[2] { dc.data(), dc.data() };
    StepChecker hardCheck (rate), smoothCheck (rate);
    const float* hardOut[2] { hard.data(), hard.data() };
    const float* smoothOut[2] { smooth.data(), smooth.data() };
    hardCheck.check (in, hardOut, 200);
    smoothCheck.check (in, smoothOut, 200);

    EXPECT_GT (hardCheck.worstRatio, 10.0);
    EXPECT_LE (smoothCheck.worstRatio, 1.0);
    EXPECT_GT (smoothCheck.worstRatio, 0.5) << "the bound is tight, not lax";
}

TEST (ClickFree, NoStepExceedsWhatTheGateSmootherAndBypassFadeAllow)
{
    std::ostringstream table;
    table << "\nworst output step per case (ratio = step / allowed; above 1 is a click)\n"
          << std::left << std::setw (28) << "case" << std::right << std::setw (9) << "rate Hz"
          << std::setw (10) << "ratio" << std::setw (12) << "step" << std::setw (10) << "range"
          << "  at\n";

    auto failures = 0;

    for (const auto& c : cases)
    {
        for (const auto sampleRate : kSampleRates)
        {
            Outcome outcome;

            for (const auto shape : kShapes)
                for (const auto length : kLengths)
                    for (int rate = 0; rate < kNumRates; ++rate)
                    {
                        const auto checked = renderOne (c, sampleRate, shape, length, rate);
                        outcome.worstStep = std::max (outcome.worstStep, checked.worstStep);
                        outcome.widestRange = std::max (outcome.widestRange, checked.highest - checked.lowest);
                        if (checked.worstRatio > outcome.worstRatio)
                        {
                            outcome.worstRatio = checked.worstRatio;
                            outcome.worstSetting = "shape " + juce::String (shape, 1) + ", length " + juce::String (length, 1)
                                                   + ", " + TeskParameters::rateChoices()[rate];
                        }
                    }

            table << std::left << std::setw (28) << c.name << std::right << std::setw (9) << static_cast<int> (sampleRate)
                  << std::setw (10) << std::fixed << std::setprecision (3) << outcome.worstRatio
                  << std::setw (12) << std::setprecision (5) << outcome.worstStep
                  << std::setw (10) << std::setprecision (3) << outcome.widestRange
                  << "  " << outcome.worstSetting << "\n";

            if (outcome.worstRatio > 1.0)
            {
                ++failures;
                ADD_FAILURE() << c.name << " at " << sampleRate << " Hz: a step " << outcome.worstRatio
                              << " times the allowed (" << outcome.worstSetting << ")";
            }

            // The gate must really have opened and closed, or the property says nothing.
            EXPECT_GT (outcome.widestRange, 0.25) << c.name << " at " << sampleRate << " Hz";
        }
    }

    std::cout << table.str() << std::flush;
    EXPECT_EQ (failures, 0);
}
