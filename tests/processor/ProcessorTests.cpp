// TeskAudioProcessor in-process: identity, buses, parameters, the block
// driver and the snapshot queries.

#include <common/ParameterHelpers.h>
#include <common/TestPlayHead.h>
#include <processor/TeskAudioProcessor.h>

#include <gtest/gtest.h>

#include <cmath>
#include <set>

namespace
{
    using Layout = juce::AudioProcessor::BusesLayout;

    // Each side gets exactly one bus, so a disabled set still yields a layout with a bus entry.
    // That differs from the layout without buses that the layout test builds by hand.
    Layout layoutOf (const juce::AudioChannelSet& in, const juce::AudioChannelSet& out)
    {
        Layout layout;
        layout.inputBuses.add (in);
        layout.outputBuses.add (out);
        return layout;
    }

    // The ID has to exist. EXPECT is used because gtest's ASSERT macros return void and cannot
    // stand in a function with a return value, so a wrong ID is reported here but the reference is
    // still formed.
    juce::RangedAudioParameter& param (TeskAudioProcessor& p, const char* id)
    {
        auto* parameter = p.apvts.getParameter (id);
        EXPECT_NE (parameter, nullptr) << id;
        return *parameter;
    }

    juce::AudioBuffer<float> constantBuffer (int channels, int samples, float value)
    {
        juce::AudioBuffer<float> buffer (channels, samples);
        for (int ch = 0; ch < channels; ++ch)
            juce::FloatVectorOperations::fill (buffer.getWritePointer (ch), value, samples);
        return buffer;
    }

    /** Renders a constant 0.5 through the processor, block by block, and returns the left channel. */
    std::vector<float> render (TeskAudioProcessor& p, int numSamples, int blockSize = 480)
    {
        // Play heads are not moved here: with one attached, each block of a render sees the same
        // host position. Tests that need a running host clock drive processBlock themselves.
        std::vector<float> out;
        juce::MidiBuffer midi;
        for (int start = 0; start < numSamples; start += blockSize)
        {
            // A fresh buffer is needed for each block because processBlock overwrites it in place.
            // The last block is cut to what remains: 20000 samples at 480 make 41 full blocks and
            // one of 320.
            auto buffer = constantBuffer (2, std::min (blockSize, numSamples - start), 0.5f);
            p.processBlock (buffer, midi);
            out.insert (out.end(), buffer.getReadPointer (0), buffer.getReadPointer (0) + buffer.getNumSamples());
        }
        return out;
    }

    /** The same input through a bare engine, at the tempo and position the driver should pass on. */
    std::vector<float> renderEngine (double bpm, bool playing, int numSamples, int blockSize = 480)
    {
        juce::ScopedNoDenormals noDenormals;    // as the block driver does
        // The engine runs on its own default settings. The exact comparisons with render hold only
        // while these agree with the defaults of the processor's parameters.
        GateEngine engine;
        engine.prepare (48000.0);
        std::vector<float> out;
        for (int start = 0; start < numSamples; start += blockSize)
        {
            // Blocks are split just as in render, short last block included, so that anything the
            // engine does per block falls on the same samples in both.
            std::vector<float> left (static_cast<size_t> (std::min (blockSize, numSamples - start)), 0.5f);
            // The copy must be taken before process, which writes its result into left.
            auto right = left;
            // The position stays 0.0 for each block, matching a host that reports no position or
            // one that stands still at 0.
            engine.process (left.data(), right.data(), static_cast<int> (left.size()), bpm, 0.0, playing);
            out.insert (out.end(), left.begin(), left.end());
        }
        return out;
    }
}

