/*
 * Fills the look-and-feel's colour table from the palette once, at construction, and then paints
 * knobs and picks combo box fonts on request. The two halves meet in the slider fill colour: the
 * constructor registers a default for it, and the knob painter asks the slider for it, so one knob
 * can differ without its own painting code. Body, rim, track and inner dot take palette colours
 * directly and ignore slider overrides. Painting keeps no state between calls, and its geometry
 * comes from the box it is handed.
 */
#include "TeskLookAndFeel.h"

#include "Palette.h"

TeskLookAndFeel::TeskLookAndFeel()
{
    using namespace Palette;

    setColour (juce::Slider::rotarySliderFillColourId, accentLime);
    setColour (juce::Slider::rotarySliderOutlineColourId, knobOutline);
    setColour (juce::Slider::thumbColourId, accentYellow);
    setColour (juce::Slider::textBoxTextColourId, textBright);
    setColour (juce::Slider::textBoxOutlineColourId, juce::Colours::transparentBlack);
    setColour (juce::Label::textColourId, textBright);
    setColour (juce::ComboBox::backgroundColourId, surface);
    setColour (juce::ComboBox::textColourId, textBright);
    setColour (juce::ComboBox::outlineColourId, outline);
    setColour (juce::ComboBox::arrowColourId, textMuted);
    setColour (juce::PopupMenu::backgroundColourId, surface);
    setColour (juce::PopupMenu::textColourId, textBright);
    // Highlighted items switch to dark text because the lime behind them replaces the dark
    // surface; change the two colours together. The text editor's selection below uses the same
    // pair.
    setColour (juce::PopupMenu::highlightedBackgroundColourId, accentLime);
    setColour (juce::PopupMenu::highlightedTextColourId, surfaceDeep);
    setColour (juce::PopupMenu::headerTextColourId, textMuted);
    setColour (juce::AlertWindow::backgroundColourId, surface);
    setColour (juce::AlertWindow::textColourId, textBright);
    setColour (juce::AlertWindow::outlineColourId, outline);
    setColour (juce::TextEditor::backgroundColourId, surfaceDeep);
    setColour (juce::TextEditor::textColourId, textBright);
    setColour (juce::TextEditor::highlightedTextColourId, surfaceDeep);
    setColour (juce::TextEditor::highlightColourId, accentLime);
    setColour (juce::TextEditor::outlineColourId, outline);
    setColour (juce::TextEditor::focusedOutlineColourId, accentYellow);
    setColour (juce::TextButton::buttonColourId, surface);
    setColour (juce::TextButton::textColourOffId, textBright);
}

TeskLookAndFeel::~TeskLookAndFeel() = default;

void TeskLookAndFeel::drawRotarySlider (juce::Graphics& g, int x, int y, int width, int height,
                                        float sliderPosProportional, float rotaryStartAngle, float rotaryEndAngle,
                                        juce::Slider& slider)
{
    constexpr float inset = 3.0f;
    constexpr float bodyRadius = 0.78f;         // of r
    constexpr float trackRadius = 0.92f;
    constexpr float trackThickness = 2.6f;
    constexpr float pointerDistance = 0.52f;
    constexpr float pointerOuterDiameter = 6.8f;    // fixed pixel sizes: only the distance scales
    constexpr float pointerInnerDiameter = 3.0f;

    // The clamp keeps the radius from going negative in boxes under 6 px. A 38 px box gives w = h
    // = 32, so r = 16.
    const auto w = std::max (static_cast<float> (width) - 2.0f * inset, 0.0f);
    const auto h = std::max (static_cast<float> (height) - 2.0f * inset, 0.0f);
    // The shorter side sets the radius, so the knob stays round and centred in a box that is not
    // square.
    const auto r = 0.5f * std::min (w, h);
    const auto cx = static_cast<float> (x) + inset + 0.5f * w;
    const auto cy = static_cast<float> (y) + inset + 0.5f * h;
    const auto angle = rotaryStartAngle + sliderPosProportional * (rotaryEndAngle - rotaryStartAngle);
    // A colour set on the slider itself wins; otherwise the lookup falls back to the
    // look-and-feel's colour. The false keeps parent components out of the search.
    const auto valueColour = slider.findColour (juce::Slider::rotarySliderFillColourId, false);

    const juce::Rectangle<float> body (cx - bodyRadius * r, cy - bodyRadius * r, 2.0f * bodyRadius * r, 2.0f * bodyRadius * r);
    // A radial gradient centred up and to the left of the knob. The second point sets its radius,
    // about 1.58 r, so the shading still changes at the far edge of the body.
    g.setGradientFill (juce::ColourGradient (Palette::knobHighlight, cx - 0.4f * r, cy - 0.6f * r,
                                             Palette::knobShadow, cx + 0.5f * r, cy + 0.7f * r, true));
    g.fillEllipse (body);

    g.setColour (Palette::outline);
    g.drawEllipse (body, 1.4f);

    const juce::PathStrokeType stroke (trackThickness, juce::PathStrokeType::curved, juce::PathStrokeType::rounded);

    juce::Path track;
    // At r = 16 the track's centre line is at 14.72 px and its stroke covers 13.42 to 16.02 px,
    // just clear of the rim, which ends at 13.18 px. The stroke width is fixed, so this gap
    // changes with the knob's size.
    track.addCentredArc (cx, cy, trackRadius * r, trackRadius * r, 0.0f, rotaryStartAngle, rotaryEndAngle, true);
    g.setColour (Palette::knobTrack);
    g.strokePath (track, stroke);

    juce::Path value;
    // Same radius and stroke as the track, so it must be drawn afterwards to cover the part up to
    // the current angle.
    value.addCentredArc (cx, cy, trackRadius * r, trackRadius * r, 0.0f, rotaryStartAngle, angle, true);
    g.setColour (valueColour);
    g.strokePath (value, stroke);

    // Angles run clockwise from 12 o'clock and y grows downwards, hence sine for x and minus
    // cosine for y: angle 0 puts the dot straight above the centre, a quarter turn puts it to the
    // right.
    const juce::Point<float> pointer (cx + pointerDistance * r * std::sin (angle), cy - pointerDistance * r * std::cos (angle));
    g.setColour (valueColour);
    g.fillEllipse (juce::Rectangle<float> (pointerOuterDiameter, pointerOuterDiameter).withCentre (pointer));
    g.setColour (Palette::surfaceDeep);
    g.fillEllipse (juce::Rectangle<float> (pointerInnerDiameter, pointerInnerDiameter).withCentre (pointer));
}

juce::Font TeskLookAndFeel::getComboBoxFont (juce::ComboBox& box)
{
    // The framework's default (up to 16 px) cuts the longer choices off in the
    // design's 88 px boxes; 12 px bold fits them and matches the labels' style.
    constexpr float comboFontHeight = 12.0f;
    // The height limit takes over in boxes under about 14 px: a 22 px box gets 12 px text, a 10 px
    // box 8.5 px.
    return juce::Font (juce::FontOptions (std::min (comboFontHeight, static_cast<float> (box.getHeight()) * 0.85f), juce::Font::bold));
}

