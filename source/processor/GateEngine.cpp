#include "GateEngine.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace
{
    constexpr double kDefaultBpm = 120.0;
    constexpr double kMinBpmExclusive = 1.0;
    constexpr double kMaxBpmExclusive = 999.0;
    constexpr double kFallbackSampleRate = 44100.0;

    constexpr double kGateSeconds = 0.002;          // gate smoother: removes clicks at edges
    constexpr double kBypassSeconds = 0.005;        // bypass crossfade
    constexpr double kMixGainSeconds = 0.01;        // mix and gain smoothers

    constexpr double kSwingMaxFraction = 0.32;      // full swing divides a step pair 1.32 : 0.68
    constexpr float kHumanizeMaxDelaySeconds = 0.012f;
    constexpr float kHumanizeMaxCutDb = -6.0f;
    constexpr float kRandomStepProbability = 0.55f;

    constexpr double kMinOpenSeconds = 0.004;       // shortest flat part, so length 0 still clicks open
    constexpr double kDecayFractionOfOpen = 0.35;
    constexpr double kMinDecaySeconds = 0.006;
    constexpr float kEnvelopeFloor = 0.0001f;       // below this, a finished envelope stops

    constexpr float kMinGainDb = -24.0f;
    constexpr float kMaxGainDb = 12.0f;
    constexpr float kSilenceDb = -100.0f;

    constexpr float kLimiterThreshold = 0.9f;
    constexpr float kLimiterKnee = 0.6f;            // 0.9 + 0.6 caps the processed path at 1.5

    constexpr float kBypassSnap = 0.0001f;          // closer than this, the crossfade lands exactly

    constexpr double kDefaultBarBeats = 4.0;
    constexpr double kMinBarSteps = 1.0e-6;
    constexpr double kMaxBarSteps = 1.0e9;
    // Two bar starts closer than this (quarter notes, far below a sample at any tempo a
    // host runs) are the same bar: a host's own bar start and the one the clock worked
    // out by adding bar lengths may differ in their last bits.
    constexpr double kSameBarTolerance = 1.0e-3;
    constexpr double kOnTheStep = 1.0e-9;           // steps: a bar position this close to a whole step is on it

    /** floor() of a position as a step index. Positions outside the int range
        (absurd host positions) saturate instead of overflowing the conversion. */
    inline int toStepIndex (double position) noexcept
    {
        const auto floored = std::floor (position);

        if (floored >= static_cast<double> (std::numeric_limits<int>::max()))
            return std::numeric_limits<int>::max();

        if (floored >= static_cast<double> (std::numeric_limits<int>::min()))
            return static_cast<int> (floored);

        return std::numeric_limits<int>::min(); // also NaN
    }

    inline float dbToGain (float db) noexcept
    {
        return std::pow (10.0f, db * 0.05f);
    }

    /** A unit-range parameter as the engine uses it: clamped to 0..1, not-a-number read as 0. */
    inline float unitOrZero (float value) noexcept
    {
        return std::isnan (value) ? 0.0f : std::clamp (value, 0.0f, 1.0f);
    }

    /** The soft limiter's curve above the threshold; kept out of the sample loop, it runs rarely. */
    [[gnu::noinline]] float softLimit (float y) noexcept
    {
        const auto magnitude = std::abs (y);
        return std::copysign (kLimiterThreshold + kLimiterKnee * std::tanh ((magnitude - kLimiterThreshold) / kLimiterKnee), y);
    }

    constexpr int kChunk = 64;      // samples whose envelope and gate are worked out together

    /**
        Adds stepsPerSample to position up to maxAdds times, with exactly the result
        that one addition per sample gives (the same roundings), and stops after the
        addition that takes it to target or beyond. Returns the number of additions.

        Between two powers of two every double is a multiple of the same spacing, so
        while a positive position stays inside one such range, each addition rounds
        to the same increment and k of them add exactly k increments. That turns the
        per-sample addition into a few operations per step; positions at or below 0
        and the last additions before a power of two are added one at a time.
    */
    int advanceClock (double& position, double stepsPerSample, double target, int maxAdds) noexcept
    {
        int done = 0;

        while (done < maxAdds && position < target)
        {
            if (position > 0.0)
            {
                int exponent = 0;
                std::frexp (position, &exponent);
                const auto top = std::ldexp (1.0, exponent);            // positions here lie in [top / 2, top)
                const auto spacing = std::ldexp (1.0, exponent - 53);
                const auto remainder = std::fmod (stepsPerSample, spacing);

                // A remainder of exactly half the spacing rounds by the position's last bit.
                if (! juce::exactlyEqual (remainder, spacing * 0.5))
                {
                    const auto increment = (stepsPerSample - remainder) + (remainder > spacing * 0.5 ? spacing : 0.0);

                    if (juce::exactlyEqual (increment, 0.0))
                        return maxAdds;         // too small to move the position at all

                    // Stay two spacings below top, so no addition rounds across it.
                    const auto limit = top - 2.0 * spacing;

                    if (position + increment <= limit)
                    {
                        auto count = static_cast<juce::int64> (std::min (std::floor ((limit - position) / increment),
                                                                         static_cast<double> (maxAdds - done)));
                        while (count > 1 && position + static_cast<double> (count) * increment > limit)
                            --count;

                        const auto reached = position + static_cast<double> (count) * increment;

                        if (reached >= target)
                        {
                            // The first count that gets there.
                            auto k = std::clamp (static_cast<juce::int64> (std::ceil ((target - position) / increment)),
                                                 juce::int64 { 1 }, count);
                            while (k > 1 && position + static_cast<double> (k - 1) * increment >= target)
                                --k;
                            while (position + static_cast<double> (k) * increment < target)
                                ++k;

                            position += static_cast<double> (k) * increment;
                            return done + static_cast<int> (k);
                        }

                        position = reached;
                        done += static_cast<int> (count);
                        continue;
                    }
                }
            }

            position += stepsPerSample;
            ++done;
        }

        return done;
    }

    /** Envelope values of a run of samples in which no opening starts. */
    struct EnvelopeRun
    {
        bool& active;
        int& counter;
        double& decay;
        const double decayStep;
        const float open, level, shape, decayWeight;

        void render (float* out, int count) const noexcept
        {
            int i = 0;

            if (active)
            {
                for (; i < count; ++i)
                {
                    const auto n = static_cast<float> (counter);
                    const auto flat = open > n ? shape : 0.0f;
                    const auto env = (static_cast<float> (decay) * decayWeight + flat) * level;
                    decay *= decayStep;
                    ++counter;
                    out[i] = env;

                    if (env < kEnvelopeFloor && n > open)
                    {
                        active = false;
                        ++i;
                        break;
                    }
                }
            }

            std::fill (out + i, out + count, 0.0f);
        }
    };
}

