/*
 * Runs a step-sequenced gate over a stereo or mono block in place. Each sample turns the clock
 * position into a step index. A new step may arm a countdown, the countdown starts an envelope,
 * and the smoothed envelope scales the input before mix, gain, soft clip and bypass. Clock,
 * envelope and smoother state lives in the fields and carries over from one block to the next. Set
 * the parameters first and then call prepare, because it takes the smoothers' starting values from
 * them; process may then be called block after block.
 */
#pragma once

// The gate's per-sample formulas evaluated directly, one sample at a time, with
// nothing hoisted, cached or skipped: a floor() of the running position on every
// sample, the decay as exp(-n / decay) in single precision, all four smoothers on
// every sample. GateEngine does the same work faster; the tests hold its output to
// this one, and the benchmarks time this one as the plain implementation.

#include <processor/StepPattern.h>

#include <juce_core/juce_core.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

struct ReferenceGateEngine
{
    // Parameter block, as in GateEngine.
    int rateIndex = 1;
    float shape = 0.5f;
    float length = 0.5f;
    float swing = 0.0f;
    float humanize = 0.0f;
    int patternIndex = 0;
    float mix = 1.0f;
    float gainDb = 0.0f;
    bool bypass = false;
    StepPattern customSteps = StepPattern::full();
    bool anchorToBar = false;
    double barStartPpq = 0.0;
    double barLengthBeats = 4.0;

    double sampleRate = 44100.0;
    double stepPosition = 0.0;          // with the bar anchor: steps since the bar's start
    // Step of the previous sample; a change in it is what starts a step. The -1 from prepare makes
    // step 0 count as new.
    int lastStepIndex = -1;
    juce::uint32 barSerial = 0;         // a new number for every bar the clock enters
    juce::uint32 lastBarSerial = 0;
    // Where the clock believes its bar began, so that a bar reported by the host can be told from
    // one the sample loop already entered.
    double clockBarStartPpq = 0.0;
    bool clockAnchoredToBar = false;
    // Share of a full step that the armed step lasts, below 1 when the bar line cuts it short. It
    // is stored with the trigger because a delayed envelope starts later than its step.
    double pendingStepFraction = 1.0;
    // Samples left until the armed envelope starts; -1 means nothing is armed.
    int triggerCountdown = -1;
    float pendingLevel = 1.0f;
    bool envelopeActive = false;
    int envelopeCounter = 0;
    float openSamples = 1.0f;
    float decaySamples = 1.0f;
    float envelopeLevel = 1.0f;
    float gateSmoothed = 0.0f;
    float gateCoeff = 0.05f;
    float bypassCoeff = 0.02f;
    float mixGainCoeff = 0.01f;
    float bypassSmoothed = 0.0f;
    float mixSmoothed = 1.0f;
    float gainSmoothed = 1.0f;
    std::array<bool, 16> randomSteps {};
    juce::Random random { 0xe7a45eed };
    float blockEndGate = 0.0f;

    static float dbToGain (float db) { return std::pow (10.0f, db * 0.05f); }

    // One-pole coefficient for a time constant in seconds. At 44100 Hz and 0.002 s the product is
    // 88.2 samples, giving about 0.0113 per sample.
    static float coefficient (double rate, double seconds)
    {
        return 1.0f - std::exp (static_cast<float> (-1.0 / (rate * seconds)));
    }

    // NaN has to be caught first, since clamp would pass it through.
    static float clampUnit (float v) { return std::isnan (v) ? 0.0f : std::clamp (v, 0.0f, 1.0f); }

    // Limits the gain to -24..12 dB, so the result runs from about 0.063 to 3.98; NaN counts as 0
    // dB, a gain of 1.
    static float targetGain (float db)
    {
        if (std::isnan (db))
            db = 0.0f;
        if (db < -24.0f)
            return dbToGain (-24.0f);
        const auto g = std::min (db, 12.0f);
        return g > -100.0f ? dbToGain (g) : 0.0f;
    }

