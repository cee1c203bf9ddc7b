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
}

//==============================================================================
double GateEngine::stepBeatsForRate (int index) noexcept
{
    static constexpr double stepBeats[kNumRates] = { 1.0, 1.0 / 2.0, 1.0 / 3.0, 1.0 / 4.0, 1.0 / 6.0, 1.0 / 8.0 };
    return stepBeats[std::clamp (index, 0, kNumRates - 1)];
}

bool GateEngine::patternOpensAt (int position) const noexcept
{
    switch (patternIndex)
    {
        case 1:  return (position & 1) != 0;                    // OFFBEAT
        case 2:  { const auto p = position % 8; return p == 0 || p == 3 || p == 6; }   // 3-3-2
        case 3:  return position % 4 != 1;                      // GALLOP: 0, 2 and 3 of every 4
        case 4:  return randomSteps[static_cast<size_t> (position)];
        default: return true;                                   // STRAIGHT, and any unknown index
    }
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
    triggerCountdown = -1;
    stepPosition = 0.0;
    pendingLevel = 1.0f;
    envelopeActive = false;
    envelopeCounter = 0;
    openSamples = 1.0f;
    decaySamples = 1.0f;
    envelopeLevel = 1.0f;
    gateSmoothed = 0.0f;

    // Snap the smoothers to the targets the parameter block sets, so nothing glides
    // after a restart. The targets, not the raw values: an out-of-range or infinite
    // value would otherwise glide in, or turn the smoother into NaN for good.
    bypassSmoothed = bypass ? 1.0f : 0.0f;
    mixSmoothed = unitOrZero (mix);
    gainSmoothed = targetGainForDb (gainDb);

    regenerateRandomSteps();

    blockEndGate = 0.0f;
}

void GateEngine::regenerateRandomSteps() noexcept
{
    for (auto& step : randomSteps)
        step = random.nextFloat() < kRandomStepProbability;

    randomSteps[0] = true;
}

//==============================================================================
void GateEngine::startStep (int stepIndex, double samplesPerStep) noexcept
{
    const auto patternPosition = ((stepIndex % kPatternLength) + kPatternLength) % kPatternLength;

    // A new RANDOM cycle draws its pattern before deciding its own first step.
    if (patternPosition == 0 && patternIndex == kRandomPatternIndex)
        regenerateRandomSteps();

    if (! patternOpensAt (patternPosition))
        return;

    double delay = 0.0;

    if ((stepIndex & 1) != 0)
        delay = static_cast<double> (unitOrZero (swing)) * kSwingMaxFraction * samplesPerStep;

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
    pendingLevel = level;
    triggerCountdown = static_cast<int> (delay);
}

void GateEngine::startEnvelope (double samplesPerStep) noexcept
{
    envelopeActive = true;
    envelopeCounter = 0;
    envelopeLevel = pendingLevel;

    const auto clampedLength = static_cast<double> (unitOrZero (length));
    const auto openSeconds = std::max (clampedLength * samplesPerStep / sampleRate, kMinOpenSeconds);

    openSamples = static_cast<float> (sampleRate * openSeconds);
    decaySamples = static_cast<float> (std::max (openSeconds * kDecayFractionOfOpen * sampleRate,
                                                 sampleRate * kMinDecaySeconds));
}

void GateEngine::process (float* left, float* right, int numSamples,
                          double bpm, double ppqPosition, bool isPlaying) noexcept
{
    if (left == nullptr || numSamples <= 0 || ! (sampleRate > 0.0))
        return;

    const auto tempo = (bpm > kMinBpmExclusive && bpm < kMaxBpmExclusive) ? bpm : kDefaultBpm;
    rateIndex = std::clamp (rateIndex, 0, kNumRates - 1);
    const auto stepBeats = stepBeatsForRate (rateIndex);

    if (isPlaying)
    {
        // A position we cannot represent as a step index (NaN, infinite or
        // absurdly far) is ignored and the clock free-runs instead.
        const auto hostStep = ppqPosition / stepBeats;

        if (std::isfinite (hostStep) && std::abs (hostStep) < static_cast<double> (std::numeric_limits<int>::max()))
            stepPosition = hostStep;
    }

    const auto stepsPerSample = tempo / 60.0 / sampleRate / stepBeats;
    const auto samplesPerStep = 1.0 / stepsPerSample;

    // Not-a-number parameters read as 0 for the block, so they never reach the smoothers.
    const auto shapeAmount = unitOrZero (shape);
    const auto mixTarget = unitOrZero (mix);
    const auto gainTarget = targetGainForDb (gainDb);
    const auto bypassTarget = bypass ? 1.0f : 0.0f;

    for (int i = 0; i < numSamples; ++i)
    {
        const auto stepIndex = toStepIndex (stepPosition);

        if (stepIndex != lastStepIndex)
        {
            lastStepIndex = stepIndex;
            startStep (stepIndex, samplesPerStep);
        }

        stepPosition += stepsPerSample;

        if (triggerCountdown >= 0)
        {
            if (triggerCountdown == 0)
                startEnvelope (samplesPerStep);

            --triggerCountdown;
        }

        auto env = 0.0f;

        if (envelopeActive)
        {
            const auto n = static_cast<float> (envelopeCounter);
            const auto flat = openSamples > n ? 1.0f : 0.0f;
            env = (std::exp (-n / decaySamples) * (1.0f - shapeAmount) + shapeAmount * flat) * envelopeLevel;
            ++envelopeCounter;

            if (env < kEnvelopeFloor && n > openSamples)
                envelopeActive = false;
        }

        gateSmoothed += (env - gateSmoothed) * gateCoeff;
        bypassSmoothed += (bypassTarget - bypassSmoothed) * bypassCoeff;
        mixSmoothed += (mixTarget - mixSmoothed) * mixGainCoeff;
        gainSmoothed += (gainTarget - gainSmoothed) * mixGainCoeff;

        if (std::abs (bypassSmoothed - bypassTarget) < kBypassSnap)
            bypassSmoothed = bypassTarget;

        const auto processSample = [this] (float x) noexcept
        {
            auto y = (gateSmoothed * x * mixSmoothed + (1.0f - mixSmoothed) * x) * gainSmoothed;
            const auto magnitude = std::abs (y);

            if (magnitude > kLimiterThreshold)
                y = std::copysign (kLimiterThreshold + kLimiterKnee * std::tanh ((magnitude - kLimiterThreshold) / kLimiterKnee), y);

            // A finished bypass must hand back the input bit for bit; in floats,
            // (x - y) * 1 + y is not always x, so that end of the fade is explicit.
            if (juce::exactlyEqual (bypassSmoothed, 1.0f))
                return x;

            return (x - y) * bypassSmoothed + y;
        };

        left[i] = processSample (left[i]);

        if (right != nullptr)
            right[i] = processSample (right[i]);
    }

    blockEndGate = gateSmoothed;
}