//==============================================================================
TEST (TeskProcessorIdentity, ReportsItsNameTailAndNoMidi)
{
    TeskAudioProcessor p;
    EXPECT_EQ (p.getName(), "Tesk");
    // Exact equality is fine here, as 0.25 has an exact binary representation.
    EXPECT_EQ (p.getTailLengthSeconds(), 0.25);
    EXPECT_FALSE (p.acceptsMidi());
    EXPECT_FALSE (p.producesMidi());
    EXPECT_FALSE (p.isMidiEffect());
    EXPECT_TRUE (p.hasEditor());
    EXPECT_EQ (p.getNumPrograms(), 1);
    EXPECT_EQ (p.getCurrentProgram(), 0);
    EXPECT_EQ (p.getProgramName (0), "");
    EXPECT_FALSE (p.supportsDoublePrecisionProcessing());

    // These are ASSERTs because the lines below dereference bus 0 of each direction.
    ASSERT_EQ (p.getBusCount (true), 1);
    ASSERT_EQ (p.getBusCount (false), 1);
    EXPECT_EQ (p.getBus (true, 0)->getName(), "Input");
    EXPECT_EQ (p.getBus (false, 0)->getName(), "Output");
    EXPECT_EQ (p.getTotalNumInputChannels(), 2);
    EXPECT_EQ (p.getTotalNumOutputChannels(), 2);
}

TEST (TeskProcessorIdentity, AcceptsOnlyEqualMonoOrStereoLayouts)
{
    TeskAudioProcessor p;
    using Set = juce::AudioChannelSet;

    // Each row is asked of the same processor. checkBusesLayoutSupported is a query, so the rows
    // do not depend on their order.
    struct Case { Set in, out; bool supported; };
    const Case cases[] = {
        { Set::stereo(), Set::stereo(), true },
        { Set::mono(), Set::mono(), true },
        { Set::mono(), Set::stereo(), false },
        { Set::stereo(), Set::mono(), false },
        { Set::disabled(), Set::stereo(), false },
        { Set::stereo(), Set::disabled(), false },
        { Set::create5point1(), Set::create5point1(), false },
        { Set::createLCR(), Set::createLCR(), false },
    };

    for (const auto& c : cases)
        EXPECT_EQ (p.checkBusesLayoutSupported (layoutOf (c.in, c.out)), c.supported)
            << c.in.getDescription() << " -> " << c.out.getDescription();

    // With no buses at all there is no main bus to look up, a different case from a disabled bus
    // and one that must also be refused.
    Layout noBuses;
    EXPECT_FALSE (p.checkBusesLayoutSupported (noBuses));
}

//==============================================================================
TEST (TeskProcessorParameters, TheNineParametersThenTheLaterOnesInHostOrderWithTheirDefaults)
{
    TeskAudioProcessor p;
    const auto& params = p.getParameters();
    // A wrong count has to stop the test here, since the loop below indexes the list up to 11.
    ASSERT_EQ (params.size(), 12);

    // JUCE reports float parameters as continuous to hosts, whatever their interval.
    const auto continuous = juce::AudioProcessor::getDefaultNumParameterSteps();

    // The raw value is in the parameter's own units, not normalised: a choice holds its index, so
    // rate 1.0 reads "1/8", the second entry, and a switch holds 0 or 1.
    struct Expected { const char* id; const char* name; float raw; const char* text; int steps; };
    const Expected expected[] = {
        { "rate", "Rate", 1.0f, "1/8", 6 },
        { "shape", "Shape", 0.5f, "0.5000", continuous },
        { "length", "Length", 0.5f, "0.5000", continuous },
        { "swing", "Swing", 0.0f, "0.0000", continuous },
        { "humanize", "Humanize", 0.0f, "0.0000", continuous },
        { "pattern", "Pattern", 0.0f, "STRAIGHT", 5 },
        { "mix", "Mix", 1.0f, "1.0000", continuous },
        { "gain", "Output", 0.0f, "0.0", continuous },
        { "bypass", "Bypass", 0.0f, "Off", 2 },
        { "anchor", "Anchor", 0.0f, "SONG", 2 },
        { "rateExtra", "Rate Extra", 0.0f, "OFF", 6 },
        { "custom", "Custom Pattern", 0.0f, "Off", 2 },
    };

    for (int i = 0; i < 12; ++i)
    {
        const auto& e = expected[i];
        // Reading by index checks the order hosts see. Moving a parameter or inserting one before
        // the end fails here even if its ID and defaults are unchanged.
        auto* parameter = dynamic_cast<juce::RangedAudioParameter*> (params[i]);
        ASSERT_NE (parameter, nullptr);
        EXPECT_EQ (parameter->getParameterID(), e.id);
        EXPECT_EQ (parameter->getName (64), e.name);
        // JUCE uses the version hint when ordering parameters for Audio Units, so changing it can
        // disturb the order that existing sessions rely on.
        EXPECT_EQ (parameter->getVersionHint(), 1);
        EXPECT_EQ (parameter->getLabel(), "");
        EXPECT_TRUE (parameter->isAutomatable());
        EXPECT_FALSE (parameter->isMetaParameter());
        EXPECT_FLOAT_EQ (p.apvts.getRawParameterValue (e.id)->load(), e.raw) << e.id;
        EXPECT_EQ (parameter->getCurrentValueAsText(), e.text) << e.id;
        EXPECT_EQ (parameter->getNumSteps(), e.steps) << e.id;
    }

    // The host's bypass control and the "bypass" parameter must be the same object, otherwise the
    // two could disagree.
    EXPECT_EQ (p.getBypassParameter(), p.apvts.getParameter ("bypass"));
}

