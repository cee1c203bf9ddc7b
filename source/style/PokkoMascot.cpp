/*
 * Paints a round face with an open mouth, teeth and eyes as vector shapes, back to front, so each
 * layer covers part of the one before. Nearly all sizes are fractions of one radius, and the pose
 * comes from members read at each paint: sway tilts the figure, the jitter values shift it,
 * mouthOpen drives both jaw and eyes, and shapeAmount sets tooth length.
 */
#include "PokkoMascot.h"

#include "Palette.h"

namespace
{
    // Pie segment angles run clockwise from twelve o'clock, so this points right, and kFiveHalfPi
    // is the same direction one full turn later.
    constexpr float kHalfPi = 1.5707964f;
    constexpr float kFiveHalfPi = 7.853982f;
    constexpr float kMaxTilt = 0.14f;           // radians at full sway, about 8 degrees
    constexpr int kTeethPerJaw = 4;
}

PokkoMascot::PokkoMascot()
{
    setInterceptsMouseClicks (false, false);
    setAccessible (false);      // decoration: nothing for a screen reader to read
}

void PokkoMascot::paint (juce::Graphics& g)
{
    const auto width = static_cast<float> (getWidth());
    const auto height = static_cast<float> (getHeight());
    const auto R = 0.34f * std::min (width, height);
    const auto cx = width / 2.0f + jitterX;
    const auto cy = height / 2.0f + jitterY + 4.0f;     // sits a little below the middle

    juce::Graphics::ScopedSaveState saved (g);
    // Everything drawn after this tilts about the body's centre, shadow included; the saved state
    // undoes it on return.
    g.addTransform (juce::AffineTransform::rotation (sway * kMaxTilt, cx, cy));

    // Half-angle of the mouth: a sliver when shut, almost a right angle wide open.
    const auto j = (mouthOpen * 0.85f + 0.12f) * 0.5f;

    g.setColour (juce::Colours::black.withAlpha (0.35f));
    g.fillEllipse (cx - 1.02f * R, cy + 0.85f * R, 2.04f * R, 0.35f * R);

    juce::Path bodyPath;
    // The body runs clockwise from the lower jaw round to the upper one, leaving a gap of 2j on
    // the right. mouthOpen 0 gives j = 0.06 radians, 1 gives 0.485.
    bodyPath.addPieSegment (cx - R, cy - R, 2.0f * R, 2.0f * R, kHalfPi + j, kFiveHalfPi - j, 0.0f);
    g.setGradientFill (juce::ColourGradient (Palette::accentLime.brighter (0.15f), cx - 0.4f * R, cy - 0.7f * R,
                                             Palette::accentLimeDark, cx + 0.4f * R, cy + 0.8f * R, true));
    g.fillPath (bodyPath);

    g.setColour (Palette::accentLimeDark.darker (0.3f));
    g.strokePath (bodyPath, juce::PathStrokeType (2.5f));

    juce::Path mouth;
    mouth.addPieSegment (cx - 0.98f * R, cy - 0.98f * R, 1.96f * R, 1.96f * R, kHalfPi - j, kHalfPi + j, 0.0f);
    g.setColour (Palette::mouthInterior);
    g.fillPath (mouth);

    const auto s = std::sin (j);
    const auto c = std::cos (j);
    // shapeAmount 0 gives teeth 0.15 R long, 1 gives 0.2 R.
    const auto toothLength = ((shapeAmount * 0.5f + 0.5f) * 0.1f + 0.1f) * R;

    g.setColour (Palette::toothWhite);
    for (const auto sigma : { -1.0f, 1.0f })    // upper jaw, then lower
    {
        for (int k = 0; k < kTeethPerJaw; ++k)
        {
            // Positions along the jaw edge as fractions of R: the first tooth spans 0.34 to 0.455,
            // the last 0.805 to 0.92, with gaps of 0.04.
            const auto t0 = 0.34f + 0.155f * static_cast<float> (k);
            const auto t1 = t0 + 0.115f;
            const auto tm = (t0 + t1) / 2.0f;

            juce::Path tooth;
            tooth.startNewSubPath (cx + c * R * t0, cy + sigma * s * R * t0);
            // y grows downwards, so subtracting sigma times the length points upper teeth down and
            // lower teeth up.
            tooth.lineTo (cx + c * R * tm, cy + sigma * s * R * tm - sigma * toothLength);
            tooth.lineTo (cx + c * R * t1, cy + sigma * s * R * t1);
            tooth.closeSubPath();
            g.fillPath (tooth);
        }
    }

    // Eyes squint as the mouth shuts.
    const auto e = 0.2f * R;
    // Scales eye height only: 1 when mouthOpen is 1, 0.45 when it is 0.
    const auto q = 1.0f - (1.0f - mouthOpen) * 0.55f;
    const juce::Point<float> e1 (cx - 0.18f * R, cy - 0.52f * R);
    const juce::Point<float> e2 (cx + 0.42f * R, cy - 0.62f * R);

    g.setColour (juce::Colours::white);
    g.fillEllipse (e1.x - e, e1.y - q * e, 2.0f * e, 2.0f * q * e);
    g.fillEllipse (e2.x - 0.8f * e, e2.y - 0.8f * q * e, 1.6f * e, 1.6f * q * e);

    const auto p = 0.45f * e;
    g.setColour (Palette::pupilDark);
    // The pupil shares the squint factor q, so it flattens with the white and stays within it.
    g.fillEllipse (e1.x + 0.15f * e - p, e1.y - q * p, 2.0f * p, 2.0f * q * p);
    g.fillEllipse (e2.x + 0.1f * e - 0.8f * p, e2.y - 0.8f * q * p, 1.6f * p, 1.6f * q * p);
}