//==============================================================================
double GateEngine::stepBeatsForRate (int index) noexcept
{
    // "1/4" to "1/32" as the rate parameter lists them, then "1/2", "1/4.", "1/8.", "1/16.", "1/64".
    static constexpr double stepBeats[kNumRates] = { 1.0, 1.0 / 2.0, 1.0 / 3.0, 1.0 / 4.0, 1.0 / 6.0, 1.0 / 8.0,
                                                     2.0, 1.5, 0.75, 0.375, 0.0625 };
    return stepBeats[std::clamp (index, 0, kNumRates - 1)];
}

int GateEngine::patternLength() const noexcept
{
    return patternIndex == kCustomPatternIndex ? std::clamp (customSteps.length, 1, StepPattern::kMaxSteps) : kPatternLength;
}

float GateEngine::patternLevelAt (int position) const noexcept
{
    switch (patternIndex)
    {
        case 1:  return (position & 1) != 0 ? 1.0f : 0.0f;      // OFFBEAT
        case 2:  { const auto p = position % 8; return p == 0 || p == 3 || p == 6 ? 1.0f : 0.0f; }   // 3-3-2
        case 3:  return position % 4 != 1 ? 1.0f : 0.0f;        // GALLOP: 0, 2 and 3 of every 4
        case 4:  return randomSteps[static_cast<size_t> (position % kPatternLength)] ? 1.0f : 0.0f;
        case kCustomPatternIndex:
        {
            const auto level = customSteps.openingLevel (position);
            return level > 0.0f ? level : 0.0f;                 // NaN stays shut
        }
        default: return 1.0f;                                   // STRAIGHT, and any unknown index
    }
}

bool GateEngine::patternOpensAt (int position) const noexcept
{
    return patternLevelAt (position) > 0.0f;
}

