#pragma once

#include <processor/StepEdits.h>
#include <processor/StepSource.h>
#include <style/Pills.h>

/**
    The pattern's steps, playing along and editable: one cell per step (two rows of
    16 above 16 steps), the sounding one lit. It reads and edits only through a
    StepSource, so it never holds up the audio thread; its owner calls refresh()
    from a timer it already runs.

    Mouse: a click turns a step on or off, a drag up or down sets its level, a
    double-click returns it to full; the right button (or the EDIT pill) opens the
    menu of whole-pattern edits and the length. Keys (while it has the keyboard):
    Left and Right move between steps (Home, End), Space or Return toggles, Up and
    Down change the level by 10 % (with Shift by 1 %), Ctrl+Z undoes and
    Ctrl+Shift+Z (or Ctrl+Y) redoes. Editing a named pattern makes CUSTOM from the
    steps shown (StepSource::setCustomSteps), so the named patterns never change.

    To assistive technology it is one element titled "Steps" whose value is the
    step the keys are on ("Step 5 of 16, on, 80 %"); a press toggles that step,
    and a value typed for it ("40 %", "off") sets it.
*/
class StepView final : public juce::Component
{
public:
    explicit StepView (StepSource& source);
    ~StepView() override;

    /** Reads the source (steps, pattern, sounding step) and repaints what changed. */
    void refresh();

    //==============================================================================
    // The anchor choice, SONG or BAR, wired by the owner to its parameter.

    ChoicePill anchorPill { { "SONG", "BAR" } };

    /** Hides the anchor choice where there is no such parameter to attach it to. */
    void setAnchorAvailable (bool available);

    /** The names of the five named patterns, for the header. */
    juce::StringArray namedPatternNames { "STRAIGHT", "OFFBEAT", "3-3-2", "GALLOP", "RANDOM" };

    //==============================================================================
    // Edits: what the mouse, the keys and the menu do. Each is one undo step.

    enum class Command { reset, clear, fill, invert, shiftLeft, shiftRight, randomize };

    void perform (Command command);
    void toggleStep (int step);
    void setStepLevel (int step, float level);
    void setStepFull (int step);
    void setLength (int length);
    bool undo();
    bool redo();

    /** Seeds "Randomize" (it is seeded from the clock otherwise). */
    void setRandomSeed (juce::int64 seed) { randomizer.setSeed (seed); }

    const StepEditHistory& getHistory() const noexcept { return history; }

    //==============================================================================
    // What the view shows.

    /** The steps as last read from the source or set by an edit. */
    const StepPattern& getShownSteps() const noexcept { return shown; }

    /** The step drawn lit (the sounding one, within the length), or -1. */
    int getLitStep() const noexcept { return lit; }

    /** The step the keys are on; always within the length. */
    int getFocusedStep() const noexcept { return focused; }
    void setFocusedStep (int step);

    /** How a screen reader hears a step: "Step 5 of 16, on, 80 %", "Step 6 of 16, off". */
    juce::String describeStep (int step) const;

    /** A step's cell in the view's coordinates (empty for a step outside the length). */
    juce::Rectangle<float> getStepBounds (int step) const;

    /** The step whose cell (or the gap beside it) holds a point; -1 for none. */
    int stepAt (juce::Point<float> position) const;

    /** The menu as the EDIT pill and the right button open it. */
    juce::PopupMenu buildMenu();

    /** What a menu choice does (0 = dismissed). */
    void handleMenuResult (int result);

    static constexpr int kResetItem = 1, kClearItem = 2, kFillItem = 3, kInvertItem = 4,
                         kShiftLeftItem = 5, kShiftRightItem = 6, kRandomizeItem = 7,
                         kUndoItem = 8, kRedoItem = 9;
    static constexpr int kLengthItemBase = 100;     // + the length, 1..32

    /** A drag this far up (in the view's own pixels) takes a level from 0 to 100 %. */
    static constexpr float kDragRange = 100.0f;

    //==============================================================================
    void paint (juce::Graphics& g) override;
    void resized() override;
    void mouseDown (const juce::MouseEvent& e) override;
    void mouseDrag (const juce::MouseEvent& e) override;
    void mouseUp (const juce::MouseEvent& e) override;
    void mouseDoubleClick (const juce::MouseEvent& e) override;
    bool keyPressed (const juce::KeyPress& key) override;
    void focusGained (FocusChangeType cause) override;
    void focusLost (FocusChangeType cause) override;

private:
    std::unique_ptr<juce::AccessibilityHandler> createAccessibilityHandler() override;

    /** Hands edited steps to the source, noting the steps before for undo. */
    void apply (const StepPattern& edited);

    /** Hands steps to the source without noting them (a drag on its way, undo, redo). */
    void show (const StepPattern& steps);

    void showMenu (juce::Component* target);
    juce::String headerText() const;
    juce::Rectangle<float> gridArea() const;
    void announceFocusedStep();

    StepSource& source;
    StepEditHistory history;
    juce::Random randomizer;

    StepPattern shown;          // what the cells draw
    bool customChosen = false;
    int namedIndex = 0;
    int lit = -1;
    int focused = 0;

    // A press on a step: the steps before it, for a drag to set a level from and
    // to undo as one edit; -1 when no press is on a step.
    int pressedStep = -1;
    StepPattern pressedSteps;
    float pressedLevel = 0.0f;
    bool dragging = false;

    MenuPill menuPill { "EDIT" };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (StepView)
};
