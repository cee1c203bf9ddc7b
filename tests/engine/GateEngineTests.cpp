// GateEngine on its own: timing, patterns, swing, humanize, envelope and
// output stage, checked at chosen sample indices with synthetic input, and
// held to a direct evaluation of its per-sample formulas over long renders.

#include "ReferenceGateEngine.h"

#include <processor/GateEngine.h>

#include <juce_audio_basics/juce_audio_basics.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <iostream>
#include <set>
#include <tuple>
#include <vector>

namespace
{
    // At 48 kHz and 120 BPM a quarter note lasts 24000 samples and a 1/16 step 6000. The literal
    // sample indices in the tests rest on these two values, so changing either one means
    // recomputing them.
    constexpr double kRate = 48000.0;
    constexpr double kBpm = 120.0;

    enum Rate { quarter, eighth, eighthTriplet, sixteenth, sixteenthTriplet, thirtySecond,
                half, dottedQuarter, dottedEighth, dottedSixteenth, sixtyFourth };
    enum Pattern { straight, offbeat, threeThreeTwo, gallop, randomPattern, customPattern };

    // The two indices are set before prepare, which also snaps the smoothers to the parameters as
    // they stand at that moment. A test that assigns mix, gainDb or bypass to the returned engine
    // therefore gets a glide, unless it calls prepare again.
    GateEngine makeEngine (int rate = sixteenth, int pattern = straight)
    {
        GateEngine engine;
        engine.rateIndex = rate;
        engine.patternIndex = pattern;
        engine.prepare (kRate);
        return engine;
    }

    /** What happened on each sample: a step started, an envelope started, and with which level. */
    struct Trace
    {
        std::vector<int> stepStarts;        // sample indices where the step index changed
        std::vector<int> steps;             // the step index that started there
        std::vector<int> openings;          // sample indices where an envelope started
        std::vector<float> levels;          // envelope level of each opening
        std::vector<float> output;          // left output over input, for a constant input of 0.5 (below the limiter)
    };

    /**
        Runs the engine one sample per block, as a host with a block size of 1
        would, so every sample's state can be observed. Playing: the host
        position of sample i is startPpq + i * bpm / (60 * rate), as a DAW gives
        it. Stopped: the clock free-runs, exactly as in one long block. Each block
        is given the bar it lies in, as the block driver gives it without a host
        bar: whole bars of barBeats quarter notes from position 0.
    */
    Trace trace (GateEngine& engine, int numSamples, bool playing = true, double bpm = kBpm, double startPpq = 0.0,
                 double barBeats = 4.0)
    {
        Trace t;
        engine.barLengthBeats = barBeats;
        for (int i = 0; i < numSamples; ++i)
        {
            const auto lastStep = engine.lastStepIndex;
            const auto lastBar = engine.lastBarSerial;
            const auto ppq = startPpq + i * bpm / (60.0 * kRate);
            engine.barStartPpq = std::floor (ppq / barBeats) * barBeats;
            float sample = 0.5f;
            engine.process (&sample, nullptr, 1, bpm, ppq, playing);

            if (engine.lastStepIndex != lastStep || engine.lastBarSerial != lastBar)
            {
                t.stepStarts.push_back (i);
                t.steps.push_back (engine.lastStepIndex);
            }

            if (engine.envelopeActive && engine.envelopeCounter == 1)
            {
                t.openings.push_back (i);
                t.levels.push_back (engine.envelopeLevel);
            }

            t.output.push_back (sample * 2.0f);
        }
        return t;
    }

    /** Which of the steps 0..15 opened, at 1/16 and 120 BPM (6000 samples a step). */
    std::set<int> openedSteps (const Trace& t)
    {
        // The integer division credits a delayed opening to the step it falls in: 7920 / 6000 is
        // 1. The result equals the step number only for a trace that starts at position 0.
        std::set<int> steps;
        for (auto at : t.openings)
            steps.insert (at / 6000);
        return steps;
    }

    // Values lie from -amplitude up to just below +amplitude. The same seed gives the same samples
    // again, so channels that should differ need different seeds.
    std::vector<float> noise (int numSamples, float amplitude, juce::int64 seed = 42)
    {
        juce::Random r (seed);
        std::vector<float> v (static_cast<size_t> (numSamples));
        for (auto& x : v)
            x = (r.nextFloat() * 2.0f - 1.0f) * amplitude;
        return v;
    }
}

//==============================================================================
TEST (GateEngineClock, StepLengthFollowsRateAndTempo)
{
    struct Case { int rate; int samplesPerStep; };
    const Case cases[] = { { quarter, 24000 }, { eighth, 12000 }, { eighthTriplet, 8000 },
                           { sixteenth, 6000 }, { sixteenthTriplet, 4000 }, { thirtySecond, 3000 },
                           { half, 48000 }, { dottedQuarter, 36000 }, { dottedEighth, 18000 },
                           { dottedSixteenth, 9000 }, { sixtyFourth, 1500 } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE ("rate index " + std::to_string (c.rate));
        auto engine = makeEngine (c.rate);
        const auto t = trace (engine, c.samplesPerStep * 4 + 1);

        ASSERT_EQ (t.stepStarts.size(), 5u);
        for (size_t k = 0; k < t.stepStarts.size(); ++k)
        {
            EXPECT_EQ (t.stepStarts[k], static_cast<int> (k) * c.samplesPerStep);
            EXPECT_EQ (t.steps[k], static_cast<int> (k));
        }
        EXPECT_EQ (t.openings, t.stepStarts);   // STRAIGHT, no swing or humanize: every step opens on its first sample
    }
}

TEST (GateEngineClock, OutOfRangeRateIndexIsClamped)
{
    auto low = makeEngine (-3);
    auto high = makeEngine (17);
    EXPECT_EQ (trace (low, 24001).stepStarts, (std::vector<int> { 0, 24000 }));
    EXPECT_EQ (trace (high, 3001).stepStarts, (std::vector<int> { 0, 1500, 3000 })) << "the last rate, 1/64";
}