double GateEngine::barLength() const noexcept
{
    return barLengthBeats > 0.0 && std::isfinite (barLengthBeats) ? barLengthBeats : kDefaultBarBeats;
}

double GateEngine::barSteps (double barBeats, double stepBeats) noexcept
{
    return std::clamp (barBeats / stepBeats, kMinBarSteps, kMaxBarSteps);
}

double GateEngine::wrapIntoBar (double position, double stepsInBar) noexcept
{
    if (position < 0.0)
        return 0.0;     // a host position a hair before its own bar start

    if (position >= stepsInBar)
    {
        position -= stepsInBar;

        if (position >= stepsInBar)
            position = std::fmod (position, stepsInBar);
    }

    return position;
}

float GateEngine::targetGainForDb (float db) noexcept
{
    if (std::isnan (db))
        return 1.0f;    // not a number reads as 0 dB

    if (db < kMinGainDb)
        return dbToGain (kMinGainDb);

    const auto g = std::min (db, kMaxGainDb);
    return g > kSilenceDb ? dbToGain (g) : 0.0f;
}

float GateEngine::onePoleCoefficient (double rate, double seconds) noexcept
{
    const auto exponent = static_cast<float> (-1.0 / (rate * seconds));
    return 1.0f - std::exp (exponent);
}

//==============================================================================
void GateEngine::prepare (double newSampleRate) noexcept
{
    // NaN fails the comparison too.
    const auto sr = newSampleRate > 0.0 && std::isfinite (newSampleRate) ? newSampleRate : kFallbackSampleRate;
    sampleRate = sr;

    gateCoeff = onePoleCoefficient (sr, kGateSeconds);
    bypassCoeff = onePoleCoefficient (sr, kBypassSeconds);
    mixGainCoeff = onePoleCoefficient (sr, kMixGainSeconds);

    random.setSeed (kRandomSeed);

    lastStepIndex = -1;
    barSerial = 0;
    lastBarSerial = 0;
    clockBarStartPpq = 0.0;
    clockAnchoredToBar = anchorToBar;
    pendingStepFraction = 1.0;
    soundingPosition = -1;
    triggerCountdown = -1;
    stepPosition = 0.0;
    pendingLevel = 1.0f;
    envelopeActive = false;
    envelopeCounter = 0;
    openSamples = 1.0f;
    decaySamples = 1.0f;
    envelopeLevel = 1.0f;
    envelopeDecay = 1.0;
    envelopeDecayStep = 1.0;
    gateSmoothed = 0.0f;

    snapSmoothers();
    regenerateRandomSteps();

    blockEndGate = 0.0f;
}

void GateEngine::snapSmoothers() noexcept
{
    // The targets the parameter block sets, not the raw values: an out-of-range or
    // infinite value would otherwise glide in, or turn the smoother into NaN for good.
    bypassSmoothed = bypass ? 1.0f : 0.0f;
    mixSmoothed = unitOrZero (mix);
    gainSmoothed = targetGainForDb (gainDb);
}

void GateEngine::regenerateRandomSteps() noexcept
{
    for (auto& step : randomSteps)
        step = random.nextFloat() < kRandomStepProbability;

    randomSteps[0] = true;
}

//==============================================================================
bool GateEngine::startStep (int cycleStep, double samplesPerStep, double stepFraction) noexcept
{
    const auto cycle = patternLength();
    const auto patternPosition = ((cycleStep % cycle) + cycle) % cycle;

    // A new RANDOM cycle draws its pattern before deciding its own first step.
    if (patternPosition == 0 && patternIndex == kRandomPatternIndex)
        regenerateRandomSteps();

    soundingPosition = patternPosition;
    const auto stepLevel = patternLevelAt (patternPosition);

    if (! (stepLevel > 0.0f))
        return false;

    // A step cut short by the bar line keeps its swing inside itself.
    const auto stepSamples = samplesPerStep * stepFraction;
    double delay = 0.0;

    if ((cycleStep & 1) != 0)
        delay = static_cast<double> (unitOrZero (swing)) * kSwingMaxFraction * stepSamples;

    auto level = 1.0f;

    if (humanize > 0.0f)    // NaN fails this too
    {
        const auto h = std::min (humanize, 1.0f);
        const auto r1 = random.nextFloat();
        delay += static_cast<double> (r1 * h * kHumanizeMaxDelaySeconds) * sampleRate;

        const auto r2 = random.nextFloat();
        const auto cutDb = r2 * (h * kHumanizeMaxCutDb);
        level = dbToGain (cutDb);
    }

    // A new opening replaces one still pending from an earlier step.
    pendingLevel = level * stepLevel;
    pendingStepFraction = stepFraction;
    triggerCountdown = static_cast<int> (std::min (delay, static_cast<double> (std::numeric_limits<int>::max())));
    return true;
}

