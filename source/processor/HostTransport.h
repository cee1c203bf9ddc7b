#pragma once

#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>

/**
    The host's transport as an LV2 plug-in learns it: from time:Position messages
    that real hosts send only when something changes (start, stop, a jump, a new
    tempo), with the plug-in expected to run on by itself in between.

    Ardour and jalv give the song position as a bar and a beat within it and never
    time:beat; Carla gives time:beat as the beat within the bar; JUCE's own hosting
    gives time:beat as the song position in quarter notes and a message every block.
    One reading serves them all: bar and barBeat when a bar is given, time:beat only
    when not, and between messages the position moves on at speed × tempo from the
    last one, computed from that message (never accumulated, so it cannot drift).

    Values are kept as the host gave them, non-finite ones included, so the block
    driver sees what a VST3 host sending the same numbers would make it see.

    A plain structure: no LV2, no JUCE, no allocation; safe on the audio thread.
*/
struct HostTransport
{
    /** What one time:Position message said; a field the message lacks is empty. */
    struct Message
    {
        std::optional<std::int64_t> frame;
        std::optional<double> speed;
        std::optional<double> bar;
        std::optional<double> barBeat;
        std::optional<double> beat;
        std::optional<double> beatsPerBar;
        std::optional<double> beatUnit;
        std::optional<double> beatsPerMinute;
    };

    /** The transport at the current sample. */
    struct Position
    {
        double ppq = 0.0; // song position in quarter notes
        double bpm = 120.0;
        bool hasBpm = false;
        bool playing = false;
        double beatsPerBar = 4.0;
        int beatUnit = 4;
        bool hasTimeSignature = false;
        std::int64_t frame = 0; // host timeline position in samples
        bool hasFrame = false;
    };

    explicit HostTransport (double sampleRateIn = 48000.0) noexcept
        : sampleRate (sampleRateIn)
    {
    }

    /** Whether any time:Position has arrived: before one, the plug-in keeps its own clock. */
    bool isKnown() const noexcept { return known; }

    /** Takes a message as the state of the transport at the current sample. Fields it
        lacks keep their last value; a message with no position at all continues from
        where the transport has got to. */
    void apply (const Message& message) noexcept
    {
        const auto carriedOn = known ? current() : Position{};

        // A host that repeats its clock every cycle (Carla) sends barBeat as a 32-bit
        // float: its report of where the transport is now agrees with ours only to
        // that precision. Re-anchoring on it would move the position by a fraction of
        // a sample each block, so a report that says nothing new keeps our exact one.
        if (known && saysNothingNew (message, carriedOn))
            return;

        if (message.beatsPerBar)
            anchor.beatsPerBar = *message.beatsPerBar;
        // Only a whole note's divisions make a beat; anything else (NaN, 0, a fraction,
        // absurd sizes) leaves the last one, so the conversion below stays defined.
        if (message.beatUnit && *message.beatUnit >= 1.0 && *message.beatUnit <= kMaxBeatUnit)
            anchor.beatUnit = static_cast<int> (*message.beatUnit);
        if (message.beatsPerBar || message.beatUnit)
            anchor.hasTimeSignature = true;

        if (message.beatsPerMinute)
        {
            anchor.bpm = *message.beatsPerMinute;
            anchor.hasBpm = true;
        }

        if (message.speed)
            speed = *message.speed;

        // Any speed but zero rolls (NaN included, as the framework's own reading had it).
        anchor.playing = std::fpclassify (speed) != FP_ZERO;

        if (message.bar && message.barBeat)
            anchor.ppq = (*message.bar * anchor.beatsPerBar + *message.barBeat) * quartersPerBeat();
        else if (message.beat)
            anchor.ppq = *message.beat;
        else
            anchor.ppq = carriedOn.ppq;

        if (message.frame)
        {
            anchor.frame = *message.frame;
            anchor.hasFrame = true;
        }
        else
        {
            anchor.frame = carriedOn.frame;
        }

        samplesSinceAnchor = 0;
        known = true;
    }

    /** Moves the transport on by the samples just processed. */
    void advance (int numSamples) noexcept
    {
        if (known && numSamples > 0)
            samplesSinceAnchor += numSamples;
    }

    /** The transport at the current sample: the last message carried on at speed × tempo. */
    Position current() const noexcept
    {
        auto position = anchor;

        if (samplesSinceAnchor > 0)
        {
            const auto elapsed = static_cast<double> (samplesSinceAnchor);
            // The same expression a host's own clock uses (samples × tempo / (60 × rate)),
            // so a plug-in that follows it lands on the same samples as one that is told.
            position.ppq = anchor.ppq + elapsed * (speed * anchor.bpm) / (60.0 * sampleRate);

            const auto frames = elapsed * speed;
            if (std::abs (frames) < kMaxFrames)
            {
                const auto delta = static_cast<std::int64_t> (std::llround (frames));
                const auto fits = delta >= 0 ? anchor.frame <= std::numeric_limits<std::int64_t>::max() - delta
                                             : anchor.frame >= std::numeric_limits<std::int64_t>::min() - delta;
                if (fits)
                    position.frame = anchor.frame + delta;
            }
        }

        return position;
    }

    /** Quarter notes in one bar of the current time signature. */
    double quartersPerBar() const noexcept { return anchor.beatsPerBar * quartersPerBeat(); }

private:
    /** Quarter notes within which a reported position is the same place: what a 32-bit
        barBeat can tell apart (its rounding is below 5e-7 of a beat in bars of up to 16
        beats). Closer than that, the host is saying where we are; any further, it is
        saying something of its own (Ardour's tick-rounded clock, a jump), and it wins. */
    static constexpr double kSamePositionQuarters = 1.0e-6;

    bool saysNothingNew (const Message& m, const Position& now) const noexcept
    {
        // Exactly equal, and never for NaN (a NaN always re-anchors).
        const auto same = [] (const std::optional<double>& given, double current)
        { return ! given || std::abs (*given - current) <= 0.0; };

        if (! same (m.speed, speed) || ! same (m.beatsPerMinute, anchor.bpm) || ! same (m.beatsPerBar, anchor.beatsPerBar) || ! same (m.beatUnit, static_cast<double> (anchor.beatUnit)))
            return false;

        if (m.frame && *m.frame != now.frame)
            return false;

        double reported = 0.0;
        if (m.bar && m.barBeat)
            reported = (*m.bar * anchor.beatsPerBar + *m.barBeat) * quartersPerBeat();
        else if (m.beat)
            reported = *m.beat;
        else
            return true;

        return std::abs (reported - now.ppq) <= kSamePositionQuarters;
    }

    static constexpr double kMaxBeatUnit = 1024.0; // far beyond any real note value
    static constexpr double kMaxFrames = 1.0e18;   // well inside int64, and false for NaN

    /** A beat is 1/beatUnit of a whole note; a beat unit that is not a note value counts as a quarter. */
    double quartersPerBeat() const noexcept
    {
        return anchor.beatUnit > 0 ? 4.0 / static_cast<double> (anchor.beatUnit) : 1.0;
    }

    double sampleRate;
    Position anchor;    // the transport at the last message
    double speed = 0.0; // host speed: 1 playing, 0 stopped (any other value scales)
    std::int64_t samplesSinceAnchor = 0;
    bool known = false;
};
