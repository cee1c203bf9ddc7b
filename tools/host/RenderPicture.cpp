#include "RenderPicture.h"

#include <algorithm>
#include <cmath>

namespace tesk::host
{
    namespace
    {
        // The plug-in's own palette, so pictures look like the window they come from.
        const juce::Colour kBackground { 0xff17141f };
        const juce::Colour kLane { 0xff201c2b };
        const juce::Colour kInputWave { 0xff6f6690 };
        const juce::Colour kOutputWave { 0xffc6f432 };
        const juce::Colour kGainCurve { 0xfff2d74e };
        const juce::Colour kText { 0xffece8f6 };
        const juce::Colour kMuted { 0xff9d95b8 };

        constexpr int kCaptionHeight = 58;
        constexpr int kGridLabelHeight = 20;
        constexpr int kTimeAxisHeight = 22;
        constexpr int kLeftMargin = 10;

        juce::String formatTime (double seconds)
        {
            const auto whole = static_cast<int> (seconds);
            if (whole >= 3600)
                return juce::String::formatted ("%d:%02d:%02d", whole / 3600, (whole / 60) % 60, whole % 60);
            return juce::String::formatted ("%d:%02d", whole / 60, whole % 60);
        }
    }

    double quarterNotesForNoteValue (const juce::String& text)
    {
        const auto t = text.trim().toUpperCase();
        if (! t.startsWith ("1/"))
            return 0.0;

        const auto denominator = t.substring (2).getIntValue();
        if (denominator <= 0 || denominator > 256)
            return 0.0;

        auto quarters = 4.0 / denominator;
        if (t.endsWithChar ('T'))
            quarters *= 2.0 / 3.0;
        else if (t.endsWithChar ('D') || t.endsWithChar ('.'))
            quarters *= 1.5;
        return quarters;
    }

    void RenderPicture::Range::add (float lo, float hi) noexcept
    {
        if (! seen)
        {
            low = lo;
            high = hi;
            seen = true;
            return;
        }
        low = std::min (low, lo);
        high = std::max (high, hi);
    }

    void RenderPicture::Range::addValue (float value) noexcept
    {
        add (value, value);
        sum += value;
        ++count;
    }

    RenderPicture::RenderPicture (juce::int64 totalSamples, double rate)
        : total (std::max<juce::int64> (1, totalSamples)), sampleRate (rate),
          input (kWidth), output (kWidth), gain (kWidth)
    {
    }

    int RenderPicture::columnFor (juce::int64 sample) const noexcept
    {
        return static_cast<int> (juce::jlimit<juce::int64> (0, kWidth - 1, sample * kWidth / total));
    }

    void RenderPicture::addAudio (juce::int64 start, const float* const* in, int inputChannels,
                                  const float* const* out, int outputChannels, int numSamples)
    {
        int done = 0;
        while (done < numSamples)
        {
            // One pixel column at a time: the samples up to the next column's first.
            const auto column = columnFor (start + done);
            const auto nextColumnStart = (static_cast<juce::int64> (column + 1) * total + kWidth - 1) / kWidth;
            const auto n = static_cast<int> (juce::jlimit<juce::int64> (1, numSamples - done, nextColumnStart - (start + done)));

            for (int ch = 0; ch < inputChannels; ++ch)
            {
                const auto r = juce::FloatVectorOperations::findMinAndMax (in[ch] + done, n);
                input[(size_t) column].add (r.getStart(), r.getEnd());
            }
            for (int ch = 0; ch < outputChannels; ++ch)
            {
                const auto r = juce::FloatVectorOperations::findMinAndMax (out[ch] + done, n);
                output[(size_t) column].add (r.getStart(), r.getEnd());
            }
            done += n;
        }
    }

    void RenderPicture::addGain (juce::int64 start, const float* const* probe, int numChannels, int numSamples, float level)
    {
        hasGain = true;
        for (int i = 0; i < numSamples; ++i)
        {
            float g = 0.0f;
            for (int ch = 0; ch < numChannels; ++ch)
                g = std::max (g, std::abs (probe[ch][i]));
            g /= level;
            gain[(size_t) columnFor (start + i)].addValue (g);
        }
    }

