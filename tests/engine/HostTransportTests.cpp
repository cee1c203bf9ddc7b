// HostTransport on its own: how the LV2 wrapper turns the time:Position
// messages of real hosts into a song position, and carries it on between them.

#include <processor/HostTransport.h>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <vector>

namespace
{
    constexpr double kRate = 48000.0;
    constexpr int kSamplesPerBeatAt120 = 24000;

    /** A rolling 120 BPM message in the fields Ardour and jalv send. */
    HostTransport::Message ardour (double bar, double barBeat, double beatsPerBar = 4.0, double beatUnit = 4.0)
    {
        HostTransport::Message m;
        m.frame = 0;
        m.speed = 1.0;
        m.bar = bar;
        m.barBeat = barBeat;
        m.beatsPerBar = beatsPerBar;
        m.beatUnit = beatUnit;
        m.beatsPerMinute = 120.0;
        return m;
    }
} // namespace

TEST (HostTransport, BeforeAnyMessageThereIsNoHostTime)
{
    HostTransport transport (kRate);
    transport.advance (512);
    EXPECT_FALSE (transport.isKnown());
}

TEST (HostTransport, ReadsEachHostsWayOfGivingTheSongPosition)
{
    struct Case
    {
        const char* host;
        HostTransport::Message message;
        double ppq;
    };

    auto carla = ardour (1, 2.5);
    carla.beat = 2.0; // Carla's beat is the whole beat within the bar, not the song position

    HostTransport::Message juceHost; // JUCE's hosting: the song position as time:beat, no bar
    juceHost.speed = 1.0;
    juceHost.beat = 7.25;
    juceHost.beatsPerMinute = 120.0;

    const Case cases[] = {
        { "Ardour, bar 3 beat 2.5", ardour (2, 1.5), 9.5 },
        { "Ardour, first bar", ardour (0, 0.0), 0.0 },
        { "6/8, bar 2 beat 4 (eighths)", ardour (1, 3.0, 6.0, 8.0), 4.5 },
        { "Carla, beat within the bar ignored", carla, 6.5 },
        { "JUCE's hosting, beat only", juceHost, 7.25 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.host);
        HostTransport transport (kRate);
        transport.apply (c.message);
        ASSERT_TRUE (transport.isKnown());
        EXPECT_DOUBLE_EQ (transport.current().ppq, c.ppq);
        EXPECT_TRUE (transport.current().playing);
    }
}

TEST (HostTransport, RunsOnBetweenMessagesAtSpeedTimesTempoWithoutDrift)
{
    HostTransport transport (kRate);
    transport.apply (ardour (0, 1.25));

    // A beat at 120 BPM, in blocks of an odd size: exactly one beat on, as one
    // computation from the message, not a sum of per-block steps.
    auto left = kSamplesPerBeatAt120 * 1000;
    while (left > 0)
    {
        const auto n = std::min (left, 367);
        transport.advance (n);
        left -= n;
    }
    EXPECT_EQ (transport.current().ppq, 1.25 + 1000.0 * 1.0);
    EXPECT_EQ (transport.current().frame, kSamplesPerBeatAt120 * 1000);

    // Half speed: half as far.
    auto slow = ardour (0, 0.0);
    slow.speed = 0.5;
    transport.apply (slow);
    transport.advance (kSamplesPerBeatAt120);
    EXPECT_DOUBLE_EQ (transport.current().ppq, 0.5);
}