void GateEngine::startEnvelope (double samplesPerStep) noexcept
{
    envelopeActive = true;
    envelopeCounter = 0;
    envelopeLevel = pendingLevel;

    // The flat part is a fraction of the step's own length, which the bar line may cut.
    const auto clampedLength = static_cast<double> (unitOrZero (length));
    const auto stepSamples = samplesPerStep * pendingStepFraction;
    const auto openSeconds = std::max (clampedLength * stepSamples / sampleRate, kMinOpenSeconds);

    openSamples = static_cast<float> (sampleRate * openSeconds);
    decaySamples = static_cast<float> (std::max (openSeconds * kDecayFractionOfOpen * sampleRate,
                                                 sampleRate * kMinDecaySeconds));

    // exp (-n / decaySamples) as a product that gains one factor per sample: in
    // double precision it stays far closer to the exponential than the single
    // precision exponential itself over any envelope's life.
    envelopeDecay = 1.0;
    envelopeDecayStep = std::exp (-1.0 / static_cast<double> (decaySamples));
}

void GateEngine::process (float* left, float* right, int numSamples,
                          double bpm, double ppqPosition, bool isPlaying) noexcept
{
    if (left == nullptr || numSamples <= 0 || ! (sampleRate > 0.0))
        return;

    const auto tempo = (bpm > kMinBpmExclusive && bpm < kMaxBpmExclusive) ? bpm : kDefaultBpm;
    rateIndex = std::clamp (rateIndex, 0, kNumRates - 1);
    const auto stepBeats = stepBeatsForRate (rateIndex);

    // With the bar anchor the clock counts steps from the start of its bar, and every
    // bar line starts the cycle again: a new bar number makes step 0 of the next bar a
    // new step even where the bar holds a single step.
    const auto anchored = anchorToBar;
    const auto barBeats = barLength();
    const auto stepsInBar = barSteps (barBeats, stepBeats);

    if (anchored != clockAnchoredToBar)
    {
        // The counting changes meaning: whatever step the next sample lies in starts.
        clockAnchoredToBar = anchored;
        ++barSerial;
        if (! anchored)
            lastStepIndex = std::numeric_limits<int>::min();
    }

    if (isPlaying)
    {
        // A position we cannot represent as a step index (NaN, infinite or
        // absurdly far) is ignored and the clock free-runs instead.
        if (anchored)
        {
            // The subtraction loses the last bits of a position on a step's start (4 + 1/3
            // minus 4 is a hair below 1/3): a position that close to a whole step is on it.
            auto hostStep = (ppqPosition - barStartPpq) / stepBeats;
            if (const auto whole = std::round (hostStep); std::abs (hostStep - whole) < kOnTheStep)
                hostStep = whole;

            // On the bar line itself (the host's position a hair short of it) the next bar
            // begins, as it does where the clock runs into the line by itself.
            auto barStart = barStartPpq;
            if (hostStep >= stepsInBar - kOnTheStep)
            {
                hostStep = std::max (0.0, hostStep - stepsInBar);
                barStart += barBeats;
            }

            if (std::isfinite (hostStep) && std::abs (hostStep) < static_cast<double> (std::numeric_limits<int>::max()))
            {
                if (! (std::abs (barStart - clockBarStartPpq) < kSameBarTolerance))
                {
                    ++barSerial;
                    clockBarStartPpq = barStart;
                }
                stepPosition = hostStep;
            }
        }
        else
        {
            const auto hostStep = ppqPosition / stepBeats;

            if (std::isfinite (hostStep) && std::abs (hostStep) < static_cast<double> (std::numeric_limits<int>::max()))
                stepPosition = hostStep;
        }
    }

    const auto stepsPerSample = tempo / 60.0 / sampleRate / stepBeats;
    const auto samplesPerStep = 1.0 / stepsPerSample;

    const auto shapeAmount = unitOrZero (shape);
    const auto mixTarget = unitOrZero (mix);
    const auto gainTarget = targetGainForDb (gainDb);
    const auto bypassTarget = bypass ? 1.0f : 0.0f;

    // A smoother whose next value equals its current one stays there for the whole
    // block (same value, same target, same step), so it needs no per-sample work.
    const auto settled = [] (float value, float target, float coefficient) noexcept
    {
        return juce::exactlyEqual (value + (target - value) * coefficient, value);
    };
    const auto mixAndGainSettled = settled (mixSmoothed, mixTarget, mixGainCoeff) && settled (gainSmoothed, gainTarget, mixGainCoeff);
    // The crossfade lands exactly on its target (kBypassSnap), so equal means settled.
    const auto bypassSettled = juce::exactlyEqual (bypassSmoothed, bypassTarget);

    // The step clock and the pending opening as sample indices of this block: the
    // next sample where a step may start (the first one always checks, the host may
    // have moved the clock anywhere) and the sample where the pending opening fires.
    int stepCheckAt = 0;
    auto stepCheckPosition = stepPosition;
    auto endPosition = stepPosition;
    juce::int64 fireAt = triggerCountdown >= 0 ? triggerCountdown : -1;

    const auto planNextStep = [&] (int from, double position)
    {
        auto target = lastStepIndex == std::numeric_limits<int>::max()
                          ? std::numeric_limits<double>::infinity()   // saturated: no later step
                          : static_cast<double> (lastStepIndex) + 1.0;
        if (anchored)
            target = std::min (target, stepsInBar);                 // the bar line ends a step too
        const auto adds = advanceClock (position, stepsPerSample, target, numSamples - from);

        if (position >= target && adds > 0 && from + adds < numSamples)
        {
            stepCheckAt = from + adds;
            stepCheckPosition = position;
        }
        else
        {
            stepCheckAt = numSamples;           // none in this block
            endPosition = position;             // after all of this block's additions
        }
    };

    auto active = envelopeActive;
    auto counter = envelopeCounter;
    auto decay = envelopeDecay;
    auto gate = static_cast<double> (gateSmoothed);

    // The gate smoother, y += (env - y) * c, four samples at a time: each of the four
    // is a^k y plus terms that do not depend on y, so the chain from one group to the
    // next is one multiply and one add instead of four dependent steps.
    const auto c = static_cast<double> (gateCoeff);
    const auto a1 = 1.0 - c, a2 = a1 * a1, a3 = a2 * a1, a4 = a2 * a2;

    float envelope[kChunk];
    float gateValues[kChunk];

    for (int start = 0; start < numSamples; start += kChunk)
    {
        const auto end = std::min (numSamples, start + kChunk);

        for (int i = start; i < end;)
        {
            if (i == stepCheckAt)
            {
                if (anchored && ! (stepCheckPosition >= 0.0 && stepCheckPosition < stepsInBar))
                {
                    if (stepCheckPosition >= stepsInBar)
                    {
                        ++barSerial;
                        clockBarStartPpq += barBeats;
                    }
                    stepCheckPosition = wrapIntoBar (stepCheckPosition, stepsInBar);
                }

                const auto stepIndex = toStepIndex (stepCheckPosition);

                if (stepIndex != lastStepIndex || (anchored && barSerial != lastBarSerial))
                {
                    lastStepIndex = stepIndex;
                    lastBarSerial = barSerial;
                    const auto fraction = anchored ? std::min (1.0, stepsInBar - static_cast<double> (stepIndex)) : 1.0;
                    if (startStep (stepIndex, samplesPerStep, fraction))
                        fireAt = i + static_cast<juce::int64> (triggerCountdown);
                }

                planNextStep (i, stepCheckPosition);
            }

            if (i == fireAt)
            {
                startEnvelope (samplesPerStep);
                active = true;
                counter = 0;
                decay = 1.0;
                fireAt = -1;
            }

            auto runEnd = std::min (end, stepCheckAt);
            if (fireAt > i && fireAt < runEnd)
                runEnd = static_cast<int> (fireAt);

            const EnvelopeRun run { active, counter, decay, envelopeDecayStep, openSamples, envelopeLevel,
                                    shapeAmount, 1.0f - shapeAmount };
            run.render (envelope + (i - start), runEnd - i);
            i = runEnd;
        }

        const auto count = end - start;
        int k = 0;

        for (; k + 4 <= count; k += 4)
        {
            const auto u1 = c * envelope[k];
            const auto u2 = a1 * u1 + c * envelope[k + 1];
            const auto u3 = a1 * u2 + c * envelope[k + 2];
            const auto u4 = a1 * u3 + c * envelope[k + 3];
            gateValues[k] = static_cast<float> (a1 * gate + u1);
            gateValues[k + 1] = static_cast<float> (a2 * gate + u2);
            gateValues[k + 2] = static_cast<float> (a3 * gate + u3);
            gate = a4 * gate + u4;
            gateValues[k + 3] = static_cast<float> (gate);
        }

        for (; k < count; ++k)
        {
            gate = a1 * gate + c * envelope[k];
            gateValues[k] = static_cast<float> (gate);
        }

        auto* l = left + start;
        auto* r = right != nullptr ? right + start : nullptr;

        if (mixAndGainSettled && bypassSettled)
        {
            if (! bypass)
                applySettled (l, r, gateValues, count);
            // else: settled on the untouched input, which is already in place
        }
        else
        {
            applyMoving (l, r, gateValues, count, mixTarget, gainTarget, bypassTarget);
        }
    }

    stepPosition = endPosition;
    triggerCountdown = fireAt >= 0 ? static_cast<int> (std::min<juce::int64> (fireAt - numSamples, std::numeric_limits<int>::max()))
                                   : -1;
    envelopeActive = active;
    envelopeCounter = counter;
    envelopeDecay = decay;
    gateSmoothed = static_cast<float> (gate);
    blockEndGate = gateSmoothed;
}