TEST (TeskProcessorParameters, RangesChoicesAndSnapping)
{
    TeskAudioProcessor p;

    // setValueNotifyingHost takes a normalised value from 0 to 1. Halfway along a linear range
    // from -24 to 12 is -24 + 0.5 * 36 = -6 dB.
    param (p, "gain").setValueNotifyingHost (0.5f);
    EXPECT_FLOAT_EQ (p.apvts.getRawParameterValue ("gain")->load(), -6.0f);
    EXPECT_EQ (param (p, "gain").getCurrentValueAsText(), "-6.0");

    // The value is snapped to four decimals: 0.123456 becomes 0.1235. The tolerance is far smaller
    // than one such step, so an unsnapped value would fail.
    param (p, "shape").setValueNotifyingHost (0.123456f);
    EXPECT_NEAR (p.apvts.getRawParameterValue ("shape")->load(), 0.1235f, 1.0e-6f);

    // A normalised 1.0 selects the last choice, here index 5 of 0 to 5.
    param (p, "rate").setValueNotifyingHost (1.0f);
    EXPECT_EQ (param (p, "rate").getCurrentValueAsText(), "1/32");
    param (p, "pattern").setValueNotifyingHost (1.0f);
    EXPECT_EQ (param (p, "pattern").getCurrentValueAsText(), "RANDOM");

    // The raw value is an index into this list, so reordering or inserting an entry would change
    // what a stored index means.
    const juce::StringArray rates { "1/4", "1/8", "1/8T", "1/16", "1/16T", "1/32" };
    EXPECT_EQ (dynamic_cast<juce::AudioParameterChoice&> (param (p, "rate")).choices, rates);
    const juce::StringArray patterns { "STRAIGHT", "OFFBEAT", "3-3-2", "GALLOP", "RANDOM" };
    EXPECT_EQ (dynamic_cast<juce::AudioParameterChoice&> (param (p, "pattern")).choices, patterns);

    // A skew of 1 makes the range linear, which the halfway value of -6 dB above depends on.
    const auto& gainRange = param (p, "gain").getNormalisableRange();
    EXPECT_EQ (gainRange.start, -24.0f);
    EXPECT_EQ (gainRange.end, 12.0f);
    EXPECT_FLOAT_EQ (gainRange.interval, 0.1f);
    EXPECT_EQ (gainRange.skew, 1.0f);
}

//==============================================================================
TEST (TeskProcessorDriver, FreshInstancePreparedAt48kStartsWithUnitySmoothers)
{
    TeskAudioProcessor p;
    p.prepareToPlay (48000.0, 512);
    const auto& e = p.getEngine();
    EXPECT_EQ (e.sampleRate, 48000.0);
    // The smoothers stand at their targets after prepare: mix 1.0 as its default, and gain 1.0 as
    // the linear form of 0 dB. Starting elsewhere would make the first block fade.
    EXPECT_EQ (e.mixSmoothed, 1.0f);
    EXPECT_EQ (e.gainSmoothed, 1.0f);
    EXPECT_EQ (e.bypassSmoothed, 0.0f);
}