// Both limits are exclusive: exactly 1 and exactly 999 BPM also give the 6000-sample step of 120
// BPM. The 60 and 240 BPM cases show that a tempo inside the range is really used, with steps of
// 12000 and 3000 samples.
TEST (GateEngineClock, TempoOutsideOneTo999FallsBackTo120)
{
    struct Case { double bpm; int samplesPerStep; };
    const Case cases[] = { { 0.0, 6000 }, { -40.0, 6000 }, { 1.0, 6000 }, { 999.0, 6000 }, { 1000.0, 6000 },
                           { std::nan (""), 6000 }, { double (INFINITY), 6000 }, { 60.0, 12000 }, { 240.0, 3000 } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE ("bpm " + std::to_string (c.bpm));
        auto engine = makeEngine();
        // Free-running: the stopped clock uses the block's tempo (or 120).
        const auto t = trace (engine, c.samplesPerStep * 2 + 2, false, c.bpm);
        ASSERT_GE (t.stepStarts.size(), 3u);
        EXPECT_EQ (t.stepStarts[0], 0);
        // The stopped clock carries its position from block to block, where rounding can move a
        // boundary by a sample. The trace length of two steps plus two samples keeps the latest
        // start allowed here, 2 * samplesPerStep + 1, in view.
        EXPECT_NEAR (t.stepStarts[1], c.samplesPerStep, 1);
        EXPECT_NEAR (t.stepStarts[2], 2 * c.samplesPerStep, 1);
    }
}

TEST (GateEngineClock, StoppedTransportFreeRunsFromWhereItWas)
{
    auto engine = makeEngine();
    trace (engine, 9000);                   // playing: now in step 1, position 1.5
    // This trace passes host positions that begin at 0 again. If the engine followed them while
    // stopped, step 0 would start on the first sample instead of step 2 after about 3000.
    const auto t = trace (engine, 12001, false);

    // Stopped, the position keeps counting from 1.5 steps: step 2 begins 3000 samples later.
    ASSERT_GE (t.stepStarts.size(), 2u);
    EXPECT_NEAR (t.stepStarts[0], 3000, 1);
    EXPECT_EQ (t.steps[0], 2);
    EXPECT_NEAR (t.stepStarts[1], 9000, 1);
}

TEST (GateEngineClock, PositionJumpsRestartOnlyWhenTheStepChanges)
{
    auto engine = makeEngine();
    float block[512] {};

    // Play step 0 for a while, then the host jumps back to the start of the same step.
    engine.process (block, nullptr, 512, kBpm, 0.0, true);
    // Two blocks of 512 samples stay well inside the 6000-sample step, so the second call, sent
    // back to position 0, finds step 0 again. A restart depends on the step index and not on the
    // position, so the counter has to run on through the jump.
    const auto counterBefore = engine.envelopeCounter;
    std::fill (std::begin (block), std::end (block), 0.0f);
    engine.process (block, nullptr, 512, kBpm, 0.0, true);
    EXPECT_EQ (engine.lastStepIndex, 0);
    EXPECT_EQ (engine.envelopeCounter, counterBefore + 512) << "a jump within the same step must not restart it";

    // A jump to step 9 starts that step on the first sample of the next block.
    engine.process (block, nullptr, 1, kBpm, 9 * 0.25 + 0.1, true);
    EXPECT_EQ (engine.lastStepIndex, 9);
    EXPECT_EQ (engine.envelopeCounter, 1);

    // And backwards, to step 3.
    engine.process (block, nullptr, 1, kBpm, 3 * 0.25, true);
    EXPECT_EQ (engine.lastStepIndex, 3);
    EXPECT_EQ (engine.envelopeCounter, 1);
}

// Position -0.1 is -0.4 steps, which floors to -1, the same value prepare leaves in lastStepIndex.
// No change is seen and nothing opens until the position reaches 0, which is 0.1 * 24000 = 2400
// samples later.
TEST (GateEngineClock, StepMinusOneAfterPrepareStartsNothingUntilStepZero)
{
    auto engine = makeEngine();
    // 1/16 steps are 0.25 quarter notes: start 0.1 before zero, i.e. 2400 samples into step -1.
    const auto t = trace (engine, 2400 + 10, true, kBpm, -0.1);

    ASSERT_EQ (t.stepStarts.size(), 1u);
    EXPECT_EQ (t.steps[0], 0);
    EXPECT_EQ (t.stepStarts[0], 2400);
    EXPECT_EQ (t.openings, (std::vector<int> { 2400 }));
}

TEST (GateEngineClock, AbsurdHostPositionsNeitherCrashNorCorruptTheClock)
{
    auto engine = makeEngine();
    float block[64] {};

    // The finite values matter as much as the infinite ones: 4.0e9 quarter notes are 1.6e10
    // sixteenth steps, more than a 32-bit int can hold, and converting such a double to int is
    // undefined in C++. One engine takes all the values in turn, so whatever state one leaves
    // behind meets the next.
    for (double ppq : { std::nan (""), double (INFINITY), double (-INFINITY), 1.0e300, -1.0e300, 4.0e9 })
    {
        engine.process (block, nullptr, 64, kBpm, ppq, true);
        EXPECT_TRUE (std::isfinite (engine.stepPosition));
        for (auto x : block)
            ASSERT_TRUE (std::isfinite (x));
    }

    // Back to a sane position: the clock locks to it again.
    engine.process (block, nullptr, 1, kBpm, 2.0, true);
    EXPECT_EQ (engine.lastStepIndex, 8);
}

