#pragma once

#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>

/**
    The host's transport as an LV2 plug-in learns it: from time:Position messages
    that real hosts send when something changes (start, stop, a jump, a new tempo
    or meter), or every cycle, with the plug-in expected to run on by itself.

    Hosts do not agree on what the fields mean, and the block driver wants what a
    VST3 host gives: the song position and the tempo in quarter notes. So each
    message is read the way the host that sent it is known to mean it:
      - Ardour (the only host that sends its own time#scale) writes barBeat as the meter's
        whole beats plus the ticks within the beat counted in quarter notes, and
        the tempo in the tempo's own note value;
      - JUCE's hosting sends time:beat as the song position in quarter notes and
        barBeat in quarter notes;
      - Carla sends time:beat as the whole beat within the bar;
      - jalv and the rest follow the time vocabulary: barBeat in beats of the meter.

    A report at the frame the transport has reached is not a jump: the carried
    position stays (a bar number alone cannot tell where a bar lies after a meter
    change, and Ardour's barBeat is tick-rounded and, in x/2 meters, ambiguous);
    only what it says anew is taken (tempo, meter, speed). A report at any other
    frame is a jump and re-anchors there. Between messages the position moves on
    at speed × tempo from the last anchor, computed from it (never accumulated, so
    it cannot drift).

    A host that reports more than once lets the tempo's note value be learnt: the
    reported position's progress against the reported tempo settles it, so Ardour
    with a tempo in eighth notes runs at the speed the VST3 is told.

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
        std::optional<double> scale; // Ardour's http://ardour.org/lv2/time#scale: only Ardour sends it
    };

    /** The transport at the current sample. */
    struct Position
    {
        double ppq = 0.0; // song position in quarter notes
        double bpm = 120.0; // quarter notes per minute
        bool hasBpm = false;
        bool playing = false;
        double beatsPerBar = 4.0;
        int beatUnit = 4;
        bool hasTimeSignature = false;
        std::int64_t frame = 0; // host timeline position in samples
        bool hasFrame = false;
        double barStartPpq = 0.0; // where the current bar began, in quarter notes
        std::int64_t barCount = 0; // bars before the current one
        bool hasBar = false;
    };

    /** Whose way of writing the fields a message follows. */
    enum class Dialect { timeVocabulary, ardour, juce, carla };

    explicit HostTransport (double sampleRateIn = 48000.0) noexcept
        : sampleRate (sampleRateIn)
    {
    }

    /** Whether any time:Position has arrived: before one, the plug-in keeps its own clock. */
    bool isKnown() const noexcept { return known; }

    Dialect dialect() const noexcept { return hostDialect; }

    /** Quarter notes per note of the host's tempo (1 while the tempo is in quarters). */
    double tempoScale() const noexcept { return quartersPerTempoNote; }

    /** Takes a message as the state of the transport at the current sample. Fields it
        lacks keep their last value; a message with no position at all continues from
        where the transport has got to. */
    void apply (const Message& message) noexcept
    {
        const auto carriedOn = known ? current() : Position{};
        const auto previousDialect = hostDialect;
        const auto tempoBefore = anchor.bpm;
        hostDialect = dialectOf (message);

        const auto meterBefore = anchor.beatsPerBar;
        const auto unitBefore = anchor.beatUnit;

        if (message.beatsPerBar)
            anchor.beatsPerBar = *message.beatsPerBar;
        // Only a whole note's divisions make a beat; anything else (NaN, 0, a fraction,
        // absurd sizes) leaves the last one, so the conversion below stays defined.
        if (message.beatUnit && *message.beatUnit >= 1.0 && *message.beatUnit <= kMaxBeatUnit)
            anchor.beatUnit = static_cast<int> (*message.beatUnit);
        if (message.beatsPerBar || message.beatUnit)
            anchor.hasTimeSignature = true;

        const auto meterChanged = ! sameNumber (meterBefore, anchor.beatsPerBar) || unitBefore != anchor.beatUnit;

        const auto tempoChanged = message.beatsPerMinute && ! sameNumber (*message.beatsPerMinute, hostBpm);
        if (message.beatsPerMinute)
        {
            hostBpm = *message.beatsPerMinute;
            anchor.hasBpm = true;
        }
        if (hostDialect != previousDialect || ! known)
            quartersPerTempoNote = defaultTempoScale();

        const auto speedBefore = speed;
        if (message.speed)
            speed = *message.speed;

        // Any speed but zero rolls (NaN included, as the framework's own reading had it).
        anchor.playing = std::fpclassify (speed) != FP_ZERO;

        const auto atReachedFrame = known && message.frame && std::isfinite (carriedOn.ppq) && *message.frame == carriedOn.frame;
        const auto reading = read (message, carriedOn, atReachedFrame);

        const auto tempoMoved = ! sameNumber (hostBpm * quartersPerTempoNote, tempoBefore);

        // A host first taken for another (JUCE's and Carla's messages read alike at the
        // start of bar 0) shows itself in its next one, at the frame reached: the time
        // since the first ran at the tempo it really meant. Where the new reading agrees
        // with that, the exact position is kept; else the reading wins.
        if (known && hostDialect != previousDialect && atReachedFrame && tempoReference && reading.ppq)
        {
            const auto since = static_cast<double> (carriedOn.frame - tempoReference->frame);
            const auto exact = tempoReference->ppq + since * speed * hostBpm * quartersPerTempoNote / (60.0 * sampleRate);
            anchor.ppq = std::abs (exact - *reading.ppq) <= kSameHostQuarters ? exact : *reading.ppq;
            anchor.frame = carriedOn.frame;
            if (reading.barStart)
                rememberBar (reading.bar, *reading.barStart);
            tempoReference = Reference { anchor.frame, anchor.ppq };
        }
        else if (known && hostDialect == previousDialect && continues (message, carriedOn, reading.ppq, meterChanged))
        {
            // Where the transport has got to stays; what the host says anew is taken.
            if (reading.barStart && meterChanged)
                rememberBar (reading.bar, barStartAfterMeterChange (meterBefore, unitBefore, carriedOn, *reading.ppq - *reading.barStart));
            else if (reading.barStart && isFar (*reading.ppq, carriedOn.ppq))
                rememberBar (reading.bar, carriedOn.ppq - (*reading.ppq - *reading.barStart)); // the host's bar lines, not ours

            auto reanchorAt = std::optional<double>();
            if (tempoMoved || ! sameNumber (speed, speedBefore))
                reanchorAt = carriedOn.ppq;

            if (tempoChanged || hostDialect != previousDialect || ! tempoReference)
                tempoReference = Reference { carriedOn.frame, carriedOn.ppq };
            else if (reading.ppq)
            {
                const auto from = *tempoReference;
                const auto switched = learnTempoScale (carriedOn.frame, *reading.ppq, carriedOn.ppq);
                if (reading.barStart && (tempoReference->frame != from.frame))
                    if (auto* stretch = const_cast<BarReference*> (segmentAt (anchor.beatsPerBar, anchor.beatUnit, reading.bar, true)))
                        stretch->tempoScale = quartersPerTempoNote; // judged over this stretch
                if (switched)
                {
                    // The carried position ran at the wrong speed since the last stretch
                    // judged right: run it again from there at the right one, unless the
                    // host's report (within one of its ticks) says the change came later.
                    const auto since = static_cast<double> (carriedOn.frame - from.frame);
                    const auto rerun = from.ppq + since * speed * hostBpm * quartersPerTempoNote / (60.0 * sampleRate);
                    reanchorAt = std::abs (rerun - *reading.ppq) <= 2.0 * kTickQuarters ? rerun : *reading.ppq;
                    tempoReference = Reference { carriedOn.frame, *reanchorAt };
                }
            }

            // Nothing new about the speed: the anchor stays, so the position is still
            // computed from one message and does not pick up rounding at every report.
            if (! reanchorAt)
            {
                anchor.bpm = hostBpm * quartersPerTempoNote;
                return;
            }

            anchor.ppq = *reanchorAt;
            anchor.frame = carriedOn.frame;
        }
        else
        {
            anchor.ppq = reading.ppq ? *reading.ppq : carriedOn.ppq;
            anchor.frame = message.frame ? *message.frame : carriedOn.frame;

            // The tempo's note value learnt in the stretch jumped into, if any (a loop
            // in a session whose tempo is in eighths goes on in eighths).
            if (reading.barStart)
                if (const auto* stretch = rememberBar (reading.bar, *reading.barStart); stretch && stretch->tempoScale > 0.0)
                    quartersPerTempoNote = stretch->tempoScale;

            tempoReference = Reference { anchor.frame, anchor.ppq };
        }

        if (message.frame)
            anchor.hasFrame = true;

        anchor.bpm = hostBpm * quartersPerTempoNote;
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

        placeInBar (position);
        return position;
    }

    /** Quarter notes in one bar of the current time signature. */
    double quartersPerBar() const noexcept { return anchor.beatsPerBar * quartersPerBeat(); }

