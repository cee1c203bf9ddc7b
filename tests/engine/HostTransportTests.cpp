// HostTransport on its own: how the LV2 wrapper turns the time:Position
// messages of real hosts into a song position, and carries it on between them.

#include <processor/HostTransport.h>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>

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
    jump.frame = 2000 * kBlock;
    transport.apply (jump);
    EXPECT_DOUBLE_EQ (transport.current().ppq, 1.0);
}
