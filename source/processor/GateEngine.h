#pragma once

#include "StepPattern.h"

#include <juce_core/juce_core.h>

#include <array>

/**
    The rhythmic gate's DSP: step clock, patterns, swing, humanize, envelope,
    smoothers, mix, gain, soft limiter and bypass crossfade.

    A plain structure so it can be driven and inspected without a host. The
    first members are the parameter block: the block driver overwrites them
    before every process() call. The rest is DSP state that only the engine
    itself and prepare() touch.

    Call order: prepare() whenever the sample rate changes or playback
    restarts, then process() once per block on the audio thread. Neither
    allocates nor locks.
*/
struct GateEngine
{
    /** Seed of the engine's own generator; RANDOM patterns and humanize depend on its exact sequence. */
    static constexpr juce::int64 kRandomSeed = 0xe7a45eed;

    static constexpr int kPatternLength = 16;          // cycle of the named patterns
    static constexpr int kNumRates = 11;                // the rate parameter's six, then the five extra rates
    static constexpr int kNumPatterns = 6;              // the five named patterns, then CUSTOM
    static constexpr int kRandomPatternIndex = 4;
    static constexpr int kCustomPatternIndex = 5;

    //==============================================================================
    // Parameter block, rewritten at the start of every block.
    int rateIndex = 1;          // 0..5 "1/4" to "1/32", 6..10 "1/2", "1/4.", "1/8.", "1/16.", "1/64"; clamped at use
    float shape = 0.5f;         // 0 = exponential decay, 1 = square opening
    float length = 0.5f;        // flat part of an opening, fraction of a step
    float swing = 0.0f;         // delay of odd steps, 0..1 of the maximum
    float humanize = 0.0f;      // random delay and level cut amount
    int patternIndex = 0;       // 0..4 named patterns, 5 CUSTOM; anything else opens every step
    float mix = 1.0f;           // 1 = gated signal only, 0 = dry only
    float gainDb = 0.0f;        // output gain in dB
    bool bypass = false;        // crossfade to the untouched input
    StepPattern customSteps = StepPattern::full();  // what CUSTOM plays; read at every step start
    bool anchorToBar = false;   // false: the cycle counts from song position 0; true: every bar restarts it
    double barStartPpq = 0.0;   // start of the host's bar at the block's first sample, quarter notes
    double barLengthBeats = 4.0;    // that bar's length in quarter notes; 0, negative or not finite reads as 4

    //==============================================================================
    // DSP state.
    double sampleRate = 44100.0;
    double stepPosition = 0.0;          // running position in steps; step n covers [n, n + 1)
    int lastStepIndex = -1;             // step of the previous sample; -1 = none yet (with the bar
                                        // anchor: the step's index inside its bar)
    juce::uint32 barSerial = 0;         // with the bar anchor: which bar the clock is in; a new number
                                        // for every bar, so step 0 of the next bar is a new step
    juce::uint32 lastBarSerial = 0;     // barSerial of the previous sample's step
    double clockBarStartPpq = 0.0;      // with the bar anchor: where the clock's bar began
    bool clockAnchoredToBar = false;    // which anchor the clock last counted by
    double pendingStepFraction = 1.0;   // the pending opening's step length, as a fraction of a whole step
                                        // (below 1 only for a step cut short by the bar line)
    int soundingPosition = -1;          // pattern position of the step begun last; -1 = none since prepare()
    int triggerCountdown = -1;          // samples until the pending opening; -1 = none pending
    float pendingLevel = 1.0f;          // linear level of the pending opening
    bool envelopeActive = false;
    int envelopeCounter = 0;            // samples since the running envelope started
    float openSamples = 1.0f;           // flat part of the envelope, in samples
    float decaySamples = 1.0f;          // decay time constant, in samples
    float envelopeLevel = 1.0f;         // linear level of the running envelope
    double envelopeDecay = 1.0;         // exp (-envelopeCounter / decaySamples), kept as a running product
    double envelopeDecayStep = 1.0;     // exp (-1 / decaySamples): the product's factor per sample
    float gateSmoothed = 0.0f;
    float gateCoeff = 0.05f;            // stand-ins until prepare() computes the real ones
    float bypassCoeff = 0.02f;
    float mixGainCoeff = 0.01f;
    float bypassSmoothed = 0.0f;        // 0 = processed, 1 = untouched input
    float mixSmoothed = 1.0f;
    float gainSmoothed = 1.0f;          // linear
    std::array<bool, kPatternLength> randomSteps {};
    juce::Random random { kRandomSeed };
    float blockEndGate = 0.0f;          // gateSmoothed after the last sample of the last block