    juce::Image RenderPicture::draw (const Labels& labels) const
    {
        juce::Image image (juce::Image::RGB, kWidth, kHeight, true);
        juce::Graphics g (image);
        g.fillAll (kBackground);

        // Caption: what was rendered and how.
        g.setColour (kText);
        g.setFont (juce::FontOptions (17.0f, juce::Font::bold));
        g.drawText (labels.title, kLeftMargin, 6, kWidth - 2 * kLeftMargin, 22, juce::Justification::centredLeft);

        const auto& t = labels.transport;
        juce::String transportText;
        if (! t.providePlayHead)
            transportText << "no play head (the plug-in keeps its own time)";
        else
            transportText << juce::String (t.bpm, 2).trimCharactersAtEnd ("0").trimCharactersAtEnd (".") << " BPM, start "
                          << juce::String (t.startPpq, 3).trimCharactersAtEnd ("0").trimCharactersAtEnd (".") << " quarter notes"
                          << (t.playing ? "" : ", transport stopped");
        if (labels.stepName.isNotEmpty())
            transportText << ", steps of " << labels.stepName;
        transportText << "   |   " << juce::String (labels.changedParameters.isEmpty() ? juce::String ("all parameters at their defaults")
                                                                                          : labels.changedParameters);
        g.setColour (kMuted);
        g.setFont (juce::FontOptions (14.0f));
        g.drawFittedText (transportText, kLeftMargin, 30, kWidth - 2 * kLeftMargin, 20, juce::Justification::centredLeft, 1, 0.8f);

        const auto gridTop = kCaptionHeight;
        const auto lanesTop = gridTop + kGridLabelHeight;
        const auto lanesBottom = kHeight - kTimeAxisHeight;
        const auto laneGap = 8;
        const auto laneHeight = (lanesBottom - lanesTop - laneGap) / 2;
        const juce::Rectangle<int> inLane (0, lanesTop, kWidth, laneHeight);
        const juce::Rectangle<int> outLane (0, lanesTop + laneHeight + laneGap, kWidth, laneHeight);

        g.setColour (kLane);
        g.fillRect (inLane);
        g.fillRect (outLane);

        const auto xForSample = [&] (double sample) { return static_cast<float> (sample * kWidth / static_cast<double> (total)); };

        // The tail, shaded: what the plug-in made after the input ended.
        if (labels.inputSamples < total)
        {
            const auto x = xForSample (static_cast<double> (labels.inputSamples));
            g.setColour (juce::Colours::black.withAlpha (0.25f));
            g.fillRect (juce::Rectangle<float> (x, (float) lanesTop, kWidth - x, (float) (lanesBottom - lanesTop)));
        }

        // The grid: bars, beats and steps of the simulated transport, each drawn
        // only when its lines stay far enough apart to read.
        if (t.providePlayHead && std::isfinite (t.bpm) && t.bpm > 0.0)
        {
            const auto samplesPerQuarter = 60.0 * sampleRate / t.bpm;
            const auto pixelsPerQuarter = samplesPerQuarter * kWidth / static_cast<double> (total);
            const auto beatsPerBar = 4;     // the simulated transport is always 4/4

            const auto drawLines = [&] (double spacingQuarters, juce::Colour colour, bool labelBars, bool labelBeats)
            {
                // Beat and step lines closer than 6 px would merge into a grey wash.
                if (spacingQuarters <= 0.0 || (! labelBars && pixelsPerQuarter * spacingQuarters < 6.0))
                    return;

                // Bars can be too dense to number each: number every n-th (n a
                // power of two), so that a four-digit bar number (about 34 px) fits
                // between two. Worked out, not counted up: no tempo and length can
                // make it overflow or loop.
                constexpr double kBarLabelPixels = 34.0;
                juce::int64 barLabelEvery = 1;
                const auto pixelsPerBar = pixelsPerQuarter * beatsPerBar;
                if (! (pixelsPerBar >= kBarLabelPixels))
                {
                    const auto doublings = pixelsPerBar > 0.0 ? std::ceil (std::log2 (kBarLabelPixels / pixelsPerBar)) : 62.0;
                    barLabelEvery = juce::int64 { 1 } << static_cast<int> (std::clamp (doublings, 0.0, 62.0));
                }

                // A stopped transport reports the start for every block; a
                // free-running plug-in still steps at the tempo, so the grid does too.
                const auto quartersShown = static_cast<double> (total) / samplesPerQuarter;
                const auto first = std::ceil (t.startPpq / spacingQuarters - 1.0e-9);
                const auto last = std::floor ((t.startPpq + quartersShown) / spacingQuarters + 1.0e-9);
                // More lines than pixels several times over says nothing.
                if (last - first > 20000.0)
                    return;

                for (auto k = first; k <= last; k += 1.0)
                {
                    const auto ppq = k * spacingQuarters;

                    // Dense bars: only the numbered ones get a line.
                    if (labelBars && barLabelEvery > 1)
                    {
                        const auto bar = static_cast<juce::int64> (std::floor (ppq / beatsPerBar + 1.0e-9));
                        if (bar % barLabelEvery != 0)
                            continue;
                    }
                    const auto x = static_cast<float> ((ppq - t.startPpq) * pixelsPerQuarter);
                    g.setColour (colour);
                    g.drawVerticalLine (juce::roundToInt (x), (float) lanesTop, (float) lanesBottom);

                    const auto beatIndex = ppq / 1.0;
                    const auto isWholeBeat = std::abs (beatIndex - std::round (beatIndex)) < 1.0e-6;
                    if (! isWholeBeat)
                        continue;

                    const auto beat = static_cast<juce::int64> (std::round (beatIndex));
                    const auto bar = (beat >= 0 ? beat / beatsPerBar : (beat - beatsPerBar + 1) / beatsPerBar) + 1;
                    const auto beatInBar = beat - (bar - 1) * beatsPerBar + 1;

                    if (labelBars && beatInBar == 1 && (bar - 1) % barLabelEvery == 0)
                    {
                        g.setColour (kText);
                        g.setFont (juce::FontOptions (14.0f, juce::Font::bold));
                        g.drawText (juce::String (bar), juce::roundToInt (x) + 3, gridTop, 60, kGridLabelHeight, juce::Justification::centredLeft);
                    }
                    else if (labelBeats && beatInBar != 1 && pixelsPerQuarter >= 30.0)   // room for "12.3"
                    {
                        g.setColour (kMuted);
                        g.setFont (juce::FontOptions (12.0f));
                        g.drawText (juce::String (bar) + "." + juce::String (beatInBar), juce::roundToInt (x) + 3, gridTop + 2,
                                    60, kGridLabelHeight - 2, juce::Justification::centredLeft);
                    }
                }
            };

            // Step lines need a little more room than beats to stay apart from them.
            if (labels.stepQuarterNotes > 0.0 && pixelsPerQuarter * labels.stepQuarterNotes >= 8.0)
                // Steps faint, beats stronger, bars strongest: the hierarchy a sequencer shows.
            drawLines (labels.stepQuarterNotes, juce::Colours::white.withAlpha (0.07f), false, false);
            drawLines (1.0, juce::Colours::white.withAlpha (0.16f), false, true);
            drawLines (beatsPerBar, juce::Colours::white.withAlpha (0.42f), true, false);
        }

        // Both lanes share one scale, set by the loudest peak of either, so
        // quiet material stays readable and the lanes still compare honestly.
        float peak = 0.0f;
        for (const auto* ranges : { &input, &output })
            for (const auto& r : *ranges)
                if (r.seen)
                    peak = std::max ({ peak, std::abs (r.low), std::abs (r.high) });
        const auto waveGain = peak > 1.0e-6f ? 1.0f / std::max (peak, 1.0e-3f) : 1.0f;

        // The gain over the input: 0 at the lane's bottom, unity at its top
        // (a gain above unity is drawn at the top edge). Per column a faint fill
        // under the mean, then (over the input) a faint band from the lowest to
        // the highest gain and the mean as a line: one opening is a crisp
        // shape, hours of openings an honest average instead of a solid block.
        juce::Path curve, band, fill;
        if (hasGain)
        {
            const auto bottom = static_cast<float> (inLane.getBottom() - 3);
            const auto span = static_cast<float> (inLane.getHeight() - 8);
            const auto yFor = [&] (float value) { return bottom - juce::jlimit (0.0f, 1.0f, value) * span; };
            bool started = false;

            for (int x = 0; x < kWidth; ++x)
            {
                const auto& r = gain[(size_t) x];
                if (! r.seen)
                    continue;
                const auto yMean = yFor (r.mean());
                if (! started)
                {
                    curve.startNewSubPath ((float) x, yMean);
                    fill.startNewSubPath ((float) x, bottom);
                    started = true;
                }
                curve.lineTo ((float) x + 0.5f, yMean);
                fill.lineTo ((float) x, yMean);
                fill.lineTo ((float) x + 1.0f, yMean);
                band.addRectangle ((float) x, yFor (r.high), 1.0f, std::max (1.0f, yFor (r.low) - yFor (r.high)));
            }
            fill.lineTo (curve.getBounds().getRight() + 1.0f, bottom);
            fill.closeSubPath();

            g.setColour (kGainCurve.withAlpha (0.10f));
            g.fillPath (fill);
        }

        // CUSTOM's steps under the gain: each step's level as a bar from the lane's
        // bottom, on the simulated transport's grid (4/4 from position 0, or restarting
        // at every bar, where a step running past the bar line ends).
        if (labels.customSteps && labels.stepQuarterNotes > 0.0 && t.providePlayHead && std::isfinite (t.bpm) && t.bpm > 0.0)
        {
            constexpr double barQuarters = 4.0;
            const auto& steps = *labels.customSteps;
            const auto samplesPerQuarter = 60.0 * sampleRate / t.bpm;
            const auto pixelsPerQuarter = samplesPerQuarter * kWidth / static_cast<double> (total);
            const auto quartersShown = static_cast<double> (total) / samplesPerQuarter;
            const auto step = labels.stepQuarterNotes;
            const auto bottom = static_cast<float> (inLane.getBottom() - 3);
            const auto span = static_cast<float> (inLane.getHeight() - 8);
            const auto xFor = [&] (double ppq) { return static_cast<float> ((ppq - t.startPpq) * pixelsPerQuarter); };

            // Only where a step is at least two pixels wide, and not more than the picture holds.
            if (pixelsPerQuarter * step >= 2.0 && quartersShown / step < 20000.0)
            {
                g.setColour (kGainCurve.withAlpha (0.22f));
                const auto end = t.startPpq + quartersShown;
                const auto cycle = static_cast<juce::int64> (std::clamp (steps.length, 1, StepPattern::kMaxSteps));
                const auto drawStep = [&] (juce::int64 index, double from, double to)
                {
                    const auto level = steps.openingLevel (static_cast<int> (((index % cycle) + cycle) % cycle));
                    const auto x0 = xFor (from), x1 = xFor (to);
                    if (level > 0.0f && x1 > 0.0f)
                        g.fillRect (juce::Rectangle<float> (x0 + 1.0f, bottom - level * span, std::max (1.0f, x1 - x0 - 2.0f), level * span));
                };

                if (labels.stepsFromBar)
                {
                    for (auto bar = std::floor (t.startPpq / barQuarters); bar * barQuarters < end; bar += 1.0)
                        for (juce::int64 i = 0; static_cast<double> (i) * step < barQuarters - 1.0e-9; ++i)
                        {
                            const auto from = bar * barQuarters + static_cast<double> (i) * step;
                            drawStep (i, from, std::min (from + step, (bar + 1.0) * barQuarters));
                        }
                }
                else
                {
                    for (auto k = std::floor (t.startPpq / step); k * step < end; k += 1.0)
                        drawStep (static_cast<juce::int64> (k), k * step, (k + 1.0) * step);
                }
            }
        }

        // Waveforms: each column from its lowest to its highest sample.
        const auto drawWave = [&] (const std::vector<Range>& ranges, juce::Rectangle<int> lane, juce::Colour colour)
        {
            const auto mid = static_cast<float> (lane.getCentreY());
            const auto scale = static_cast<float> (lane.getHeight()) * 0.46f;   // a full-scale peak nearly fills the lane
            g.setColour (juce::Colours::white.withAlpha (0.10f));
            g.drawHorizontalLine (lane.getCentreY(), 0.0f, (float) kWidth);
            g.setColour (colour);

            for (int x = 0; x < kWidth; ++x)
            {
                const auto& r = ranges[(size_t) x];
                if (! r.seen)
                    continue;
                const auto top = mid - juce::jlimit (-1.0f, 1.0f, r.high * waveGain) * scale;
                const auto bottom = mid - juce::jlimit (-1.0f, 1.0f, r.low * waveGain) * scale + 1.0f;
                g.drawVerticalLine (x, top, bottom);
            }
        };

        drawWave (input, inLane, kInputWave);
        drawWave (output, outLane, kOutputWave);

        if (hasGain)
        {
            g.setColour (kGainCurve.withAlpha (0.2f));
            g.fillPath (band);
            g.setColour (kGainCurve.withAlpha (0.95f));
            g.strokePath (curve, juce::PathStrokeType (1.4f));
        }

        if (labels.inputSamples < total)
        {
            const auto x = xForSample (static_cast<double> (labels.inputSamples));
            if (kWidth - x > 34.0f)
            {
                g.setColour (kMuted);
                g.setFont (juce::FontOptions (12.0f));
                g.drawText ("tail", juce::roundToInt (x) + 4, outLane.getBottom() - 18, 40, 16, juce::Justification::centredLeft);
            }
        }

        // Lane labels on a dark patch so the waveforms never hide them.
        const auto label = [&] (juce::Rectangle<int> lane, const juce::String& text, juce::Colour colour)
        {
            g.setFont (juce::FontOptions (14.0f, juce::Font::bold));
            const auto w = 16 + juce::GlyphArrangement::getStringWidthInt (g.getCurrentFont(), text);
            g.setColour (kBackground.withAlpha (0.85f));
            g.fillRoundedRectangle (juce::Rectangle<float> ((float) kLeftMargin - 4, (float) lane.getY() + 5, (float) w, 20.0f), 4.0f);
            g.setColour (colour);
            g.drawText (text, kLeftMargin + 4, lane.getY() + 5, w, 20, juce::Justification::centredLeft);
        };

        // Scaling by less than 5 % is not worth a note.
        const auto scaleNote = waveGain > 1.05f ? juce::String ("   (both lanes scaled to the loudest peak, ")
                                                      + juce::String (juce::Decibels::gainToDecibels (peak), 1) + " dBFS)"
                                                : juce::String();
        label (inLane, (hasGain ? "input, with the gain the plug-in applied (yellow, 0 to 1)" : "input") + scaleNote, kText);
        label (outLane, "output", kOutputWave);

        // Time along the bottom, in seconds, at a spacing that leaves room for the text.
        const auto seconds = static_cast<double> (total) / std::max (1.0, sampleRate);
        // Tick spacings a reader expects; the first that leaves 70 px for "1:00:00".
        double spacing = 1.0;
        for (const auto candidate : { 1.0, 2.0, 5.0, 10.0, 15.0, 30.0, 60.0, 120.0, 300.0, 600.0, 900.0, 1800.0, 3600.0 })
        {
            spacing = candidate;
            if (candidate / seconds * kWidth >= 70.0)
                break;
        }

        g.setFont (juce::FontOptions (12.0f));
        for (double s = 0.0; s <= seconds; s += spacing)
        {
            const auto x = static_cast<int> (s / seconds * kWidth);
            g.setColour (juce::Colours::white.withAlpha (0.35f));
            g.drawVerticalLine (x, (float) lanesBottom, (float) lanesBottom + 5.0f);
            g.setColour (kMuted);
            g.drawText (formatTime (s), x + 3, lanesBottom + 3, 80, kTimeAxisHeight - 4, juce::Justification::centredLeft);
        }

        return image;
    }
}
