#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include "Palette.h"

/**
    The header's preset selector: the preset name between two arrows. Presses
    left of x = 20 call onPrevious, right of W - 20 call onNext, anywhere else
    onMenu (any mouse button). The owner sets presetText and presetMatches and
    repaints.
*/
class PresetPill final : public juce::Component
{
public:
    std::function<void()> onPrevious;
    std::function<void()> onNext;
    std::function<void()> onMenu;
    juce::String presetText { "INIT" };
    bool presetMatches = true;      // false dims the name: the parameters moved away from the preset

    void mouseEnter (const juce::MouseEvent& e) override;
    void mouseDown (const juce::MouseEvent& e) override;
    void paint (juce::Graphics& g) override;

    /** Width of each arrow's click zone, in pixels. */
    static constexpr int kArrowZone = 20;
};

/** The translucent rounded panel that groups the main controls, with a coloured border and title. */
class SectionPanel final : public juce::Component
{
public:
    juce::String titleText;
    juce::Colour accentColour { Palette::accentLime };

    /** Set by an owner that has already drawn this panel's surface (at this panel's
        place, in the same state) under it; paint then draws nothing itself. */
    bool surfaceDrawnByOwner = false;

    void paint (juce::Graphics& g) override;

    /** The panel's own drawing: translucent fill, outline and title. */
    void paintSurface (juce::Graphics& g) const;
};

/** A toggle button drawn as the "BYPASS" pill; yellow when engaged. */
class BypassPill final : public juce::ToggleButton
{
public:
    void paintButton (juce::Graphics& g, bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown) override;
};

/** A toggle button drawn as the "ON" pill with a status dot. */
class OnPill final : public juce::ToggleButton
{
public:
    juce::Colour accentColour { Palette::accentLime };

    void paintButton (juce::Graphics& g, bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown) override;
};