TEST (HostTransport, StopsJumpsAndTempoChangesTakeEffectWhereTheyAreSent)
{
    HostTransport transport (kRate);
    transport.apply (ardour (1, 0.0));
    transport.advance (kSamplesPerBeatAt120);
    EXPECT_DOUBLE_EQ (transport.current().ppq, 5.0);

    // A stop: the position holds, whatever time passes.
    HostTransport::Message stop;
    stop.speed = 0.0;
    transport.apply (stop);
    transport.advance (10 * kSamplesPerBeatAt120);
    EXPECT_FALSE (transport.current().playing);
    EXPECT_DOUBLE_EQ (transport.current().ppq, 5.0) << "a message without a position keeps the one reached";

    // A jump while rolling, then a new tempo at the same place.
    transport.apply (ardour (7, 2.0));
    EXPECT_DOUBLE_EQ (transport.current().ppq, 30.0);
    auto faster = ardour (7, 2.0);
    faster.beatsPerMinute = 240.0;
    transport.apply (faster);
    transport.advance (kSamplesPerBeatAt120);
    EXPECT_DOUBLE_EQ (transport.current().ppq, 32.0);
    EXPECT_DOUBLE_EQ (transport.current().bpm, 240.0);
}

TEST (HostTransport, NumbersThatAreNotFiniteOrOutOfRangeStayDefined)
{
    constexpr auto nan = std::numeric_limits<double>::quiet_NaN();
    constexpr auto inf = std::numeric_limits<double>::infinity();

    // A position that is not a number is passed on as it is (the block driver
    // treats it as a VST3 host's NaN: it ignores it); the beat unit, used to
    // convert, keeps its last sane value.
    HostTransport transport (kRate);
    auto bad = ardour (1, nan);
    bad.beatUnit = nan;
    transport.apply (bad);
    EXPECT_TRUE (std::isnan (transport.current().ppq));
    EXPECT_EQ (transport.current().beatUnit, 4);

    for (const auto unit : { 0.0, -4.0, 1.0e12, inf, 0.5 })
    {
        auto odd = ardour (1, 0.0, 4.0, unit);
        transport.apply (odd);
        EXPECT_EQ (transport.current().beatUnit, 4) << unit;
        EXPECT_DOUBLE_EQ (transport.current().ppq, 4.0) << unit;
    }

    // Absurd tempo and speed, and a frame at the end of the timeline: no overflow,
    // no trap; the frame stays where it was when it cannot move.
    auto wild = ardour (0, 0.0);
    wild.beatsPerMinute = 1.0e300;
    wild.speed = inf;
    wild.frame = std::numeric_limits<std::int64_t>::max();
    transport.apply (wild);
    transport.advance (512);
    EXPECT_FALSE (std::isfinite (transport.current().ppq));
    EXPECT_EQ (transport.current().frame, std::numeric_limits<std::int64_t>::max());

    auto end = ardour (0, 0.0);
    end.frame = std::numeric_limits<std::int64_t>::max() - 10;
    transport.apply (end);
    transport.advance (512);
    EXPECT_EQ (transport.current().frame, std::numeric_limits<std::int64_t>::max() - 10);
}

TEST (HostTransport, AClockRepeatedEveryBlockInFloatKeepsTheExactPosition)
{
    // Carla's way: every block the whole position again, barBeat in 32 bits. The
    // position must stay the exact one carried on, not jitter by the float's error;
    // a report that really differs (a jump) still moves it.
    HostTransport transport (kRate);
    transport.apply (ardour (0, 0.0));

    constexpr int kBlock = 512;
    for (int block = 1; block <= 2000; ++block)
    {
        transport.advance (kBlock);
        const auto exact = static_cast<double> (block * kBlock) * 120.0 / (60.0 * kRate);
        const auto bar = std::floor (exact / 4.0);
        auto report = ardour (bar, static_cast<float> (exact - bar * 4.0));
        report.frame = block * kBlock;
        transport.apply (report);
        ASSERT_EQ (transport.current().ppq, exact) << "block " << block;
    }

    auto jump = ardour (0, 1.0);
    jump.frame = 3000 * kBlock; // a relocation moves the host's frame too
    transport.apply (jump);
    EXPECT_DOUBLE_EQ (transport.current().ppq, 1.0);
}

namespace
{
    /** A host's tempo map: meters from given bars on, one tempo in a note value. */
    struct TempoMap
    {
        struct Meter
        {
            double startPpq;
            double startBar;
            double beatsPerBar;
            int beatUnit;
        };