TEST (TeskProcessorDriver, SampleRateZeroPreparesLike44100)
{
    TeskAudioProcessor zero, reference;
    // A rate of 0 is replaced rather than used, so that coefficients and step lengths derived from
    // it stay finite.
    zero.prepareToPlay (0.0, 512);
    reference.prepareToPlay (44100.0, 512);
    EXPECT_EQ (zero.getEngine().sampleRate, 44100.0);
    EXPECT_EQ (zero.getEngine().gateCoeff, reference.getEngine().gateCoeff);
    // At 120 BPM and 44.1 kHz a 1/8 step is 11025 samples, so 20000 samples cross a step boundary
    // and would reveal a difference in timing as well as in the gate's smoothing.
    EXPECT_EQ (render (zero, 20000), render (reference, 20000));
}

TEST (TeskProcessorDriver, WithoutPlayHeadOrTempoItGatesAt120FromZero)
{
    // Two references are needed because the playing flag is passed to the engine, which may run on
    // by itself when stopped but follows the given position when playing. 30000 samples cover two
    // and a half 1/8 steps at 48 kHz.
    const auto expectedFree = renderEngine (120.0, false, 30000);
    const auto expectedPlaying = renderEngine (120.0, true, 30000);

    {
        TeskAudioProcessor p;
        p.prepareToPlay (48000.0, 480);
        EXPECT_EQ (render (p, 30000), expectedFree) << "no play head";
    }
    {
        TestPlayHead head;
        // A play head that returns no position has to behave like no play head at all: 120 BPM and
        // not playing.
        head.hasPosition = false;
        TeskAudioProcessor p;
        p.setPlayHead (&head);
        p.prepareToPlay (48000.0, 480);
        EXPECT_EQ (render (p, 30000), expectedFree) << "play head without a position";
    }
    {
        // A playing host at position 0 every block with tempo 0: 120 BPM, locked to 0.
        TestPlayHead head;
        head.bpm = 0.0;
        TeskAudioProcessor p;
        p.setPlayHead (&head);
        p.prepareToPlay (48000.0, 480);
        EXPECT_EQ (render (p, 30000), expectedPlaying) << "tempo 0";
        head.bpm = {};
        // Preparing again restarts the engine from its initial state. Without that the second
        // render would go on from the first and could not equal a reference made by a fresh
        // engine.
        p.prepareToPlay (48000.0, 480);
        EXPECT_EQ (render (p, 30000), expectedPlaying) << "no tempo";
    }
}