void GateEngine::applySettled (float* left, float* right, const float* gate, int count) const noexcept
{
    // gate * x * mix + (1 - mix) * x, times the gain, as one factor per sample.
    const auto wet = mixSmoothed * gainSmoothed;
    const auto dry = (1.0f - mixSmoothed) * gainSmoothed;
    int loud = 0;

    for (int i = 0; i < count; ++i)
    {
        const auto factor = gate[i] * wet + dry;
        const auto y = factor * left[i];
        left[i] = y;
        loud |= std::abs (y) > kLimiterThreshold ? 1 : 0;
    }

    if (right != nullptr)
    {
        for (int i = 0; i < count; ++i)
        {
            const auto factor = gate[i] * wet + dry;
            const auto y = factor * right[i];
            right[i] = y;
            loud |= std::abs (y) > kLimiterThreshold ? 1 : 0;
        }
    }

    // The limiter, only where something went above its threshold.
    if (loud != 0)
    {
        for (auto* channel : { left, right })
            if (channel != nullptr)
                for (int i = 0; i < count; ++i)
                    if (std::abs (channel[i]) > kLimiterThreshold)
                        channel[i] = softLimit (channel[i]);
    }
}

void GateEngine::applyMoving (float* left, float* right, const float* gate, int count,
                              float mixTarget, float gainTarget, float bypassTarget) noexcept
{
    // While a smoother glides, every sample steps it and blends, as the formulas say.
    auto bypassValue = bypassSmoothed;
    auto mixValue = mixSmoothed;
    auto gainValue = gainSmoothed;

    for (int i = 0; i < count; ++i)
    {
        bypassValue += (bypassTarget - bypassValue) * bypassCoeff;
        mixValue += (mixTarget - mixValue) * mixGainCoeff;
        gainValue += (gainTarget - gainValue) * mixGainCoeff;

        if (std::abs (bypassValue - bypassTarget) < kBypassSnap)
            bypassValue = bypassTarget;

        const auto g = gate[i];
        const auto output = [&] (float x) noexcept
        {
            auto y = (g * x * mixValue + (1.0f - mixValue) * x) * gainValue;

            if (std::abs (y) > kLimiterThreshold)
                y = softLimit (y);

            // A finished bypass must hand back the input bit for bit; in floats,
            // (x - y) * 1 + y is not always x, so that end of the fade is explicit.
            if (juce::exactlyEqual (bypassValue, 1.0f))
                return x;

            return (x - y) * bypassValue + y;
        };

        left[i] = output (left[i]);

        if (right != nullptr)
            right[i] = output (right[i]);
    }

    bypassSmoothed = bypassValue;
    mixSmoothed = mixValue;
    gainSmoothed = gainValue;
}