private:
    struct Reference
    {
        std::int64_t frame = 0;
        double ppq = 0.0;
    };

    /** Where a bar of one meter began: the bars of that meter lie on from there. */
    struct BarReference
    {
        double beatsPerBar = 0.0;
        int beatUnit = 0;
        double bar = 0.0;
        double startPpq = 0.0;
        bool valid = false;
        double tempoScale = 0.0; // the tempo's note value learnt there (0: not yet)
    };

    /** Quarter notes within which a reported position is the same place: what a 32-bit
        barBeat can tell apart (its rounding is below 5e-7 of a beat in bars of up to 16
        beats). Used where no frame says whether the transport jumped. */
    static constexpr double kSamePositionQuarters = 1.0e-6;

    /** How close a reading must come to the exact position to keep the exact one: a
        32-bit barBeat's rounding, with room. */
    static constexpr double kSameHostQuarters = 1.0e-5;

    /** The reported progress, in quarter notes, over which the tempo's note value is
        judged: 40 of Ardour's ticks (1920 a quarter note), so its rounding of either
        end (under a tick each, 5 % at most) cannot pass for another note value (the
        nearest lie a quarter apart or more; 12 % is taken as the same). */
    static constexpr double kLearningSpanQuarters = 40.0 / 1920.0;
    static constexpr double kTickQuarters = 1.0 / 1920.0; // Ardour's resolution
    static constexpr double kFarQuarters = 0.5;           // see continues()

    static constexpr double kMaxBeatUnit = 1024.0; // far beyond any real note value
    static constexpr double kMaxFrames = 1.0e18;   // well inside int64, and false for NaN

    static bool sameNumber (double a, double b) noexcept { return std::abs (a - b) <= 0.0; }

    Dialect dialectOf (const Message& m) const noexcept
    {
        if (m.scale)
            return Dialect::ardour;

        if (m.beat)
        {
            // Carla's beat is the whole beat of barBeat; JUCE's is the song position.
            if (m.bar && m.barBeat && std::isfinite (*m.barBeat) && sameNumber (*m.beat, std::floor (*m.barBeat)))
            {
                // At the start of bar 0 both read alike: keep what the host was, and
                // before that take time:beat as the vocabulary means it (JUCE's way).
                if (sameNumber (*m.bar, 0.0) && sameNumber (*m.barBeat, 0.0))
                    return known ? hostDialect : Dialect::juce;
                return Dialect::carla;
            }
            return Dialect::juce;
        }

        // A message without position fields says nothing about its sender.
        if (! m.bar && ! m.barBeat && known)
            return hostDialect;

        return Dialect::timeVocabulary;
    }

    /** Until the host's reports tell otherwise: Ardour's and JUCE's tempo is taken in
        quarter notes (their default), the time vocabulary's in beats of the meter. */
    double defaultTempoScale() const noexcept
    {
        return hostDialect == Dialect::timeVocabulary || hostDialect == Dialect::carla ? quartersPerBeat() : 1.0;
    }

    /** A beat is 1/beatUnit of a whole note; a beat unit that is not a note value counts as a quarter. */
    double quartersPerBeat() const noexcept
    {
        return anchor.beatUnit > 0 ? 4.0 / static_cast<double> (anchor.beatUnit) : 1.0;
    }

    /** What a message says of the song position, in quarter notes. */
    struct Reading
    {
        std::optional<double> ppq;
        std::optional<double> barStart; // where the message's bar began
        double bar = 0.0;
    };

    /** Quarter notes from the start of the message's bar. `expected` is where the
        carried position lies in that bar, when the message reports the frame reached. */
    double inBarQuarters (double barBeat, std::optional<double> expected) const noexcept
    {
        if (hostDialect == Dialect::juce)
            return barBeat;

        if (hostDialect != Dialect::ardour)
            return barBeat * quartersPerBeat();

        // Ardour: whole beats of the meter, plus ticks counted in quarter notes.
        const auto beatQuarters = quartersPerBeat();
        const auto whole = std::floor (barBeat);

        // Beats longer than a quarter (x/2, x/1): Ardour 7.3 was seen both to run the
        // fraction up to the beat's length in quarter notes and to wrap it at every
        // quarter note, so only the fraction of a quarter note is sure. Carried on, the
        // nearest place with that fraction is meant; on a jump nothing tells, and the
        // whole part is taken as the beat.
        if (beatQuarters > 1.0 && std::isfinite (barBeat) && expected && std::isfinite (*expected))
            return *expected + std::remainder ((barBeat - whole) - *expected, 1.0);

        return whole * beatQuarters + (barBeat - whole);
    }

    Reading read (const Message& m, const Position& carried, bool atReachedFrame) const noexcept
    {
        Reading reading;

        if (hostDialect == Dialect::juce)
        {
            reading.ppq = m.beat;
            if (m.beat && m.bar && m.barBeat)
            {
                reading.bar = *m.bar;
                reading.barStart = *m.beat - *m.barBeat;
            }
            return reading;
        }

        if (! (m.bar && m.barBeat))
        {
            reading.ppq = m.beat;
            return reading;
        }

        reading.bar = *m.bar;
        const auto barStart = barStartOf (reading.bar);
        // Where the carried position lies in the message's bar, if it lies in it at all
        // (a host's bar lines may lie elsewhere than ours: then the message is read as
        // on a jump, and its bar is placed where it says).
        const auto inOurBar = carried.ppq - barStart;
        const auto expected = atReachedFrame && inOurBar > -kTickQuarters && inOurBar < quartersPerBar() + kTickQuarters
                                  ? std::optional<double> (inOurBar) : std::nullopt;
        reading.ppq = barStart + inBarQuarters (*m.barBeat, expected);
        if (std::isfinite (barStart))
            reading.barStart = barStart;
        return reading;
    }

    /** Where a bar of the current meter starts: from the stretch of this meter seen
        before that it lies in, or, never seen, as if this meter held from bar 0. */
    double barStartOf (double bar) const noexcept
    {
        if (const auto* ref = segmentAt (anchor.beatsPerBar, anchor.beatUnit, bar, true))
            return ref->startPpq + (bar - ref->bar) * quartersPerBar();
        return bar * quartersPerBar();
    }

    /** The stretch of a meter seen before that holds a bar (byBar) or a song position:
        the latest that starts at or before it, else the earliest. */
    const BarReference* segmentAt (double beatsPerBar, int beatUnit, double key, bool byBar) const noexcept
    {
        const BarReference* best = nullptr;
        const BarReference* earliest = nullptr;
        const auto startOf = [byBar] (const BarReference& r) { return byBar ? r.bar : r.startPpq; };

        for (const auto& ref : barReferences)
        {
            if (! ref.valid || ! sameNumber (ref.beatsPerBar, beatsPerBar) || ref.beatUnit != beatUnit)
                continue;
            if (startOf (ref) <= key + 1.0e-9 && (best == nullptr || startOf (ref) > startOf (*best)))
                best = &ref;
            if (earliest == nullptr || startOf (ref) < startOf (*earliest))
                earliest = &ref;
        }
        return best != nullptr ? best : earliest;
    }

    /** Notes where a bar of the current meter starts, unless a stretch seen before
        already puts it there; returns the stretch it belongs to. */
    BarReference* rememberBar (double bar, double startPpq) noexcept
    {
        if (! std::isfinite (bar) || ! std::isfinite (startPpq))
            return nullptr;

        if (auto* seen = const_cast<BarReference*> (segmentAt (anchor.beatsPerBar, anchor.beatUnit, bar, true)))
            if (std::abs (seen->startPpq + (bar - seen->bar) * quartersPerBar() - startPpq) <= 1.0e-6)
                return seen;

        auto* slot = &barReferences[nextBarSlot];
        nextBarSlot = (nextBarSlot + 1) % barReferences.size();
        *slot = BarReference { anchor.beatsPerBar, anchor.beatUnit, bar, startPpq, true, 0.0 };
        return slot;
    }

    /** A meter changes on a bar line of the meter before: that bar line, exactly, when
        the carried position agrees with it; else where the report puts the bar. */
    double barStartAfterMeterChange (double beatsBefore, int unitBefore, const Position& carried, double inBar) const noexcept
    {
        const auto fromReport = carried.ppq - inBar;
        if (const auto* ref = segmentAt (beatsBefore, unitBefore, carried.ppq, false))
        {
            const auto before = beatsBefore * (unitBefore > 0 ? 4.0 / unitBefore : 1.0);
            if (before > 0.0)
            {
                const auto line = ref->startPpq + std::round ((fromReport - ref->startPpq) / before) * before;
                if (std::abs (line - fromReport) < 0.01)
                    return line;
            }
        }
        return fromReport;
    }

    /** Whether the message reports the transport where it has got to. */
    bool continues (const Message& m, const Position& carried, const std::optional<double>& reported, bool meterChanged) const noexcept
    {
        if (! std::isfinite (carried.ppq))
            return false;

        // JUCE's song position is exact: any difference is the host's own.
        if (hostDialect == Dialect::juce || ! m.frame)
            return ! reported || std::abs (*reported - carried.ppq) <= kSamePositionQuarters;

        if (*m.frame != carried.frame)
            return false;

        // At the frame reached yet half a quarter note or more away, the meter the same:
        // no rounding, no tempo's note value and no x/2 reading explains that, so the
        // host moved without moving its frame (a relocation its frame did not follow).
        // Not Ardour: its frame always follows, and its own bar lines can lie elsewhere
        // than ours (after a meter change it may make the first bar short).
        return hostDialect == Dialect::ardour || meterChanged || ! reported || ! isFar (*reported, carried.ppq);
    }

    static bool isFar (double reported, double carried) noexcept { return std::abs (reported - carried) >= kFarQuarters; }

    /** Judges the tempo's note value from the reported progress since the tempo was
        last given; true when it changed. */
    bool learnTempoScale (std::int64_t frame, double reportedPpq, double carriedPpq) noexcept
    {
        if (! tempoReference || ! std::isfinite (reportedPpq) || ! std::isfinite (hostBpm) || hostBpm <= 0.0)
            return false;

        const auto frames = static_cast<double> (frame - tempoReference->frame);
        const auto progress = reportedPpq - tempoReference->ppq;
        const auto notes = frames * speed * hostBpm / (60.0 * sampleRate);

        if (! (std::abs (progress) >= kLearningSpanQuarters) || ! (std::abs (notes) > 0.0))
            return false;

        // Judged over the latest stretch only, so a new note value under the same
        // number (120 quarter notes, then 120 eighths) shows within a few cycles.
        const auto observed = progress / notes;
        tempoReference = Reference { frame, carriedPpq };

        // Note values a tempo is given in: whole to 32nd, and their triplets.
        constexpr double noteValues[] { 1, 2, 3, 4, 6, 8, 12, 16, 24, 32 };
        for (const auto n : noteValues)
        {
            const auto scale = 4.0 / n;
            if (std::abs (observed - scale) <= 0.12 * scale)
            {
                if (sameNumber (scale, quartersPerTempoNote))
                    return false;
                quartersPerTempoNote = scale;
                return true;
            }
        }
        return false;
    }

    void placeInBar (Position& position) const noexcept
    {
        const auto barLength = quartersPerBar();
        if (! (barLength > 0.0) || ! std::isfinite (position.ppq))
            return;

        auto refBar = 0.0;
        auto refStart = 0.0;
        if (const auto* ref = segmentAt (anchor.beatsPerBar, anchor.beatUnit, position.ppq, false))
        {
            refBar = ref->bar;
            refStart = ref->startPpq;
        }

        // A hair below a bar line (a position computed a rounding short) counts as on it.
        const auto bars = std::floor ((position.ppq - refStart) / barLength + 1.0e-9);
        const auto count = refBar + bars;
        if (! std::isfinite (count) || std::abs (count) >= 1.0e15)
            return;

        position.barStartPpq = refStart + bars * barLength;
        position.barCount = static_cast<std::int64_t> (count);
        position.hasBar = true;
    }

    double sampleRate;
    Position anchor;       // the transport at the last message
    double hostBpm = 120.0; // the tempo as the host wrote it
    double quartersPerTempoNote = 1.0;
    double speed = 0.0;    // host speed: 1 playing, 0 stopped (any other value scales)
    std::int64_t samplesSinceAnchor = 0;
    std::optional<Reference> tempoReference;
    std::array<BarReference, 16> barReferences {};
    std::size_t nextBarSlot = 0;
    Dialect hostDialect = Dialect::timeVocabulary;
    bool known = false;
};