TEST (TeskProcessorDriver, KnowsTheHostsBarOrCountsItsMetersBarsFromZero)
{
    using Sig = juce::AudioPlayHead::TimeSignature;
    // The first three values are what the host reports, the rest what the driver must make of it.
    // An empty Optional means the host does not supply that value.
    struct Case
    {
        const char* name;
        double ppq;
        juce::Optional<double> barStart;
        juce::Optional<Sig> signature;
        double startPpq;
        int numerator, denominator;
        bool fromHost;
    };

    // A host's bar start is taken if the position lies within one bar after it. Otherwise the bar
    // is counted from 0, its length being numerator * 4 / denominator quarters. In 6/8 that is 3,
    // so position 9.5 falls in the bar at 9. Rounding goes downwards, not towards zero: -0.5 in
    // 4/4 belongs to the bar at -4.
    const Case cases[] = {
        { "no bar: 4/4 from 0", 9.5, {}, {}, 8.0, 4, 4, false },
        { "a time signature alone: its bars from 0", 9.5, {}, Sig { 6, 8 }, 9.0, 6, 8, false },
        { "6/8 bar from the host", 10.0, 9.0, Sig { 6, 8 }, 9.0, 6, 8, true },
        { "7/8 after a 4/4 bar", 5.0, 4.0, Sig { 7, 8 }, 4.0, 7, 8, true },
        { "bar start without a signature", 6.0, 5.0, {}, 5.0, 4, 4, true },
        { "a bar start after the position is worked out", 9.5, 12.0, Sig { 4, 4 }, 8.0, 4, 4, false },
        { "a bar start more than a bar back is worked out", 9.5, 0.0, Sig { 3, 4 }, 9.0, 3, 4, false },
        { "Ardour's VST3 in 6/8: bar number times 4, ahead", 7.0, 12.0, Sig { 6, 8 }, 6.0, 6, 8, false },
        { "before 0", -0.5, {}, {}, -4.0, 4, 4, false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        TestPlayHead head;
        head.ppq = c.ppq;
        head.barStart = c.barStart;
        head.timeSignature = c.signature;
        TeskAudioProcessor p;
        p.setPlayHead (&head);
        p.prepareToPlay (48000.0, 480);
        // This is exactly one block, so the bar read below belongs to the position set in this
        // row.
        render (p, 480);
        const auto& bar = p.getHostBar();
        EXPECT_DOUBLE_EQ (bar.startPpq, c.startPpq);
        EXPECT_EQ (bar.numerator, c.numerator);
        EXPECT_EQ (bar.denominator, c.denominator);
        EXPECT_EQ (bar.fromHost, c.fromHost);
    }

    // No play head at all: 4/4 from 0 at the free-running position 0.
    TeskAudioProcessor p;
    p.prepareToPlay (48000.0, 480);
    render (p, 480);
    EXPECT_DOUBLE_EQ (p.getHostBar().startPpq, 0.0);
    EXPECT_FALSE (p.getHostBar().fromHost);
}

TEST (TeskProcessorDriver, ReadsParametersOncePerBlockIntoTheEngine)
{
    TeskAudioProcessor p;
    p.prepareToPlay (48000.0, 64);
    // The raw values are in parameter units: choice indexes for rate and pattern, decibels for
    // gain. Each differs from its default, so a value that was not passed on shows up.
    setRaw (p, "rate", 4.0f);
    setRaw (p, "pattern", 3.0f);
    setRaw (p, "shape", 0.25f);
    setRaw (p, "mix", 0.75f);
    setRaw (p, "gain", -3.5f);
    setRaw (p, "bypass", 1.0f);
    // A length equal to the block size gives a single processBlock call, which must be enough to
    // carry the values over.
    render (p, 64, 64);

    const auto& e = p.getEngine();
    EXPECT_EQ (e.rateIndex, 4);
    EXPECT_EQ (e.patternIndex, 3);
    EXPECT_FLOAT_EQ (e.shape, 0.25f);
    // This is the target value; the smoothed one may still be on its way to it after so short a
    // block.
    EXPECT_FLOAT_EQ (e.mix, 0.75f);
    EXPECT_FLOAT_EQ (e.gainDb, -3.5f);
    EXPECT_TRUE (e.bypass);
}

TEST (TeskProcessorDriver, EmptyBlocksLeaveEverythingAsItWas)
{
    TeskAudioProcessor p;
    p.prepareToPlay (48000.0, 512);
    // 3000 samples end a quarter of the way into the first 1/8 step, which is 12000 samples long,
    // so there is some running state to preserve.
    render (p, 3000);
    const auto level = p.liveGateLevel.load();
    const auto position = p.getEngine().stepPosition;
    const auto counter = p.getEngine().envelopeCounter;
    // With a level of 0 the comparison below could pass even if an empty block had cleared it.
    ASSERT_GT (level, 0.0f);

    juce::MidiBuffer midi;
    // A buffer can be empty in two ways: channels without samples, and samples without channels.
    // Both must return before the clock or the published level changes.
    juce::AudioBuffer<float> empty (2, 0);
    p.processBlock (empty, midi);
    juce::AudioBuffer<float> noChannels (0, 256);
    p.processBlock (noChannels, midi);

    EXPECT_EQ (p.liveGateLevel.load(), level);
    EXPECT_EQ (p.getEngine().stepPosition, position);
    EXPECT_EQ (p.getEngine().envelopeCounter, counter);
}

TEST (TeskProcessorDriver, LiveGateLevelIsPublishedPerBlockAndSurvivesPrepare)
{
    TeskAudioProcessor p;
    // Zero is the level before a block has been rendered.
    EXPECT_EQ (p.liveGateLevel.load(), 0.0f);
    p.prepareToPlay (48000.0, 512);
    render (p, 512, 512);
    const auto level = p.liveGateLevel.load();
    // The published value is the gate at the end of the block, not a peak or an average.
    EXPECT_EQ (level, p.getEngine().blockEndGate);
    EXPECT_GT (level, 0.9f);

    p.prepareToPlay (48000.0, 512);
    // Prepare resets the engine but leaves the published level alone; it keeps the old value until
    // the next block replaces it.
    EXPECT_EQ (p.liveGateLevel.load(), level);
}

TEST (TeskProcessorDriver, MonoBufferIsProcessedAsOneChannel)
{
    TeskAudioProcessor p;
    // The layout has to be set before prepareToPlay, while the processor is not yet in use. ASSERT
    // stops the test if mono is refused, as the one-channel buffer would not fit a stereo layout.
    ASSERT_TRUE (p.setBusesLayout (layoutOf (juce::AudioChannelSet::mono(), juce::AudioChannelSet::mono())));
    p.prepareToPlay (48000.0, 256);
    auto buffer = constantBuffer (1, 256, 0.5f);
    juce::MidiBuffer midi;
    p.processBlock (buffer, midi);
    // A changed last sample shows that the single channel went through the gate instead of being
    // passed over.
    EXPECT_NE (buffer.getSample (0, 255), 0.5f);
    EXPECT_TRUE (std::isfinite (buffer.getSample (0, 255)));
}

//==============================================================================
TEST (TeskProcessorSnapshot, MatchesUntilAPresetParameterMovesAndIgnoresBypass)
{
    TeskAudioProcessor p;
    // Construction already leaves a snapshot of the defaults, so no capture call is needed first.
    EXPECT_TRUE (p.matchesPresetSnapshot());

    setRaw (p, "bypass", 1.0f);
    EXPECT_TRUE (p.matchesPresetSnapshot()) << "bypass never marks a preset as changed";

    // A move of 0.0003 is enough to count as a change, so any tolerance in the comparison has to
    // be smaller than that.
    setRaw (p, "shape", 0.5003f);
    EXPECT_FALSE (p.matchesPresetSnapshot());

    // The match is worked out from current values, not from a flag set on the first change, so
    // moving back restores it.
    setRaw (p, "shape", 0.5f);
    EXPECT_TRUE (p.matchesPresetSnapshot());
    setRaw (p, "pattern", 2.0f);
    EXPECT_FALSE (p.matchesPresetSnapshot());
}

TEST (TeskProcessorSnapshot, SnapshotValuesSurviveLaterParameterMoves)
{
    TeskAudioProcessor p;
    setRaw (p, "gain", -6.0f);
    p.capturePresetSnapshot();
    setRaw (p, "gain", 3.0f);

    EXPECT_FLOAT_EQ (p.getPresetSnapshotValue ("gain"), -6.0f);
    EXPECT_FALSE (p.matchesPresetSnapshot());
    // Twelve parameters less bypass. A new preset parameter raises this number.
    EXPECT_EQ (p.presetSnapshot.size(), 11u);
    EXPECT_EQ (p.presetSnapshot.count ("bypass"), 0u);

    setRaw (p, "bypass", 1.0f);
    EXPECT_EQ (p.getPresetSnapshotValue ("bypass"), 1.0f) << "not in the snapshot: the current raw value";
    // An unknown ID yields 0 instead of failing.
    EXPECT_EQ (p.getPresetSnapshotValue ("nonsense"), 0.0f);
}

TEST (TeskProcessorSnapshot, AMissingSnapshotEntryNeverMatches)
{
    TeskAudioProcessor p;
    // Every other value still equals its entry, so the result can only come from the missing key
    // being treated as a difference.
    p.presetSnapshot.erase ("humanize");
    EXPECT_FALSE (p.matchesPresetSnapshot());
}

//==============================================================================
// The bar anchor through the block driver, and the processor as the step view's StepSource.

TEST (TeskProcessorDriver, TheBarAnchorFollowsTheHostsBarsInEveryMeter)
{
    // 3-3-2 at 1/8T (8000 samples a step at 120 BPM), square openings half a step long:
    // a step opened when the output stands at the input 2000 samples into it.
    struct Case { int numerator, denominator; std::set<int> opened; };
    // The opened steps repeat every eight: 0, 3, 6, then 8, 11, 14. At three steps a quarter a 4/4
    // bar has 12 steps and cuts this off after 11; 3/4 and 6/8 have 9 and stop after 8.
    const Case cases[] = { { 4, 4, { 0, 3, 6, 8, 11 } }, { 3, 4, { 0, 3, 6, 8 } }, { 6, 8, { 0, 3, 6, 8 } } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (std::to_string (c.numerator) + "/" + std::to_string (c.denominator));
        const auto barBeats = c.numerator * 4.0 / c.denominator;
        const auto stepsPerBar = static_cast<int> (barBeats * 3.0);
        TeskAudioProcessor p;
        TestPlayHead head;
        head.timeSignature = juce::AudioPlayHead::TimeSignature { c.numerator, c.denominator };
        p.setPlayHead (&head);
        // These are choice indexes: rate 2 is 1/8T and pattern 2 is 3-3-2. Anchor 1 is the setting
        // other than the default, SONG. Length stays at its default of 0.5.
        setRaw (p, "rate", 2.0f);
        setRaw (p, "pattern", 2.0f);
        setRaw (p, "shape", 1.0f);
        setRaw (p, "anchor", 1.0f);
        p.prepareToPlay (48000.0, 160);

        std::vector<float> out;
        juce::MidiBuffer midi;
        // 160 divides the 8000 samples of a step, so step and bar edges coincide with block starts
        // and the host's bar never changes inside a block.
        for (int start = 0; start < 4 * stepsPerBar * 8000; start += 160)
        {
            const auto ppq = start / 24000.0;
            head.ppq = ppq;
            // The small offset keeps rounding from putting the first block of a bar into the bar
            // before: a quotient of 1.9999999999 must give bar 2, not 1.
            head.barStart = std::floor (ppq / barBeats + 1.0e-9) * barBeats;
            auto buffer = constantBuffer (2, 160, 0.5f);
            p.processBlock (buffer, midi);
            out.insert (out.end(), buffer.getReadPointer (0), buffer.getReadPointer (0) + 160);
        }

        for (int bar = 0; bar < 4; ++bar)
        {
            // Each bar must show the same set. If the pattern ran on instead of restarting, step
            // 14 of the run would open as step 2 of the second 4/4 bar.
            std::set<int> opened;
            for (int step = 0; step < stepsPerBar; ++step)
                if (out[static_cast<size_t> ((bar * stepsPerBar + step) * 8000 + 2000)] > 0.4f)
                    opened.insert (step);
            EXPECT_EQ (opened, c.opened) << "bar " << bar + 1;
        }
    }
}

TEST (TeskProcessorSteps, ShownStepsAreThoseOfThePatternThatPlays)
{
    TeskAudioProcessor p;
    const auto onSteps = [&]
    {
        std::set<int> on;
        const auto steps = p.getShownSteps();
        for (int i = 0; i < steps.length; ++i)
            if (steps.on[static_cast<size_t> (i)])
                on.insert (i);
        return on;
    };

    EXPECT_EQ (p.getShownSteps(), StepPattern::full()) << "STRAIGHT: sixteen steps at level 1";
    setRaw (p, "pattern", 2.0f);
    EXPECT_EQ (onSteps(), (std::set<int> { 0, 3, 6, 8, 11, 14 }));
    EXPECT_EQ (p.getShownSteps().levels, StepPattern::full().levels) << "a shut step keeps level 1, to restore";

    // RANDOM: the draw the audio thread plays, as it publishes it.
    setRaw (p, "pattern", 4.0f);
    p.prepareToPlay (48000.0, 480);
    // The draw comes from the audio side, so a block has to run before the shown steps can be
    // compared with the engine's.
    render (p, 480);
    std::set<int> drawn;
    for (int i = 0; i < 16; ++i)
        if (p.getEngine().randomSteps[static_cast<size_t> (i)])
            drawn.insert (i);
    EXPECT_EQ (onSteps(), drawn);

    // Editing chooses CUSTOM as one gesture; the named pattern stays for "Reset".
    struct Gestures final : juce::AudioProcessorParameter::Listener
    {
        // Both ends are counted, as a gesture begun but not ended would leave a host believing the
        // control is still held.
        int begins = 0, ends = 0;
        void parameterValueChanged (int, float) override {}
        void parameterGestureChanged (int, bool starting) override { (starting ? begins : ends)++; }
    } gestures;
    param (p, "custom").addListener (&gestures);

    // This pattern is out of range on purpose: 40 steps where 32 is the limit, a level that is not
    // a number and one above 1. They come back as 32, 0 and 1.
    auto steps = StepPattern::full (40);
    steps.levels[2] = std::nanf ("");
    steps.levels[3] = 7.0f;
    steps.on[1] = false;
    p.setCustomSteps (steps);
    // The second, identical call arrives when CUSTOM is already chosen, so it must not produce
    // another gesture; both counts stay at 1.
    p.setCustomSteps (steps);
    EXPECT_TRUE (p.isCustomChosen());
    // Choosing CUSTOM leaves the pattern parameter at index 4, RANDOM, because the choice is held
    // by a separate switch.
    EXPECT_EQ (p.getNamedPatternIndex(), 4);
    EXPECT_EQ (gestures.begins, 1);
    EXPECT_EQ (gestures.ends, 1);
    EXPECT_EQ (p.getShownSteps(), steps.sanitized());
    EXPECT_EQ (p.getShownSteps().length, 32);
    EXPECT_EQ (p.getShownSteps().levels[2], 0.0f);
    EXPECT_EQ (p.getShownSteps().levels[3], 1.0f);
    // The listener is a local object that is destroyed before the processor, so it has to be
    // removed first.
    param (p, "custom").removeListener (&gestures);

    // While CUSTOM plays, "Reset" goes back to RANDOM's draw as it last played, not to every step.
    std::set<int> named;
    const auto namedSteps = p.getNamedSteps();
    for (int i = 0; i < namedSteps.length; ++i)
        if (namedSteps.on[static_cast<size_t> (i)])
            named.insert (i);
    EXPECT_EQ (named, drawn);
}

TEST (TeskProcessorSteps, AnEditTakesEffectAtTheNextStepAndTheSoundingStepIsPublished)
{
    // 1/16 at 120 BPM: 6000 samples a step; square openings a whole step long.
    TeskAudioProcessor p;
    TestPlayHead head;
    p.setPlayHead (&head);
    setRaw (p, "rate", 3.0f);
    setRaw (p, "shape", 1.0f);
    setRaw (p, "length", 1.0f);
    // Setting steps also chooses CUSTOM, so no separate parameter change is needed.
    p.setCustomSteps (StepPattern::full (16));
    p.prepareToPlay (48000.0, 500);
    // -1 stands for no sounding step.
    EXPECT_EQ (p.getSoundingStep(), -1) << "no block yet";

    std::vector<float> out;
    juce::MidiBuffer midi;
    // The argument is a total, not an amount to add. The size of out doubles as the host's clock,
    // so the position runs on without a jump across edits. Stopping points should be multiples of
    // 500, as whole blocks are rendered.
    const auto playTo = [&] (int end)
    {
        while (static_cast<int> (out.size()) < end)
        {
            head.ppq = static_cast<double> (out.size()) / 24000.0;
            auto buffer = constantBuffer (2, 500, 0.5f);
            p.processBlock (buffer, midi);
            out.insert (out.end(), buffer.getReadPointer (0), buffer.getReadPointer (0) + 500);
        }
    };

    playTo (3000);
    EXPECT_EQ (p.getSoundingStep(), 0);

    // Steps 0 and 1 off while step 0 sounds: it sounds on, step 1 stays shut, step 2 opens.
    auto steps = StepPattern::full (16);
    steps.on[0] = steps.on[1] = false;
    // The edit arrives at sample 3000, halfway through step 0, which lasts until 6000.
    p.setCustomSteps (steps);
    playTo (9000);
    // While the host plays, a shut step is still reported as the current one.
    EXPECT_EQ (p.getSoundingStep(), 1);
    playTo (15000);
    // Sample 5500 lies after the edit but before the step ends, so a gate cut at once would
    // already be closed here.
    EXPECT_GT (out[5500], 0.49f) << "the sounding step is not cut";
    EXPECT_LT (out[9000], 0.001f) << "the next step took the edit";
    // Sample 14999 is the middle of step 2, which runs from 12000 to 18000 and was left on.
    EXPECT_GT (out[15000 - 1], 0.49f);

    // Stopped, the clock runs on; once the gate has closed, nothing counts as sounding.
    steps.on.fill (false);
    p.setCustomSteps (steps);
    head.playing = false;
    // Step 2 is still open at the stop and holds until 18000. Two further steps of time take the
    // clock to 27000, well after the gate has closed.
    playTo (15000 + 2 * 6000);
    EXPECT_EQ (p.getSoundingStep(), -1);
}