    void prepare (double newSampleRate)
    {
        const auto sr = newSampleRate > 0.0 && std::isfinite (newSampleRate) ? newSampleRate : 44100.0;
        sampleRate = sr;
        gateCoeff = coefficient (sr, 0.002);
        bypassCoeff = coefficient (sr, 0.005);
        mixGainCoeff = coefficient (sr, 0.01);
        // Reseeding makes each run after prepare draw the same random steps and humanize values,
        // so two runs can be compared sample by sample.
        random.setSeed (0xe7a45eed);
        lastStepIndex = -1;
        barSerial = 0;
        lastBarSerial = 0;
        clockBarStartPpq = 0.0;
        clockAnchoredToBar = anchorToBar;
        pendingStepFraction = 1.0;
        triggerCountdown = -1;
        stepPosition = 0.0;
        pendingLevel = 1.0f;
        envelopeActive = false;
        envelopeCounter = 0;
        openSamples = 1.0f;
        decaySamples = 1.0f;
        envelopeLevel = 1.0f;
        gateSmoothed = 0.0f;
        // The bypass, mix and gain smoothers start on their targets, so playback doesn't begin
        // with a fade; the gate itself starts shut.
        bypassSmoothed = bypass ? 1.0f : 0.0f;
        mixSmoothed = clampUnit (mix);
        gainSmoothed = targetGain (gainDb);
        regenerate();
        blockEndGate = 0.0f;
    }

    void regenerate()
    {
        for (auto& step : randomSteps)
            step = random.nextFloat() < 0.55f;
        // Step 0 is forced on after its draw, so a call always consumes 16 numbers and later
        // humanize draws keep their place in the sequence.
        randomSteps[0] = true;
    }

    int cycleLength() const { return patternIndex == 5 ? std::clamp (customSteps.length, 1, 32) : 16; }

    /** The level a position opens to; 0 = shut. */
    float levelAt (int position) const
    {
        switch (patternIndex)
        {
            case 1:  return (position & 1) != 0 ? 1.0f : 0.0f;
            case 2:  { const auto p = position % 8; return p == 0 || p == 3 || p == 6 ? 1.0f : 0.0f; }
            case 3:  return position % 4 != 1 ? 1.0f : 0.0f;
            case 4:  return randomSteps[static_cast<size_t> (position)] ? 1.0f : 0.0f;
            case 5:
            {
                const auto i = static_cast<size_t> (position);
                const auto level = customSteps.on[i] ? customSteps.levels[i] : 0.0f;
                // Written so that a NaN level fails the comparison and shuts the step.
                return level > 0.0f ? std::min (level, 1.0f) : 0.0f;
            }
            default: return 1.0f;
        }
    }

    // Floors rather than truncates, so -0.25 belongs to step -1 and not to step 0. Positions
    // outside the int range saturate, and NaN fails both comparisons and gives the minimum, which
    // avoids an undefined cast.
    static int toStepIndex (double position)
    {
        const auto floored = std::floor (position);
        if (floored >= static_cast<double> (std::numeric_limits<int>::max()))
            return std::numeric_limits<int>::max();
        if (floored >= static_cast<double> (std::numeric_limits<int>::min()))
            return static_cast<int> (floored);
        return std::numeric_limits<int>::min();
    }

    void startStep (int stepIndex, double samplesPerStep, double fraction)
    {
        const auto n = cycleLength();
        // Wraps negative steps into the cycle too: with n = 16, step -3 gives -3, then 13, then
        // 13.
        const auto position = ((stepIndex % n) + n) % n;
        // The random steps are redrawn before the level is read, so the new cycle's first step
        // already uses them.
        if (position == 0 && patternIndex == 4)
            regenerate();
        const auto stepLevel = levelAt (position);
        // A shut step leaves the countdown and the running envelope alone, so the previous step's
        // tail goes on, and it draws no random numbers.
        if (! (stepLevel > 0.0f))
            return;

        double delay = 0.0;
        // Swing goes by the running step index, not the position in the cycle, so with an odd
        // cycle length the delayed positions alternate between cycles. With 11025 samples a step
        // and full swing the delay is 3528 samples.
        if ((stepIndex & 1) != 0)
            delay = static_cast<double> (clampUnit (swing)) * 0.32 * (samplesPerStep * fraction);

        auto level = 1.0f;
        if (humanize > 0.0f)
        {
            // Up to 12 ms later and up to 6 dB quieter. The timing draw comes before the level
            // draw, and swapping them would change the output for the same seed.
            const auto h = std::min (humanize, 1.0f);
            const auto r1 = random.nextFloat();
            delay += static_cast<double> (r1 * h * 0.012f) * sampleRate;
            const auto r2 = random.nextFloat();
            level = dbToGain (r2 * (h * -6.0f));
        }
        pendingLevel = level * stepLevel;
        pendingStepFraction = fraction;
        triggerCountdown = static_cast<int> (delay);
    }