        std::vector<Meter> meters;
        double notesPerMinute = 120.0;
        int tempoNote = 4;

        double quartersPerMinute() const { return notesPerMinute * 4.0 / tempoNote; }
        double ppqAt (std::int64_t frame) const { return static_cast<double> (frame) * quartersPerMinute() / (60.0 * kRate); }

        const Meter& meterAt (double ppq) const
        {
            const Meter* found = &meters.front();
            for (const auto& m : meters)
                if (m.startPpq <= ppq + 1.0e-12)
                    found = &m;
            return *found;
        }

        double barStartAt (double ppq) const
        {
            const auto& m = meterAt (ppq);
            const auto length = m.beatsPerBar * 4.0 / m.beatUnit;
            return m.startPpq + std::floor ((ppq - m.startPpq) / length + 1.0e-12) * length;
        }

        /** What Ardour 7 writes at a frame: bar and whole beats of the meter, the
            ticks within the beat counted in quarter notes (1920 each, rounded down;
            in x/2 wrapping at each quarter note, as seen; tesk-lv2apply's ardour
            profile lets them run up to the beat's length, as also seen),
            the tempo in its own note value, and time:scale. */
        HostTransport::Message ardourAt (std::int64_t frame) const
        {
            const auto ppq = ppqAt (frame);
            const auto& m = meterAt (ppq);
            const auto barLength = m.beatsPerBar * 4.0 / m.beatUnit;
            const auto beatLength = 4.0 / m.beatUnit;
            const auto bars = std::floor ((ppq - m.startPpq) / barLength + 1.0e-12);
            const auto inBar = ppq - m.startPpq - bars * barLength;
            const auto beats = std::floor (inBar / beatLength + 1.0e-12);
            // In x/2 Ardour 7.3 was seen to wrap the ticks at every quarter note.
            const auto inBeat = inBar - beats * beatLength;
            const auto ticks = std::floor ((beatLength > 1.0 ? std::fmod (inBeat, 1.0) : inBeat) * 1920.0 + 1.0e-9);

            HostTransport::Message msg;
            msg.frame = frame;
            msg.speed = 1.0;
            msg.scale = 1.0;
            msg.bar = m.startBar + bars;
            msg.barBeat = static_cast<float> (beats + ticks / 1920.0);
            msg.beatUnit = m.beatUnit;
            msg.beatsPerBar = m.beatsPerBar;
            msg.beatsPerMinute = static_cast<float> (notesPerMinute);
            return msg;
        }

        /** JUCE's LV2 hosting: time:beat the song position, barBeat in quarter notes. */
        HostTransport::Message juceAt (std::int64_t frame) const
        {
            const auto ppq = ppqAt (frame);
            const auto& m = meterAt (ppq);
            const auto start = barStartAt (ppq);
            HostTransport::Message msg;
            msg.frame = frame;
            msg.speed = 1.0;
            msg.bar = m.startBar + std::round ((start - m.startPpq) / (m.beatsPerBar * 4.0 / m.beatUnit));
            msg.barBeat = static_cast<float> (ppq - start);
            msg.beat = ppq;
            msg.beatUnit = m.beatUnit;
            msg.beatsPerBar = m.beatsPerBar;
            msg.beatsPerMinute = static_cast<float> (quartersPerMinute());
            return msg;
        }
    };

    TempoMap oneMeter (double beatsPerBar, int beatUnit, int tempoNote = 4)
    {
        TempoMap map;
        map.meters.push_back ({ 0.0, 0.0, beatsPerBar, beatUnit });
        map.tempoNote = tempoNote;
        return map;
    }
} // namespace