    //==============================================================================
    /** Resets clock and envelope for playback at the given rate in Hz (0, negative,
        infinite or NaN mean 44100), snaps the smoothers to the parameter block's
        targets and redraws the RANDOM pattern from the fixed seed.
    */
    void prepare (double newSampleRate) noexcept;

    /** Puts the bypass, mix and gain smoothers on the parameter block's targets, so
        nothing glides in; prepare() does this, and so may the first block after it. */
    void snapSmoothers() noexcept;

    /** Processes one block in place.

        A float parameter that is not a number reads as 0 for the block (then
        clamped like any other value), so it never reaches the smoothers.

        @param left         left (or mono) samples; nothing happens when null
        @param right        right samples, or null for a mono buffer
        @param numSamples   block length; nothing happens when 0 or less
        @param bpm          host tempo; anything outside (1, 999) runs at 120
        @param ppqPosition  host position of the first sample, in quarter notes
        @param isPlaying    when true the clock is locked to ppqPosition,
                            otherwise it free-runs from where it stopped
    */
    void process (float* left, float* right, int numSamples,
                  double bpm, double ppqPosition, bool isPlaying) noexcept;

    /** Draws a new RANDOM pattern from the engine's generator (16 draws, first step forced on). */
    void regenerateRandomSteps() noexcept;

    /** Step length in quarter notes for an engine rate index (clamped to 0..10). */
    static double stepBeatsForRate (int rateIndex) noexcept;

    /** Steps in one cycle of the current pattern: 16, or CUSTOM's length. */
    int patternLength() const noexcept;

    /** The level the pattern opens the gate to at a position in 0..patternLength() - 1:
        1 for an open step of a named pattern, CUSTOM's level, 0 for a step that stays shut. */
    float patternLevelAt (int patternPosition) const noexcept;

    /** True when the pattern opens the gate at a position in 0..patternLength() - 1. */
    bool patternOpensAt (int patternPosition) const noexcept;

    /** The bar length process() uses: barLengthBeats, or 4 when that is no length. */
    double barLength() const noexcept;

    /** The bar's length in steps of stepBeats, at least a millionth of a step. */
    static double barSteps (double barBeats, double stepBeats) noexcept;

    /** Folds a position that reached the end of its bar back into the bar (once a bar's
        length is subtracted, then a remainder for absurdly short bars). */
    static double wrapIntoBar (double position, double stepsInBar) noexcept;

    /** Linear output gain the engine aims for at a gain in dB. */
    static float targetGainForDb (float gainDb) noexcept;

    /** One-pole coefficient for a time constant in seconds at a sample rate. */
    static float onePoleCoefficient (double sampleRate, double seconds) noexcept;

private:
    /** Step start: draws, decides and schedules the opening; true when the step opens.
        `cycleStep` counts the steps of the cycle's anchor (the song's start, or the
        bar's), `stepFraction` is the step's length as a fraction of a whole one. */
    bool startStep (int cycleStep, double samplesPerStep, double stepFraction) noexcept;
    void startEnvelope (double samplesPerStep) noexcept;

    /** Output of a chunk while mix, gain and bypass stand still (bypass off). */
    void applySettled (float* left, float* right, const float* gate, int count) const noexcept;

    /** Output of a chunk while a smoother moves: each sample steps them and blends. */
    void applyMoving (float* left, float* right, const float* gate, int count,
                      float mixTarget, float gainTarget, float bypassTarget) noexcept;
};
