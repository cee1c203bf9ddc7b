#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include "Palette.h"

/**
    An invisible button over one zone of the preset pill. It lets the keyboard
    (Space or Return) and assistive technology press that zone; it paints
    nothing and lets mouse presses through to the pill.
*/
class PresetPillSegment final : public juce::Button
{
public:
    explicit PresetPillSegment (const juce::String& title);

    void paintButton (juce::Graphics&, bool, bool) override {}
    bool keyPressed (const juce::KeyPress& key) override;
};

/**
    The header's preset selector: the preset name between two arrows. Presses
    left of x = 20 call onPrevious, right of W - 20 call onNext, anywhere else
    onMenu (any mouse button). The owner sets presetText and presetMatches and
    repaints.

    To the keyboard and to assistive technology the pill is three buttons,
    "Previous preset", "Presets: <name>" and "Next preset", in that order.
*/
class PresetPill final : public juce::Component
{
public:
    PresetPill();

    std::function<void()> onPrevious;
    std::function<void()> onNext;
    std::function<void()> onMenu;
    juce::String presetText { "INIT" };
    bool presetMatches = true;      // false dims the name: the parameters moved away from the preset

    void mouseEnter (const juce::MouseEvent& e) override;
    void mouseDown (const juce::MouseEvent& e) override;
    void paint (juce::Graphics& g) override;
    void resized() override;

    /**
        Names the preset to assistive technology: the middle button becomes
        "Presets: <name>", with "(modified)" while matches is false.
    */
    void announcePreset (const juce::String& name, bool matches);

    /** The three buttons as assistive technology sees them: previous, menu, next. */
    PresetPillSegment& getPreviousSegment() noexcept { return previousSegment; }
    PresetPillSegment& getMenuSegment() noexcept { return menuSegment; }
    PresetPillSegment& getNextSegment() noexcept { return nextSegment; }

    /** Width of each arrow's click zone, in pixels. */
    static constexpr int kArrowZone = 20;

private:
    std::unique_ptr<juce::AccessibilityHandler> createAccessibilityHandler() override;

    PresetPillSegment previousSegment { "Previous preset" };
    PresetPillSegment menuSegment { "Presets" };
    PresetPillSegment nextSegment { "Next preset" };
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

private:
    // Decoration only: assistive technology reads the controls inside it, never the panel.
    std::unique_ptr<juce::AccessibilityHandler> createAccessibilityHandler() override;
};

/** A toggle button drawn as the "BYPASS" pill; yellow when engaged. Space or Return presses it. */
class BypassPill final : public juce::ToggleButton
{
public:
    void paintButton (juce::Graphics& g, bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown) override;
    bool keyPressed (const juce::KeyPress& key) override;
};

/** A toggle button drawn as the "ON" pill with a status dot. Space or Return presses it. */
class OnPill final : public juce::ToggleButton
{
public:
    juce::Colour accentColour { Palette::accentLime };

    void paintButton (juce::Graphics& g, bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown) override;
    bool keyPressed (const juce::KeyPress& key) override;
};

/**
    The "STEPS" switch: a toggle drawn like the ON pill, with three small bars for a
    mark. Space or Return presses it.
*/
class StepsPill final : public juce::ToggleButton
{
public:
    juce::Colour accentColour { Palette::accentLime };

    void paintButton (juce::Graphics& g, bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown) override;
    bool keyPressed (const juce::KeyPress& key) override;
};

/**
    A pill cut into one segment per choice, the chosen one lit. A press on a segment
    asks for that choice through onChoose; Space, Return and the arrow keys ask for
    the next (or previous) one. The owner sets the choice with setChosen, so a pill
    attached to a parameter shows the parameter, whatever asked for it.

    To assistive technology it is one button titled as the component, whose value
    is the chosen text and whose press steps to the next choice.
*/
class ChoicePill final : public juce::Component
{
public:
    explicit ChoicePill (const juce::StringArray& choiceTexts);

    std::function<void (int)> onChoose;
    juce::Colour accentColour { Palette::accentLime };

    void setChosen (int index);
    int getChosen() const noexcept { return chosen; }
    const juce::StringArray& getChoices() const noexcept { return choices; }

    /** The segment under a point in the pill's own coordinates (-1 outside). */
    int segmentAt (juce::Point<int> position) const;

    void paint (juce::Graphics& g) override;
    void mouseDown (const juce::MouseEvent& e) override;
    bool keyPressed (const juce::KeyPress& key) override;

private:
    std::unique_ptr<juce::AccessibilityHandler> createAccessibilityHandler() override;
    void ask (int index);

    juce::StringArray choices;
    int chosen = 0;
};

/** A small pill with a text and a chevron that opens a menu (its onClick). Space or Return presses it. */
class MenuPill final : public juce::Button
{
public:
    explicit MenuPill (const juce::String& buttonText);

    void paintButton (juce::Graphics& g, bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown) override;
    bool keyPressed (const juce::KeyPress& key) override;
};