// Ardour reports every cycle in these meters and tempos (its own "has it moved"
// test fails there), each report tick-rounded, barBeat in its own odd units: the
// LV2 must still be where the VST3 is told it is, and know the host's bar.
TEST (HostTransport, FollowsArdourInEveryMeterAndTempoNoteValueAsTheVst3Does)
{
    struct Case
    {
        const char* name;
        TempoMap map;
        std::int64_t startFrame;
        bool everyCycle;
    };

    auto meterChange = oneMeter (4, 4);
    meterChange.meters.push_back ({ 4.0, 1.0, 7.0, 8 }); // 7/8 from bar 2 (sample 96 000 at 120)

    // Ardour may make the first bar after a meter change short (seen: a 2/2 bar of three
    // quarter notes after 6/8): its bar numbers then disagree with bars counted on.
    auto shortBar = oneMeter (6, 8);
    shortBar.meters.push_back ({ 6.0, 2.0, 2.0, 2 });
    shortBar.meters.push_back ({ 9.0, 3.0, 2.0, 2 });

    const Case cases[] = {
        { "4/4, one report", oneMeter (4, 4), 0, false },
        { "6/8", oneMeter (6, 8), 0, true },
        { "2/2", oneMeter (2, 2), 0, true },
        { "3/2", oneMeter (3, 2), 0, true },
        { "3/4", oneMeter (3, 4), 0, true },
        { "5/4", oneMeter (5, 4), 0, true },
        { "7/8", oneMeter (7, 8), 0, true },
        { "9/8", oneMeter (9, 8), 0, true },
        { "12/8", oneMeter (12, 8), 0, true },
        { "7/16", oneMeter (7, 16), 0, true },
        { "4/4 then 7/8", meterChange, 0, true },
        { "6/8 then 2/2 with a short first bar", shortBar, 0, true },
        { "tempo in eighth notes", oneMeter (4, 4, 8), 0, true },
        { "tempo in half notes, 6/8", oneMeter (6, 8, 2), 0, true },
        { "6/8 from the middle of a bar", oneMeter (6, 8), 42000, true }, // 1.75 quarter notes in
        { "2/2 from its second beat", oneMeter (2, 2), 48000, true },
    };

    constexpr int kBlock = 512;
    constexpr double kTick = 1.0 / 1920.0;

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        HostTransport transport (kRate);
        transport.apply (c.map.ardourAt (c.startFrame));
        EXPECT_EQ (transport.dialect(), HostTransport::Dialect::ardour);

        double worst = 0.0;
        for (auto frame = c.startFrame + kBlock; frame < c.startFrame + 8 * 48000; frame += kBlock)
        {
            transport.advance (kBlock);
            if (c.everyCycle)
                transport.apply (c.map.ardourAt (frame));

            // A tempo not in quarter notes is not said as such: the first cycles run as
            // if it were, until the reports' progress (40 ticks of it) shows otherwise.
            if (c.map.tempoNote != 4 && frame < c.startFrame + 4 * kBlock)
                continue;

            const auto now = transport.current();
            const auto truth = c.map.ppqAt (frame);
            worst = std::max (worst, std::abs (now.ppq - truth));
            ASSERT_NEAR (now.ppq, truth, 2.0 * kTick) << "frame " << frame;
            ASSERT_TRUE (now.hasBar);
            // The host's bar of the position reached (the two differ only within a tick of a bar line).
            ASSERT_NEAR (now.barStartPpq, c.map.barStartAt (now.ppq), 2.0 * kTick) << "frame " << frame;
        }

        // Within one of Ardour's ticks at the end, and at the VST3's tempo.
        EXPECT_LE (worst, 2.0 * kTick);
        EXPECT_DOUBLE_EQ (transport.current().bpm, c.map.quartersPerMinute());
    }
}