    void startEnvelope (double samplesPerStep)
    {
        envelopeActive = true;
        envelopeCounter = 0;
        envelopeLevel = pendingLevel;
        // Half length on an 11025-sample step stays open for 5512.5 samples; a very short step
        // still gets 4 ms. The decay is 35 % of the open time, here about 1929 samples, and at
        // least 6 ms.
        const auto openSeconds = std::max (static_cast<double> (clampUnit (length)) * (samplesPerStep * pendingStepFraction) / sampleRate, 0.004);
        openSamples = static_cast<float> (sampleRate * openSeconds);
        decaySamples = static_cast<float> (std::max (openSeconds * 0.35 * sampleRate, sampleRate * 0.006));
    }

    void process (float* left, float* right, int numSamples, double bpm, double ppq, bool playing)
    {
        if (left == nullptr || numSamples <= 0 || ! (sampleRate > 0.0))
            return;

        const auto tempo = (bpm > 1.0 && bpm < 999.0) ? bpm : 120.0;
        rateIndex = std::clamp (rateIndex, 0, 10);
        static constexpr double stepBeatsTable[] = { 1.0, 1.0 / 2.0, 1.0 / 3.0, 1.0 / 4.0, 1.0 / 6.0, 1.0 / 8.0,
                                                     2.0, 1.5, 0.75, 0.375, 0.0625 };
        const auto stepBeats = stepBeatsTable[rateIndex];

        const auto bar = barLengthBeats > 0.0 && std::isfinite (barLengthBeats) ? barLengthBeats : 4.0;
        // Steps in a bar, not necessarily whole: 4 beats at 0.75 beats a step is 5.333 steps.
        const auto barSteps = std::clamp (bar / stepBeats, 1.0e-6, 1.0e9);

        if (anchorToBar != clockAnchoredToBar)
        {
            clockAnchoredToBar = anchorToBar;
            // A new serial starts a step even if the index stays the same. Without the anchor the
            // serial isn't compared, so switching it off resets lastStepIndex instead.
            ++barSerial;
            if (! anchorToBar)
                lastStepIndex = std::numeric_limits<int>::min();
        }

        if (playing)
        {
            auto hostStep = anchorToBar ? (ppq - barStartPpq) / stepBeats : ppq / stepBeats;
            auto barStart = barStartPpq;
            if (anchorToBar)
            {
                if (std::abs (hostStep - std::round (hostStep)) < 1.0e-9)
                    hostStep = std::round (hostStep);   // on a step's start, whatever the subtraction lost
                if (hostStep >= barSteps - 1.0e-9)
                {
                    hostStep = std::max (0.0, hostStep - barSteps);    // on the bar line: the next bar
                    barStart += bar;
                }
            }
            // An unusable host position is ignored and the clock runs on from where it was, as it
            // does when the host isn't playing.
            if (std::isfinite (hostStep) && std::abs (hostStep) < static_cast<double> (std::numeric_limits<int>::max()))
            {
                // The sample loop moves clockBarStartPpq on when it crosses a bar line, so the
                // next block's report of that same bar matches within the tolerance and doesn't
                // start the step twice. A jump to another bar does start one.
                if (anchorToBar && ! (std::abs (barStart - clockBarStartPpq) < 1.0e-3))
                {
                    ++barSerial;
                    clockBarStartPpq = barStart;
                }
                stepPosition = hostStep;
            }
        }

        const auto stepsPerSample = tempo / 60.0 / sampleRate / stepBeats;
        const auto samplesPerStep = 1.0 / stepsPerSample;
        const auto shapeAmount = clampUnit (shape);
        const auto mixTarget = clampUnit (mix);
        const auto gainTarget = targetGain (gainDb);
        const auto bypassTarget = bypass ? 1.0f : 0.0f;

        for (int i = 0; i < numSamples; ++i)
        {
            if (anchorToBar)
            {
                // The bar line ends the step that reaches it and begins the next bar's first.
                if (stepPosition < 0.0)
                {
                    stepPosition = 0.0;
                }
                else if (stepPosition >= barSteps)
                {
                    ++barSerial;
                    clockBarStartPpq += bar;
                    // Subtracting keeps the overshoot past the bar line, so no time is lost; fmod
                    // covers bars shorter than one sample's advance.
                    stepPosition -= barSteps;
                    if (stepPosition >= barSteps)
                        stepPosition = std::fmod (stepPosition, barSteps);
                }
            }

            const auto stepIndex = toStepIndex (stepPosition);
            // The serial matters when the index can't change: a bar of 0.5 steps is at index 0
            // throughout, yet each bar must start its step.
            if (stepIndex != lastStepIndex || (anchorToBar && barSerial != lastBarSerial))
            {
                lastStepIndex = stepIndex;
                lastBarSerial = barSerial;
                // The last step of a 5.333-step bar gets the fraction 0.333, which shortens its
                // swing delay and open time.
                startStep (stepIndex, samplesPerStep, anchorToBar ? std::min (1.0, barSteps - stepIndex) : 1.0);
            }

            stepPosition += stepsPerSample;

            if (triggerCountdown >= 0)
            {
                // Zero fires on this very sample, so an undelayed step opens at once; the
                // decrement then leaves -1, the idle value.
                if (triggerCountdown == 0)
                    startEnvelope (samplesPerStep);
                --triggerCountdown;
            }

            auto env = 0.0f;
            if (envelopeActive)
            {
                const auto n = static_cast<float> (envelopeCounter);
                const auto flat = openSamples > n ? 1.0f : 0.0f;
                // Shape blends a decay from the start (0) with a flat hold that drops at
                // openSamples (1). At n = decaySamples, still open, with shape 0.5 and level 1,
                // this is 0.5 x 0.368 + 0.5 = 0.684.
                env = (std::exp (-n / decaySamples) * (1.0f - shapeAmount) + shapeAmount * flat) * envelopeLevel;
                ++envelopeCounter;
                // Both conditions are needed: a step with a level under 0.0001 would otherwise end
                // on its first sample.
                if (env < 0.0001f && n > openSamples)
                    envelopeActive = false;
            }

            gateSmoothed += (env - gateSmoothed) * gateCoeff;
            bypassSmoothed += (bypassTarget - bypassSmoothed) * bypassCoeff;
            mixSmoothed += (mixTarget - mixSmoothed) * mixGainCoeff;
            gainSmoothed += (gainTarget - gainSmoothed) * mixGainCoeff;
            // Snapping onto the target lets the exact comparison with 1 below succeed.
            if (std::abs (bypassSmoothed - bypassTarget) < 0.0001f)
                bypassSmoothed = bypassTarget;

            const auto out = [this] (float x)
            {
                // Gain applies to the dry share as well as the gated one.
                auto y = (gateSmoothed * x * mixSmoothed + (1.0f - mixSmoothed) * x) * gainSmoothed;
                const auto magnitude = std::abs (y);
                // Above 0.9 the level bends towards a ceiling of 1.5 and keeps its sign; 1.5 comes
                // out as about 1.357.
                if (magnitude > 0.9f)
                    y = std::copysign (0.9f + 0.6f * std::tanh ((magnitude - 0.9f) / 0.6f), y);
                // Full bypass returns the input itself, with no rounding from the crossfade.
                if (juce::exactlyEqual (bypassSmoothed, 1.0f))
                    return x;
                return (x - y) * bypassSmoothed + y;
            };

            left[i] = out (left[i]);
            // Both channels share the smoother values of this sample, so the gate moves alike on
            // left and right.
            if (right != nullptr)
                right[i] = out (right[i]);
        }

        blockEndGate = gateSmoothed;
    }
};