//==============================================================================
TEST (GateEnginePatterns, EachPatternOpensItsSteps)
{
    // The 3-3-2 pattern opens 0, 3 and 6 and repeats every eight steps, while the gallop opens the
    // first, third and fourth of each group of four. Indices 9 and -1 lie outside the enum and are
    // expected to open every step, as STRAIGHT does.
    struct Case { int pattern; std::set<int> open; };
    const Case cases[] = {
        { straight,      { 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15 } },
        { offbeat,       { 1, 3, 5, 7, 9, 11, 13, 15 } },
        { threeThreeTwo, { 0, 3, 6, 8, 11, 14 } },
        { gallop,        { 0, 2, 3, 4, 6, 7, 8, 10, 11, 12, 14, 15 } },
        { 9,             { 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15 } },
        { -1,            { 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15 } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE ("pattern " + std::to_string (c.pattern));
        auto engine = makeEngine (sixteenth, c.pattern);
        const auto t = trace (engine, 16 * 6000);
        EXPECT_EQ (openedSteps (t), c.open);

        for (auto at : t.openings)
            EXPECT_EQ (at % 6000, 0) << "openings start on the step's first sample";
    }
}

TEST (GateEnginePatterns, TheBarAnchorStartsEveryBarOnTheFirstStepInAnyMeter)
{
    // 3-3-2 at 1/8T, 120 BPM: 8000 samples a step. Counted from the song's start the
    // 16-step cycle drifts across 4/4's 12-step bars; from each bar's start it does not.
    struct Case { double barBeats; bool anchored; std::vector<std::set<int>> stepsOfEachBar; };
    const std::set<int> inFourFour { 0, 3, 6, 8, 11 }, inThree { 0, 3, 6, 8 };
    const Case cases[] = {
        { 4.0, false, { inFourFour, { 2, 4, 7, 10 }, inFourFour, { 2, 4, 7, 10 } } },
        { 4.0, true,  { inFourFour, inFourFour, inFourFour, inFourFour } },
        { 3.0, false, { inThree, { 2, 5, 7 }, { 1, 4, 6 }, { 0, 3, 5, 8 } } },
        { 3.0, true,  { inThree, inThree, inThree, inThree } },         // 3/4, and 6/8: both three quarter notes
        { 3.5, true,  { { 0, 3, 6, 8 }, { 0, 3, 6, 8 }, { 0, 3, 6, 8 }, { 0, 3, 6, 8 } } },    // 7/8: 10.5 steps
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE ("bar of " + std::to_string (c.barBeats) + (c.anchored ? ", anchored" : ", from the song"));
        auto engine = makeEngine (eighthTriplet, threeThreeTwo);
        engine.anchorToBar = c.anchored;
        const auto barSamples = static_cast<int> (c.barBeats * 24000.0);
        const auto t = trace (engine, 4 * barSamples, true, kBpm, 0.0, c.barBeats);

        std::vector<std::set<int>> opened (4);
        for (auto at : t.openings)
        {
            const auto inBar = at % barSamples;
            EXPECT_EQ (inBar % 8000, 0) << "an opening starts on its step's first sample";
            opened[static_cast<size_t> (at / barSamples)].insert (inBar / 8000);
        }
        EXPECT_EQ (opened, c.stepsOfEachBar);
    }
}

TEST (GateEnginePatterns, AStepThatWouldRunPastTheBarLineEndsThere)
{
    // 1/16. in 4/4: ten whole steps of 9000 samples, then one of 6000 the bar line cuts.
    // CUSTOM opens that last step as a square gate a whole step long, and not the next
    // bar's first: the gate shuts at the bar line, not 3000 samples after it.
    auto engine = makeEngine (dottedSixteenth, customPattern);
    engine.anchorToBar = true;
    engine.shape = 1.0f;
    engine.length = 1.0f;
    engine.customSteps = StepPattern::full (16);
    engine.customSteps.on.fill (false);
    engine.customSteps.on[10] = true;
    const auto t = trace (engine, 2 * 96000, true, kBpm, 0.0, 4.0);

    ASSERT_GE (t.stepStarts.size(), 12u);
    std::vector<int> firstBar (t.stepStarts.begin(), t.stepStarts.begin() + 12);
    EXPECT_EQ (firstBar, (std::vector<int> { 0, 9000, 18000, 27000, 36000, 45000, 54000, 63000, 72000, 81000, 90000, 96000 }));
    EXPECT_EQ (t.steps[11], 0) << "the next bar begins on the pattern's first step";
    EXPECT_EQ (t.openings, (std::vector<int> { 90000, 186000 }));
    EXPECT_GT (t.output[95000], 0.99f) << "open through the cut step";
    EXPECT_LT (t.output[96480], 0.01f) << "shut 10 ms after the bar line";
}

TEST (GateEnginePatterns, CustomOpensItsStepsAtTheirLevelsOverItsOwnLength)
{
    // Five steps at 1/16: on at 1, on at 0.5, on at 0 (shut), off (shut although its level is 1), on at 0.25.
    auto steps = StepPattern::full (5);
    const float stepLevels[] = { 1.0f, 0.5f, 0.0f, 1.0f, 0.25f };
    std::copy (std::begin (stepLevels), std::end (stepLevels), steps.levels.begin());
    steps.on[3] = false;
    const float opensTo[] = { 1.0f, 0.5f, 0.0f, 0.0f, 0.25f };

    for (auto humanize : { 0.0f, 1.0f })
    {
        SCOPED_TRACE ("humanize " + std::to_string (humanize));
        auto engine = makeEngine (sixteenth, customPattern);
        engine.customSteps = steps;
        engine.humanize = humanize;
        const auto t = trace (engine, 15 * 6000);

        std::vector<int> opened;
        for (size_t k = 0; k < t.openings.size(); ++k)
        {
            const auto step = t.openings[k] / 6000;
            opened.push_back (step);
            const auto level = opensTo[step % 5];
            // Humanize cuts up to 6 dB from the step's own level.
            EXPECT_LE (t.levels[k], level * 1.000001f) << "step " << step;
            EXPECT_GE (t.levels[k], level * (humanize > 0.0f ? 0.5f : 1.0f)) << "step " << step;
        }
        EXPECT_EQ (opened, (std::vector<int> { 0, 1, 4, 5, 6, 9, 10, 11, 14 }));
    }
}

TEST (GateEnginePatterns, NegativeStepsFoldWithAFlooredModulo)
{
    // Start in step -16 (pattern position 0) and play into step -1 (position 15), OFFBEAT.
    auto engine = makeEngine (sixteenth, offbeat);
    engine.lastStepIndex = -100;    // pretend we came from elsewhere so step -16 starts
    // Position -4.0 is step -16, so trace index / 6000 equals the pattern position directly. The
    // C++ remainder of -15 by 16 is -15, while the floored modulo gives 1, which is the entry
    // OFFBEAT opens.
    const auto t = trace (engine, 16 * 6000, true, kBpm, -4.0);

    std::set<int> opened;
    for (auto at : t.openings)
        opened.insert (at / 6000);
    EXPECT_EQ (opened, (std::set<int> { 1, 3, 5, 7, 9, 11, 13, 15 }));
}

TEST (GateEnginePatterns, RandomAlwaysOpensTheFirstStepAndIsRepeatableAfterPrepare)
{
    auto engine = makeEngine (sixteenth, randomPattern);
    // The pattern must already be drawn when prepare returns, before any sample has been
    // processed.
    EXPECT_TRUE (engine.randomSteps[0]);

    const auto first = trace (engine, 64 * 6000);   // four cycles, each redraws at position 0
    engine.prepare (kRate);
    const auto second = trace (engine, 64 * 6000);

    // Exact equality of the float output needs more than the same pattern: prepare also has to
    // reset the generator, the clock and the gate smoother, or the first samples of the second run
    // would differ.
    EXPECT_EQ (first.output, second.output) << "same start after prepare: identical sample for sample";
    EXPECT_EQ (first.openings, second.openings);

    for (int cycle = 0; cycle < 4; ++cycle)
        EXPECT_NE (std::find (first.openings.begin(), first.openings.end(), cycle * 16 * 6000), first.openings.end())
            << "cycle " << cycle << " opens its first step";

    // Roughly 55 % of the other steps open.
    const auto openedOthers = static_cast<double> (first.openings.size()) - 4.0;
    // Four cycles have 4 * 15 = 60 steps besides the first ones, so the bounds allow 19 to 47
    // openings around an expected 33. The generator's seed is fixed, so the count does not vary
    // between runs.
    EXPECT_GT (openedOthers / 60.0, 0.3);
    EXPECT_LT (openedOthers / 60.0, 0.8);
}

TEST (GateEnginePatterns, RandomPatternIsDrawnFromTheSeededGenerator)
{
    GateEngine engine;
    engine.prepare (kRate);

    juce::Random reference (GateEngine::kRandomSeed);
    for (size_t i = 0; i < 16; ++i)
    {
        // The draw has to stand on the left of the ||. With i == 0 first, the short circuit would
        // skip the draw for entry 0 and every later entry would be compared with the wrong number.
        const auto expected = reference.nextFloat() < 0.55f || i == 0;
        EXPECT_EQ (engine.randomSteps[i], expected) << "entry " << i;
    }
}

//==============================================================================
TEST (GateEngineTiming, SwingDelaysOnlyOddSteps)
{
    // Full swing delays an odd step by 1920 of its 6000 samples, or 0.32 of a step, and half swing
    // by 960. The values 3.0 and -1.0 must give the same delays as 1 and 0.
    struct Case { float swing; int oddDelay; };
    const Case cases[] = { { 1.0f, 1920 }, { 0.5f, 960 }, { 0.0f, 0 }, { 3.0f, 1920 }, { -1.0f, 0 } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE ("swing " + std::to_string (c.swing));
        auto engine = makeEngine();
        engine.swing = c.swing;
        const auto t = trace (engine, 8 * 6000);

        // The exact count must hold before the loop indexes the openings. With full swing step 1
        // opens at 6000 + 1920 = 7920, while step 2 stays at 12000.
        ASSERT_EQ (t.openings.size(), 8u);
        for (int step = 0; step < 8; ++step)
            EXPECT_EQ (t.openings[static_cast<size_t> (step)], step * 6000 + (step % 2 == 1 ? c.oddDelay : 0));
    }
}

TEST (GateEngineTiming, HumanizeDelaysUpTo12msAndCutsUpTo6dB)
{
    auto engine = makeEngine();
    engine.humanize = 1.0f;
    const auto t = trace (engine, 200 * 6000);

    // The longest delay, 576 samples, is far below the 6000 of a step, so every opening stays in
    // its own step and entry k belongs to step k.
    ASSERT_EQ (t.openings.size(), 200u);
    int maxDelay = 0;
    float minLevel = 1.0f;

    for (size_t k = 0; k < t.openings.size(); ++k)
    {
        const auto delay = t.openings[k] - static_cast<int> (k) * 6000;
        EXPECT_GE (delay, 0);
        EXPECT_LE (delay, 576);     // 12 ms at 48 kHz
        EXPECT_LE (t.levels[k], 1.0f);
        // A 6 dB cut is a factor of 10^(-6/20) = 10^-0.3, about 0.501. The check after the loop
        // asks for a draw below 10^-0.27, about 0.537 or -5.4 dB, to show that the range is really
        // used.
        EXPECT_GE (t.levels[k], std::pow (10.0f, -0.3f));
        maxDelay = std::max (maxDelay, delay);
        minLevel = std::min (minLevel, t.levels[k]);
    }

    // With 200 draws the extremes come close to the limits.
    EXPECT_GT (maxDelay, 500);
    EXPECT_LT (minLevel, std::pow (10.0f, -0.27f));

    // Repeatable after prepare.
    engine.prepare (kRate);
    EXPECT_EQ (trace (engine, 200 * 6000).openings, t.openings);
}

TEST (GateEngineTiming, HumanizeAboveOneActsAsOne)
{
    auto one = makeEngine();
    one.humanize = 1.0f;
    auto more = makeEngine();
    more.humanize = 7.0f;
    // Both engines start from the same seed, so they make the same draws and their outputs can be
    // compared exactly. A different amount of humanize would show in the delays and the levels.
    EXPECT_EQ (trace (one, 20 * 6000).output, trace (more, 20 * 6000).output);
}

//==============================================================================
TEST (GateEngineEnvelope, SquareShapeHoldsForTheLengthThenCloses)
{
    auto engine = makeEngine();
    engine.shape = 1.0f;
    engine.length = 0.5f;
    const auto t = trace (engine, 6000);

    EXPECT_FLOAT_EQ (engine.openSamples, 3000.0f);
    EXPECT_GT (t.output[2999], 0.999f);          // fully open before the edge
    // The 480 samples are five time constants of the 96-sample smoother, and exp(-5) is about
    // 0.0067, which is just under the bound.
    EXPECT_LT (t.output[3000 + 480], 0.01f);     // 10 ms after it, closed
    // The edges take about 2 ms: one time constant (96 samples) after opening, 1 - 1/e of the way.
    EXPECT_NEAR (t.output[95], 1.0f - std::exp (-1.0f), 0.01f);
}

TEST (GateEngineEnvelope, FullLengthSquareGateStaysOpenAcrossSteps)
{
    auto engine = makeEngine();
    engine.shape = 1.0f;
    engine.length = 1.0f;
    const auto t = trace (engine, 4 * 6000);
    // The first 1000 samples are left out because the gate is still rising: exp(-1000 / 96) is
    // about 0.00003, below the 0.0001 allowed. After that, a single closed sample between two
    // steps would pull the smoother down by about one part in 96 and fail the check.
    const auto lowest = std::min_element (t.output.begin() + 1000, t.output.end());
    EXPECT_GT (*lowest, 0.9999f) << "at sample " << (lowest - t.output.begin());
}

TEST (GateEngineEnvelope, DecayTimeConstantIs35PercentOfTheOpenTimeButAtLeast6ms)
{
    // The open time is length times the 6000-sample step and the decay 0.35 of that, so 3000 gives
    // 1050. With length 0 the open time stops at 192 samples; 0.35 of that would be 67.2, so the
    // 288-sample floor applies.
    struct Case { float length; float open; float decay; };
    const Case cases[] = { { 0.5f, 3000.0f, 1050.0f },      // 62.5 ms open, 21.9 ms decay
                           { 1.0f, 6000.0f, 2100.0f },
                           { 0.0f, 192.0f, 288.0f } };      // 4 ms floor, 6 ms floor

    for (const auto& c : cases)
    {
        SCOPED_TRACE ("length " + std::to_string (c.length));
        auto engine = makeEngine();
        engine.shape = 0.0f;
        engine.length = c.length;
        // The length is assigned after prepare, so the open and decay times have to be worked out
        // while processing. They can be checked only after the step has started.
        const auto t = trace (engine, 5000);
        EXPECT_FLOAT_EQ (engine.openSamples, c.open);
        EXPECT_FLOAT_EQ (engine.decaySamples, c.decay);
    }
}

TEST (GateEngineEnvelope, PercussiveShapeDecaysExponentially)
{
    // Without the 2 ms smoother's lag, the envelope is exp(-n / decay); the
    // smoother (tau 96 samples) trails it, so compare far into the decay.
    auto engine = makeEngine();
    engine.shape = 0.0f;
    engine.length = 1.0f;               // decay 2100 samples
    const auto t = trace (engine, 6000);
    // The two points are 2100 samples apart, exactly one decay constant. By sample 2000 the
    // smoother's own start-up has died away and its lag scales both values by the same factor,
    // which cancels in the ratio.
    const auto ratio = t.output[4100] / t.output[2000];
    EXPECT_NEAR (ratio, std::exp (-2100.0f / 2100.0f), 0.01f);
}

TEST (GateEngineEnvelope, EnvelopeStopsOnceFinished)
{
    auto engine = makeEngine();
    engine.shape = 0.5f;
    engine.length = 0.1f;
    // The trace ends one sample before step 1, which would start a new envelope and set the flag
    // again. At length 0.1 the open time is 600 samples, so step 0 has long finished.
    trace (engine, 5999);
    EXPECT_FALSE (engine.envelopeActive);
}

//==============================================================================
TEST (GateEngineOutput, MixZeroAtUnityGainPassesTheInputExactly)
{
    auto engine = makeEngine();
    engine.mix = 0.0f;
    engine.prepare (kRate);     // mix 0 already in force when playback starts

    // An amplitude of 0.9 keeps the noise below the level where the limiter curve used in the next
    // test starts to bend.
    const auto input = noise (48000, 0.9f);
    auto output = input;
    engine.process (output.data(), nullptr, static_cast<int> (output.size()), kBpm, 0.0, true);
    EXPECT_EQ (output, input);
}

TEST (GateEngineOutput, LimiterBoundsTheProcessedPath)
{
    auto engine = makeEngine();
    engine.shape = 1.0f;
    engine.length = 1.0f;
    engine.gainDb = 12.0f;
    // The second prepare snaps the gain to +12 dB, so it does not have to glide there from the
    // value the engine was first prepared with.
    engine.prepare (kRate);

    std::vector<float> left (48000, 0.5f), right (48000, -0.5f);
    engine.process (left.data(), right.data(), 48000, kBpm, 0.0, true);

    // 0.5 at +12 dB is 1.99 before the limiter.
    const auto expected = 0.9f + 0.6f * std::tanh ((0.5f * std::pow (10.0f, 0.6f) - 0.9f) / 0.6f);
    // The last sample is read because the gate's opening edge has settled by then, and full length
    // keeps it open. The curve gives 0.9 + 0.6 * tanh(1.82), about 1.47. Since tanh stays below 1,
    // it cannot pass 1.5, and the negative input has to mirror it.
    EXPECT_NEAR (left[47999], expected, 1.0e-4f);
    EXPECT_NEAR (right[47999], -expected, 1.0e-4f);
    EXPECT_LT (expected, 1.5f);
}

TEST (GateEngineOutput, GainIsClampedToTheParameterRange)
{
    // Gain is 10^(dB / 20) after clamping to -24 to +12 dB, so -60 gives 10^-1.2 and 30 gives
    // 10^0.6.
    EXPECT_FLOAT_EQ (GateEngine::targetGainForDb (-60.0f), std::pow (10.0f, -1.2f));
    EXPECT_FLOAT_EQ (GateEngine::targetGainForDb (30.0f), std::pow (10.0f, 0.6f));
    EXPECT_FLOAT_EQ (GateEngine::targetGainForDb (-6.0f), std::pow (10.0f, -0.3f));
    EXPECT_FLOAT_EQ (GateEngine::targetGainForDb (0.0f), 1.0f);
}

TEST (GateEngineOutput, RandomSettingsStayFiniteAndWithinTheLimiterBound)
{
    juce::Random r (7);

    for (int run = 0; run < 300; ++run)
    {
        GateEngine engine;
        // The upper end of a JUCE range is exclusive, so this draws -2 to 8 and the next line -2
        // to 7, both beyond the valid indices on either side. The float parameters run from -0.2
        // to 1.2 and the gain from -40 to 20 dB for the same purpose.
        engine.rateIndex = r.nextInt ({ -2, 9 });
        engine.patternIndex = r.nextInt ({ -2, 8 });
        engine.shape = r.nextFloat() * 1.4f - 0.2f;
        engine.length = r.nextFloat() * 1.4f - 0.2f;
        engine.swing = r.nextFloat() * 1.4f - 0.2f;
        engine.humanize = r.nextFloat() * 1.4f - 0.2f;
        engine.mix = r.nextFloat() * 1.4f - 0.2f;
        engine.gainDb = r.nextFloat() * 60.0f - 40.0f;
        engine.prepare (r.nextBool() ? 44100.0 : 96000.0);

        // The seeds run and run + 1000 never meet within 300 runs, so no two buffers share a seed.
        auto left = noise (4096, 1.0f, run);
        auto right = noise (4096, 1.0f, run + 1000);
        const auto bpm = 30.0 + r.nextDouble() * 400.0;

        for (int offset = 0; offset < 4096; offset += 256)
            engine.process (left.data() + offset, right.data() + offset, 256, bpm, offset * bpm / 60.0 / 48000.0, r.nextBool());

        for (size_t i = 0; i < left.size(); ++i)
        {
            ASSERT_TRUE (std::isfinite (left[i]) && std::isfinite (right[i])) << "run " << run;
            // The dry noise stays within 1.0 and the limited path within 0.9 + 0.6 = 1.5, so a
            // blend of the two stays within 1.5 as long as mix is clamped to 0 to 1. An unclamped
            // mix of 1.2 could exceed it.
            ASSERT_LE (std::abs (left[i]), 1.5f) << "run " << run;
            ASSERT_LE (std::abs (right[i]), 1.5f) << "run " << run;
        }
    }
}

TEST (GateEngineOutput, BypassBecomesBitExactDryAfterTheCrossfade)
{
    auto engine = makeEngine();
    engine.shape = 0.3f;
    const auto input = noise (48000, 0.95f);

    auto warmUp = input;
    engine.process (warmUp.data(), nullptr, 4800, kBpm, 0.0, true);

    // The flag changes after prepare and after a warm-up, so bypassSmoothed has to fade from 0 to
    // 1 instead of being snapped.
    engine.bypass = true;
    auto output = input;
    engine.process (output.data(), nullptr, 48000, kBpm, 0.1, true);

    // The 5 ms smoother lands within 0.0001 after ln(10000) * 5 ms, about 46 ms (2211 samples).
    int firstExact = -1;
    // Each mismatch sets firstExact back to -1, so the loop ends with the start of the last
    // unbroken run of equal samples. A chance match during the fade, say at 700 with a mismatch at
    // 701, does not count.
    for (int i = 0; i < 48000; ++i)
        if (! juce::exactlyEqual (output[static_cast<size_t> (i)], input[static_cast<size_t> (i)]))
            firstExact = -1;
        else if (firstExact < 0)
            firstExact = i;

    EXPECT_GT (firstExact, 2000);
    EXPECT_LT (firstExact, 2400);
    // Exact equality requires the smoother to be set to its target once it is close enough. An
    // approach that merely keeps getting closer could stop just short of 1 and leave a trace of
    // the processed signal.
    EXPECT_EQ (engine.bypassSmoothed, 1.0f);
}

TEST (GateEngineOutput, MonoProcessesTheLeftChannelOnly)
{
    auto stereo = makeEngine();
    auto mono = makeEngine();
    auto left = noise (20000, 0.8f);
    // The right channel starts as a copy of the left, so equal results show that both channels get
    // the same gain, and the mono engine confirms that a right channel does not influence the
    // left.
    auto right = left;
    auto single = left;

    stereo.process (left.data(), right.data(), 20000, kBpm, 0.0, true);
    mono.process (single.data(), nullptr, 20000, kBpm, 0.0, true);
    EXPECT_EQ (single, left);
    EXPECT_EQ (right, left);
}

//==============================================================================
namespace
{
    /** Every plain member, to tell whether a call changed anything. */
    auto snapshotOf (const GateEngine& e)
    {
        // The tuple holds copies, so the snapshot stays as it was while the engine moves on. A
        // member added to the engine has to be listed here as well, or a change to it goes
        // unnoticed.
        return std::make_tuple (e.rateIndex, e.shape, e.length, e.swing, e.humanize, e.patternIndex, e.mix, e.gainDb, e.bypass,
                                e.sampleRate, e.stepPosition, e.lastStepIndex, e.triggerCountdown, e.pendingLevel,
                                e.envelopeActive, e.envelopeCounter, e.openSamples, e.decaySamples, e.envelopeLevel,
                                e.gateSmoothed, e.gateCoeff, e.bypassCoeff, e.mixGainCoeff, e.bypassSmoothed,
                                e.mixSmoothed, e.gainSmoothed, e.randomSteps, e.blockEndGate);
    }
}

TEST (GateEngineLifecycle, EmptyBlocksAndMissingChannelsChangeNothing)
{
    auto engine = makeEngine (sixteenth, randomPattern);
    engine.humanize = 0.5f;
    trace (engine, 7000);
    const auto before = snapshotOf (engine);
    float sample = 0.25f;

    // Position 3.0 is step 12, while the engine stands in step 1 after 7000 samples. A call that
    // updated the clock before checking its arguments would therefore show up in the snapshot.
    engine.process (&sample, nullptr, 0, kBpm, 3.0, true);
    engine.process (&sample, nullptr, -5, kBpm, 3.0, true);
    // Without a left channel the call has to return before it touches the right one: sample is a
    // single float, although the count says 64.
    engine.process (nullptr, &sample, 64, kBpm, 3.0, true);

    EXPECT_EQ (snapshotOf (engine), before);
    EXPECT_EQ (sample, 0.25f);
}

TEST (GateEngineLifecycle, PrepareResetsClockEnvelopeAndPatternButSnapsSmoothersToTheParameterBlock)
{
    auto a = makeEngine (sixteenth, randomPattern);
    auto b = makeEngine (sixteenth, randomPattern);
    a.humanize = 1.0f;
    trace (a, 50000);            // a lot happened on a; nothing on b
    a.mix = 0.25f;
    a.gainDb = -6.0f;
    a.bypass = true;

    a.prepare (kRate);
    b.prepare (kRate);

    EXPECT_EQ (a.stepPosition, 0.0);
    EXPECT_EQ (a.lastStepIndex, -1);
    EXPECT_EQ (a.triggerCountdown, -1);
    EXPECT_FALSE (a.envelopeActive);
    EXPECT_EQ (a.gateSmoothed, 0.0f);
    EXPECT_EQ (a.blockEndGate, 0.0f);
    // Engine b has never processed a sample, so the patterns match only if prepare draws from the
    // seed again and does not keep what a ended up with.
    EXPECT_EQ (a.randomSteps, b.randomSteps);

    EXPECT_EQ (a.mixSmoothed, 0.25f);
    EXPECT_FLOAT_EQ (a.gainSmoothed, std::pow (10.0f, -0.3f));
    EXPECT_EQ (a.bypassSmoothed, 1.0f);
}

TEST (GateEngineLifecycle, InvalidSampleRatesBehaveLike44100)
{
    GateEngine reference;
    reference.prepare (44100.0);

    // NaN is listed separately because every ordered comparison with it is false, so a check such
    // as rate <= 0 alone would let it through.
    for (auto rate : { 0.0, -48000.0, std::nan ("") })
    {
        GateEngine engine;
        engine.prepare (rate);
        EXPECT_EQ (engine.sampleRate, 44100.0);
        EXPECT_EQ (engine.gateCoeff, reference.gateCoeff);
        EXPECT_EQ (engine.bypassCoeff, reference.bypassCoeff);
        EXPECT_EQ (engine.mixGainCoeff, reference.mixGainCoeff);
    }
}

TEST (GateEngineLifecycle, CoefficientsMatchTheirTimeConstants)
{
    auto engine = makeEngine();
    // The coefficient 1 - exp(-1 / N) covers about 63 % of a jump in N samples. At 48 kHz, 96, 240
    // and 480 samples are 2 ms for the gate, 5 ms for the bypass and 10 ms for mix and gain.
    EXPECT_FLOAT_EQ (engine.gateCoeff, 1.0f - std::exp (-1.0f / 96.0f));
    EXPECT_FLOAT_EQ (engine.bypassCoeff, 1.0f - std::exp (-1.0f / 240.0f));
    EXPECT_FLOAT_EQ (engine.mixGainCoeff, 1.0f - std::exp (-1.0f / 480.0f));
}

//==============================================================================
// The engine against a direct evaluation of its per-sample formulas.

namespace
{
    struct Settings
    {
        int rate, pattern;
        float shape, length, swing, humanize, mix, gainDb;
        bool bypass;
        bool anchorToBar = false;
        double barBeats = 4.0;
        StepPattern steps = StepPattern::full();
    };

    /** CUSTOM steps for the comparisons: eleven steps, some off, some at 0, levels between. */
    StepPattern unevenSteps()
    {
        auto steps = StepPattern::full (11);
        const float levels[] = { 1.0f, 0.0f, 0.5f, 0.25f, 1.0f, 0.75f, 0.9f, 1.0f, 0.3f, 1.0f, 0.6f };
        for (size_t i = 0; i < std::size (levels); ++i)
            steps.levels[i] = levels[i];
        steps.on[3] = false;
        steps.on[7] = false;
        return steps;
    }

    template <typename Engine>
    void apply (Engine& engine, const Settings& s)
    {
        engine.anchorToBar = s.anchorToBar;
        engine.barLengthBeats = s.barBeats;
        engine.customSteps = s.steps;
        engine.rateIndex = s.rate;
        engine.patternIndex = s.pattern;
        engine.shape = s.shape;
        engine.length = s.length;
        engine.swing = s.swing;
        engine.humanize = s.humanize;
        engine.mix = s.mix;
        engine.gainDb = s.gainDb;
        engine.bypass = s.bypass;
    }

    /**
        Renders stereo noise through the engine and the direct evaluation side by side,
        in blocks of varying size, calling change (block number, settings) before every
        block so a case can move parameters and the transport; returns the largest
        difference between the two outputs.
    */
    template <typename Change>
    float largestDifference (Settings settings, double sampleRate, int numSamples, Change&& change,
                             float amplitude = 0.9f, double startPpq = 0.0)
    {
        juce::ScopedNoDenormals noDenormals;    // as the block driver runs it
        GateEngine engine;
        ReferenceGateEngine reference;
        apply (engine, settings);
        apply (reference, settings);
        engine.prepare (sampleRate);
        reference.prepare (sampleRate);

        auto left = noise (numSamples, amplitude, 1);
        auto right = noise (numSamples, amplitude, 2);
        auto refLeft = left;
        auto refRight = right;

        juce::Random sizes (5);
        double bpm = kBpm, ppq = startPpq;
        bool playing = true;
        float worst = 0.0f;

        for (int start = 0, block = 0; start < numSamples; ++block)
        {
            const auto n = std::min (numSamples - start, sizes.nextInt ({ 1, 1025 }));
            change (block, settings, bpm, playing);
            apply (engine, settings);
            apply (reference, settings);

            // The bar of the block's first sample, as the block driver gives it without a
            // host bar: whole bars from song position 0.
            const auto barStart = std::floor (ppq / settings.barBeats + 1.0e-9) * settings.barBeats;
            engine.barStartPpq = reference.barStartPpq = barStart;

            const auto u = static_cast<size_t> (start);
            engine.process (left.data() + u, right.data() + u, n, bpm, ppq, playing);
            reference.process (refLeft.data() + u, refRight.data() + u, n, bpm, ppq, playing);

            if (playing)
                ppq += n * bpm / (60.0 * sampleRate);

            for (auto i = u; i < u + static_cast<size_t> (n); ++i)
                worst = std::max ({ worst, std::abs (left[i] - refLeft[i]), std::abs (right[i] - refRight[i]) });

            EXPECT_EQ (engine.lastStepIndex, reference.lastStepIndex) << "block " << block;
            EXPECT_EQ (engine.envelopeCounter, reference.envelopeCounter) << "block " << block;
            start += n;
        }
        return worst;
    }

    constexpr float kTolerance = 1.0e-5f;   // -100 dB
}

TEST (GateEngineMatchesTheFormulas, EveryRateAndPatternAcrossShapeSwingHumanizeMixAndGain)
{
    const float shapes[] = { 0.0f, 1.0f, 0.5f, 0.0001f, 0.9999f };
    const float lengths[] = { 0.0f, 1.0f, 0.37f, 0.5f, 0.0001f };
    const float swings[] = { 0.0f, 1.0f, 0.45f };
    const float humanizes[] = { 0.0f, 1.0f, 0.3f, 0.0f };
    const float mixes[] = { 1.0f, 0.0f, 0.6f };
    const float gains[] = { 0.0f, 12.0f, -24.0f, -7.3f };
    int combination = 0;

    // Bars of 4/4, 3/4, 6/8 and 7/8 for the bar anchor.
    const double bars[] = { 4.0, 3.0, 3.0, 3.5 };

    for (auto anchored : { false, true })
    {
        for (int rate = 0; rate < GateEngine::kNumRates; ++rate)
        {
            for (int pattern = 0; pattern < GateEngine::kNumPatterns; ++pattern, ++combination)
            {
                const auto c = static_cast<size_t> (combination);
                const Settings s { rate, pattern, shapes[c % 5], lengths[(c / 5) % 5], swings[c % 3], humanizes[c % 4],
                                   mixes[(c / 3) % 3], gains[c % 4], false, anchored, bars[c % 4], unevenSteps() };
                SCOPED_TRACE ("rate " + std::to_string (rate) + ", pattern " + std::to_string (pattern)
                              + (anchored ? ", bar " + std::to_string (s.barBeats) : ", song"));

                // Long enough for every pattern's cycle several times over at the slowest rate.
                const auto worst = largestDifference (s, c % 2 == 0 ? 48000.0 : 44100.0, 20 * 48000,
                                                      [] (int, Settings&, double&, bool&) {});
                EXPECT_LT (worst, kTolerance);
            }
        }
    }
}

TEST (GateEngineMatchesTheFormulas, WhileParametersBypassAndTheTransportMove)
{
    // Automation between blocks: every smoother glides, the bypass fades both ways,
    // the transport stops and starts and the tempo changes, at three sample rates.
    for (auto sampleRate : { 44100.0, 48000.0, 96000.0 })
    {
        SCOPED_TRACE ("rate " + std::to_string (sampleRate));
        // The generator is created anew with the same seed for each sample rate, so all three
        // renders go through the same sequence of changes.
        juce::Random random (11);

        const auto worst = largestDifference ({ 3, 0, 0.5f, 0.5f, 0.0f, 0.0f, 1.0f, 0.0f, false }, sampleRate, 60 * 48000,
                                              [&] (int block, Settings& s, double& bpm, bool& playing)
        {
            // Something changes only in blocks 39, 79, 119 and so on. Forty blocks average about
            // 20500 samples, far longer than the 10 ms smoothers need, so glides and settled
            // stretches are both compared.
            if (block % 40 != 39)
                return;

            switch (random.nextInt (9))
            {
                case 0:  s.bypass = ! s.bypass; break;
                case 1:  s.mix = random.nextFloat(); break;
                case 2:  s.gainDb = random.nextFloat() * 36.0f - 24.0f; break;
                case 3:  s.shape = random.nextBool() ? 0.0f : random.nextFloat(); break;
                // Half the draws give exactly 0, a value that nextFloat alone would almost never
                // return.
                case 4:  s.length = random.nextFloat(); break;
                case 5:  s.rate = random.nextInt (6); s.pattern = random.nextInt (5); break;
                case 6:  s.swing = random.nextFloat(); s.humanize = random.nextFloat(); break;
                case 7:  playing = ! playing; break;
                default: bpm = 40.0 + random.nextDouble() * 200.0; break;
            }
        }, 1.2f,    // loud enough that the limiter works too
        -2.7);      // from a pre-roll, through position 0
        EXPECT_LT (worst, kTolerance);
        std::cout << "[ figures  ] largest difference at " << sampleRate << " Hz: " << worst << std::endl;
    }
}

TEST (GateEngineMatchesTheFormulas, WhileTheAnchorMeterStepsAndRatesMove)
{
    // Between blocks: the anchor flips, the meter changes, a CUSTOM step is edited or the
    // length changes, the rate moves over all eleven, the transport stops and starts.
    juce::Random random (23);
    Settings start { 9, 5, 0.2f, 0.8f, 0.5f, 0.2f, 1.0f, 0.0f, false, true, 3.0, unevenSteps() };

    const auto worst = largestDifference (start, 48000.0, 60 * 48000, [&] (int block, Settings& s, double& bpm, bool& playing)
    {
        if (block % 30 != 29)
            return;

        switch (random.nextInt (7))
        {
            case 0:  s.anchorToBar = ! s.anchorToBar; break;
            case 1:  s.barBeats = 0.5 * (1 + random.nextInt (14)); break;
            case 2:  s.steps.length = 1 + random.nextInt (StepPattern::kMaxSteps); break;
            case 3:
            {
                const auto i = static_cast<size_t> (random.nextInt (StepPattern::kMaxSteps));
                s.steps.on[i] = ! s.steps.on[i];
                s.steps.levels[i] = random.nextFloat();
                break;
            }
            case 4:  s.rate = random.nextInt (GateEngine::kNumRates); s.pattern = random.nextInt (GateEngine::kNumPatterns); break;
            case 5:  playing = ! playing; break;
            default: bpm = 40.0 + random.nextDouble() * 200.0; break;
        }
    }, 0.9f, -1.3);
    EXPECT_LT (worst, kTolerance);
}

//==============================================================================
TEST (GateEngineNonFinite, ParametersThatAreNotNumbersNeverReachTheSmoothers)
{
    auto engine = makeEngine();
    auto clean = makeEngine();
    float block[512];

    // One block of NaN in every float parameter, then the defaults again.
    for (int b = 0; b < 200; ++b)
    {
        // The default of swing, humanize and gainDb is 0, so this one variable serves them in
        // every block. The other three need their own default outside block 3.
        const auto nan = b == 3 ? std::nanf ("") : 0.0f;
        engine.shape = b == 3 ? nan : 0.5f;
        engine.length = b == 3 ? nan : 0.5f;
        engine.swing = nan;
        engine.humanize = nan;
        engine.mix = b == 3 ? nan : 1.0f;
        engine.gainDb = nan;

        // process works in place and both engines share this buffer, so it has to be refilled
        // before each call.
        std::fill (std::begin (block), std::end (block), 0.5f);
        engine.process (block, nullptr, 512, kBpm, b * 512 * kBpm / (60.0 * kRate), true);

        for (auto x : block)
            ASSERT_TRUE (std::isfinite (x)) << "block " << b;
        // A NaN that enters a recursive smoother stays there, since each new value is computed
        // from the last. The state is therefore checked in every block as well as the output.
        ASSERT_TRUE (std::isfinite (engine.mixSmoothed) && std::isfinite (engine.gainSmoothed)
                     && std::isfinite (engine.gateSmoothed) && std::isfinite (engine.blockEndGate));

        std::fill (std::begin (block), std::end (block), 0.5f);
        clean.process (block, nullptr, 512, kBpm, b * 512 * kBpm / (60.0 * kRate), true);
    }

    // Long after the bad block, the engine plays like one that never saw it. (A float
    // smoother stops short of its target where a step rounds away: within 3e-5 here.)
    EXPECT_NEAR (engine.mixSmoothed, clean.mixSmoothed, 1.0e-4f);
    EXPECT_NEAR (engine.gainSmoothed, clean.gainSmoothed, 1.0e-4f);
    EXPECT_NEAR (engine.gateSmoothed, clean.gateSmoothed, 1.0e-6f);

    // Infinite values in the parameter block are clamped, also when prepare snaps to them.
    engine.mix = INFINITY;
    engine.gainDb = INFINITY;
    engine.prepare (kRate);
    EXPECT_EQ (engine.mixSmoothed, 1.0f);
    EXPECT_FLOAT_EQ (engine.gainSmoothed, std::pow (10.0f, 0.6f));
    // An infinite rate is greater than 0, so it needs a check of its own to end up at the 44100
    // fallback.
    engine.prepare (INFINITY);
    EXPECT_EQ (engine.sampleRate, 44100.0);
}

TEST (GateEngineNonFinite, AnInputSampleThatIsNotANumberSpoilsOnlyItsOwnOutput)
{
    for (auto bad : { std::nanf (""), INFINITY, -INFINITY })
    {
        for (bool bypassed : { false, true })
        {
            SCOPED_TRACE (std::to_string (bad) + (bypassed ? " bypassed" : ""));
            auto engine = makeEngine();
            auto clean = makeEngine();
            // Bypass is set after prepare, so the block begins with the fade, which takes about
            // 2211 samples. The bad left sample at 1000 falls inside it and the right one at 5000
            // in the dry part that follows.
            engine.bypass = clean.bypass = bypassed;
            engine.gainDb = clean.gainDb = 6.0f;

            auto left = noise (24000, 0.8f), right = noise (24000, 0.8f, 43);
            auto cleanLeft = left, cleanRight = right;
            left[1000] = bad;
            right[5000] = bad;

            engine.process (left.data(), right.data(), 24000, kBpm, 0.0, true);
            clean.process (cleanLeft.data(), cleanRight.data(), 24000, kBpm, 0.0, true);

            for (size_t i = 0; i < 24000; ++i)
            {
                // Only the bad index of each channel is left out. All later samples must match
                // exactly, so the input may not feed any state that lasts from sample to sample,
                // and the different positions reveal a leak into the other channel.
                if (i != 1000)
                {
                    ASSERT_EQ (left[i], cleanLeft[i]) << i;
                }
                if (i != 5000)
                {
                    ASSERT_EQ (right[i], cleanRight[i]) << i;
                }
            }
        }
    }
}