TEST (HostTransport, FollowsJuceHostingsQuarterNoteBarBeatInAnyMeter)
{
    // time:beat is the song position and barBeat counts quarter notes, in 6/8 too:
    // read as beats of the meter, the LV2 would run at half the VST3's steps.
    for (const auto& map : { oneMeter (6, 8), oneMeter (2, 2), oneMeter (7, 16) })
    {
        HostTransport transport (kRate);
        for (std::int64_t frame = 0; frame < 4 * 48000; frame += 512)
        {
            if (frame > 0)
                transport.advance (512);
            transport.apply (map.juceAt (frame));
            ASSERT_EQ (transport.dialect(), HostTransport::Dialect::juce);
            ASSERT_DOUBLE_EQ (transport.current().ppq, map.ppqAt (frame));
            ASSERT_NEAR (transport.current().barStartPpq, map.barStartAt (map.ppqAt (frame)), 1.0e-6);
        }
        EXPECT_DOUBLE_EQ (transport.current().bpm, 120.0);
    }
}

TEST (HostTransport, AJumpReanchorsOnItsSampleAndAReportAtTheFrameReachedIsNone)
{
    // 6/8, tempo in quarters, Ardour's reports every cycle.
    const auto map = oneMeter (6, 8);
    HostTransport transport (kRate);
    transport.apply (map.ardourAt (0));
    transport.advance (512);

    // At the frame reached: the exact carried position, not the tick-rounded report.
    transport.apply (map.ardourAt (512));
    EXPECT_EQ (transport.current().ppq, 512.0 * 120.0 / (60.0 * kRate));

    // A locate to bar 4, an eighth in (frame 240 000, quarter note 10): there, at once.
    transport.apply (map.ardourAt (240000));
    EXPECT_NEAR (transport.current().ppq, 10.0, 1.0e-9);
    EXPECT_EQ (transport.current().barCount, 3);
    EXPECT_NEAR (transport.current().barStartPpq, 9.0, 1.0e-9);

    // A host whose frame does not follow a relocation (it stays where it was) is
    // still followed when its position moves far: half a quarter note or more.
    HostTransport stuck (kRate);
    auto here = ardour (0, 0.0);
    here.frame = 0;
    here.speed = 0.0;
    stuck.apply (here);
    auto there = ardour (3, 1.0);
    there.frame = 0;
    there.speed = 0.0;
    stuck.apply (there);
    EXPECT_DOUBLE_EQ (stuck.current().ppq, 13.0);

    // In 2/2 Ardour's barBeat 0.5 may be a quarter note and a half into the bar as well
    // as half of one (its ticks wrap at each quarter note), and a jump carries nothing
    // to tell: the whole part is taken as the beat (right for every locate to a beat
    // line), so quarter note 0.5 of the bar.
    const auto half = oneMeter (2, 2);
    HostTransport relocated (kRate);
    relocated.apply (half.ardourAt (36000)); // truly quarter note 1.5
    EXPECT_NEAR (relocated.current().ppq, 0.5, 1.0e-6);
    relocated.apply (half.ardourAt (96000)); // a bar line reads right
    EXPECT_NEAR (relocated.current().ppq, 4.0, 1.0e-9);

    // A loop back into the 4/4 bars before a meter change finds those bars again.
    auto change = oneMeter (4, 4);
    change.meters.push_back ({ 4.0, 1.0, 7.0, 8 });
    HostTransport looped (kRate);
    looped.apply (change.ardourAt (0));
    for (std::int64_t frame = 512; frame <= 192000; frame += 512)
    {
        looped.advance (512);
        looped.apply (change.ardourAt (frame));
    }
    looped.apply (change.ardourAt (48000)); // back to quarter note 2, bar 1 of 4/4
    EXPECT_NEAR (looped.current().ppq, 2.0, 1.0e-9);
    EXPECT_NEAR (looped.current().barStartPpq, 0.0, 1.0e-9);
    looped.apply (change.ardourAt (144000)); // forward into 7/8: bar 3, quarter note 6
    EXPECT_NEAR (looped.current().ppq, 6.0, 1.0e-9);
    EXPECT_NEAR (looped.current().barStartPpq, 4.0, 1.0e-9);
}
