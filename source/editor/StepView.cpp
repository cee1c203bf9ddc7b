/*
 * Draws a pattern of steps as a grid of one or two rows and turns clicks, drags, keys, menu
 * choices and screen reader actions into edits of it. The steps are held by the source: refresh()
 * copies them into shown, which painting, hit testing and the menu read, while an edit starts from
 * the steps the source holds at that moment. The single edits end in apply(), which records the
 * change in the history and passes the result to show(), and show() hands it to the source. A drag
 * calls show() on each move and records once on release. undo() and redo() go straight to show(),
 * so they are not recorded as new edits.
 */
#include "StepView.h"

#include <style/Palette.h>

namespace
{
    juce::Font boldFont (float height) { return juce::Font (juce::FontOptions (height, juce::Font::bold)); }

    // Layout in the view's own (design) pixels. The grid has 16 columns in groups of
    // four, a beat apart at the usual 1/16 rate; a wider gap marks each group.
    constexpr int kColumns = 16;
    constexpr int kGroup = 4;
    constexpr float kHeaderHeight = 20.0f;
    constexpr float kGridTop = 26.0f;
    constexpr float kCellGap = 4.0f;
    constexpr float kGroupGap = 10.0f;
    constexpr float kRowGap = 8.0f;
    constexpr float kCellCorner = 4.0f;
    constexpr float kPillHeight = 18.0f;
    constexpr int kMenuPillWidth = 52;
    constexpr int kAnchorPillWidth = 84;
    constexpr int kPillSpacing = 6;

    // The header's texts: the smallest that still reads at the window's smallest scale.
    constexpr float kHeaderFontHeight = 11.0f;
    constexpr float kLabelFontHeight = 9.5f;

    // Keyboard level steps, in percent.
    constexpr int kLevelStep = 10;
    constexpr int kFineLevelStep = 1;

    // A press that moves less than this is a click, not a drag.
    constexpr int kDragThreshold = 3;

    // 16 steps still fit one row and 17 open a second. Two rows hold 32 steps; cells beyond that
    // would be laid out below the grid area.
    int rowsFor (int length) noexcept { return length > kColumns ? 2 : 1; }

    /** Percent one keyboard step up (+1) or down (-1), landing on multiples of the step. */
    int steppedPercent (int percent, int direction, int step) noexcept
    {
        // Integer division finds the neighbouring multiple. With a step of 10, 45 goes up to (4 +
        // 1) * 10 = 50 and down to (54 / 10 - 1) * 10 = 40, while 40 goes down to 30 and does not
        // stay put. At the ends the clamp catches 110 and -10.
        const auto next = direction > 0 ? (percent / step + 1) * step : ((percent + step - 1) / step - 1) * step;
        return std::clamp (next, 0, 100);
    }
}

//==============================================================================
StepView::StepView (StepSource& s) : source (s)
{
    setTitle ("Steps");
    setWantsKeyboardFocus (true);

    // As everywhere in the window, a click never takes the keyboard: the keys keep
    // going where the user last sent them with Tab.
    setMouseClickGrabsKeyboardFocus (false);

    anchorPill.setTitle ("Anchor");
    anchorPill.setMouseClickGrabsKeyboardFocus (false);
    addAndMakeVisible (anchorPill);

    menuPill.setTitle ("Step edits");
    menuPill.setWantsKeyboardFocus (true);
    menuPill.setMouseClickGrabsKeyboardFocus (false);
    // The pill is a member and goes when the view goes, so its callback can hold a plain this. The
    // menu it opens can outlast the view and needs a SafePointer, see showMenu().
    menuPill.onClick = [this] { showMenu (&menuPill); };
    addAndMakeVisible (menuPill);

    // Reading order inside the view: the steps, then the anchor, then the menu.
    anchorPill.setExplicitFocusOrder (1);
    menuPill.setExplicitFocusOrder (2);

    // Fills shown from the source, so that the first paint and the first layout of cells have a
    // pattern to work on.
    refresh();
}

StepView::~StepView() = default;

void StepView::setAnchorAvailable (bool available)
{
    // The pill hides itself, but its "ANCHOR" label and the room left for the header texts are
    // drawn by this view, hence the repaint of the view as well.
    anchorPill.setVisible (available);
    repaint();
}

//==============================================================================
void StepView::refresh()
{
    // Sanitized like shown itself, so the comparison below sets like against like.
    const auto steps = source.getShownSteps().sanitized();
    const auto custom = source.isCustomChosen();
    const auto named = source.getNamedPatternIndex();

    if (steps != shown || custom != customChosen || named != namedIndex)
    {
        // Must be taken before shown is replaced, since describeStep() reads it. Going from 16
        // steps to 8 with the focus on index 12 moves the focus to 7, and the text changes from
        // "Step 13 of 16" to "Step 8 of 8", which is announced. A change that leaves this text
        // alone is only repainted.
        const auto focusedBefore = describeStep (focused);
        shown = steps;
        customChosen = custom;
        namedIndex = named;
        // Needs a length of at least 1: std::clamp is undefined when the upper bound lies below
        // the lower one.
        focused = std::clamp (focused, 0, shown.length - 1);
        repaint();

        if (describeStep (focused) != focusedBefore)
            announceFocusedStep();
    }

    // Any index outside the shown pattern becomes -1, the one value for "nothing sounds", so that
    // two different invalid indices do not count as a change.
    auto sounding = source.getSoundingStep();
    if (sounding < 0 || sounding >= shown.length)
        sounding = -1;

    if (sounding != lit)
    {
        // Only the cell that goes dark and the one that lights up are repainted, so the old one
        // has to be marked before lit changes. For -1 getStepBounds() gives an empty rectangle,
        // and only a few pixels at the view's corner are marked.
        repaint (getStepBounds (lit).expanded (2.0f).getSmallestIntegerContainer());
        lit = sounding;
        repaint (getStepBounds (lit).expanded (2.0f).getSmallestIntegerContainer());
    }
}

//==============================================================================
void StepView::show (const StepPattern& steps)
{
    // Hands the steps on without touching the history; whoever calls this decides whether and when
    // to record. customChosen is set here too, so the header turns to "CUSTOM" without waiting for
    // the next refresh().
    shown = steps.sanitized();
    source.setCustomSteps (shown);
    customChosen = true;
    focused = std::clamp (focused, 0, shown.length - 1);
    repaint();
    announceFocusedStep();
}

// Both sides are sanitized before they are compared, so a difference that sanitizing removes
// counts as no change and leaves no history entry.
void StepView::apply (const StepPattern& edited)
{
    const auto before = source.getShownSteps().sanitized();
    const auto after = edited.sanitized();

    // An edit that changes nothing leaves a named pattern named.
    if (after == before)
        return;

    history.record (before, after);
    show (after);
}

void StepView::perform (Command command)
{
    const auto current = source.getShownSteps().sanitized();

    switch (command)
    {
        // Reset alone starts from the named pattern's steps; the other commands work on the
        // current ones. It goes through apply() like them, so it can be undone.
        case Command::reset:      apply (StepEdits::reset (source.getNamedSteps())); break;
        case Command::clear:      apply (StepEdits::clear (current)); break;
        case Command::fill:       apply (StepEdits::fill (current)); break;
        case Command::invert:     apply (StepEdits::invert (current)); break;
        case Command::shiftLeft:  apply (StepEdits::shiftLeft (current)); break;
        case Command::shiftRight: apply (StepEdits::shiftRight (current)); break;
        case Command::randomize:  apply (StepEdits::randomize (current, randomizer)); break;
    }
}

// The index is passed on as it is. The callers here take it from stepAt(), after ruling out -1, or
// from focused, which is kept within the shown pattern.
void StepView::toggleStep (int step)
{
    apply (StepEdits::toggle (source.getShownSteps(), step));
}

// The level is a fraction, so 0.45 stands for 45 %. Callers convert from percent before they come
// here.
void StepView::setStepLevel (int step, float level)
{
    apply (StepEdits::setLevel (source.getShownSteps(), step, level));
}

void StepView::setStepFull (int step)
{
    apply (StepEdits::full (source.getShownSteps(), step));
}

void StepView::setLength (int length)
{
    apply (StepEdits::setLength (source.getShownSteps(), length));
}

bool StepView::undo()
{
    if (const auto previous = history.undo (source.getShownSteps().sanitized()))
    {
        // show() and not apply(): apply() would record the step back as a new edit. When the
        // history has nothing to give back, the steps stay as they are and the result is false.
        show (*previous);
        return true;
    }
    return false;
}

bool StepView::redo()
{
    if (const auto next = history.redo (source.getShownSteps().sanitized()))
    {
        show (*next);
        return true;
    }
    return false;
}

//==============================================================================
void StepView::setFocusedStep (int step)
{
    // Callers may pass an index one past either end. Left on the first step asks for -1, gets 0
    // and returns below without a repaint or an announcement.
    const auto clamped = std::clamp (step, 0, shown.length - 1);
    if (clamped == focused)
        return;

    repaint (getStepBounds (focused).expanded (2.0f).getSmallestIntegerContainer());
    focused = clamped;
    repaint (getStepBounds (focused).expanded (2.0f).getSmallestIntegerContainer());
    announceFocusedStep();
}

// Counts from 1 for the reader: index 4 of 16 at level 0.45 reads "Step 5 of 16, on, 45 %". An off
// step's level is left out, and since refresh() compares these texts, a change to that level alone
// is not announced by it.
juce::String StepView::describeStep (int step) const
{
    if (step < 0 || step >= shown.length)
        return {};

    const auto i = static_cast<size_t> (step);
    auto text = "Step " + juce::String (step + 1) + " of " + juce::String (shown.length) + ", ";
    if (shown.on[i])
        text << "on, " << StepEdits::percent (shown.levels[i]) << " %";
    else
        text << "off";
    return text;
}

void StepView::announceFocusedStep()
{
    // JUCE gives no handler while the view is not in a window, for instance during construction,
    // so nothing is announced then.
    if (auto* handler = getAccessibilityHandler())
        handler->notifyAccessibilityEvent (juce::AccessibilityEvent::valueChanged);
}

//==============================================================================
juce::Rectangle<float> StepView::gridArea() const
{
    return { 0.0f, kGridTop, static_cast<float> (getWidth()), std::max (0.0f, static_cast<float> (getHeight()) - kGridTop) };
}

juce::Rectangle<float> StepView::getStepBounds (int step) const
{
    if (step < 0 || step >= shown.length)
        return {};

    const auto area = gridArea();
    const auto rows = rowsFor (shown.length);
    // 16 columns have 15 gaps: 12 of 4 px inside the groups and 3 of 10 px between them, 78 px in
    // all. A view 398 px wide gets cells of (398 - 78) / 16 = 20 px. The division is by 16
    // whatever the length, so a pattern of 8 steps fills the left half and its cells do not widen.
    const auto cellWidth = std::max (0.0f, (area.getWidth() - (kColumns - kColumns / kGroup) * kCellGap
                                                - (kColumns / kGroup - 1) * kGroupGap) / kColumns);
    // With 88 px of grid height, one row takes all 88, while two rows take (88 - 8) / 2 = 40 each.
    const auto cellHeight = std::max (0.0f, (area.getHeight() - static_cast<float> (rows - 1) * kRowGap) / static_cast<float> (rows));

    const auto row = step / kColumns;
    const auto column = step % kColumns;
    const auto groups = column / kGroup;
    // Each column adds a cell and a narrow gap, and each full group before it adds the 6 px by
    // which the wide gap is larger. With 20 px cells, column 5 starts at 5 * 24 + 1 * 6 = 126.
    const auto x = area.getX() + static_cast<float> (column) * (cellWidth + kCellGap) + static_cast<float> (groups) * (kGroupGap - kCellGap);
    const auto y = area.getY() + static_cast<float> (row) * (cellHeight + kRowGap);
    return { x, y, cellWidth, cellHeight };
}

int StepView::stepAt (juce::Point<float> position) const
{
    // Each cell takes the gaps beside it up to their middle, so no press between
    // two cells goes nowhere.
    for (int step = 0; step < shown.length; ++step)
    {
        const auto cell = getStepBounds (step);
        const auto column = step % kColumns;
        // Neighbours must agree on the gap between them, or their zones would overlap or leave a
        // hole. With 20 px cells, column 3 ends at 92 and column 4 starts at 102; both take half
        // of the 10 px, so they meet at 97. A press at exactly 97 belongs to column 4, as a
        // rectangle does not contain its right edge. The outer edges of the grid get nothing
        // extra.
        const auto leftGap = column == 0 ? 0.0f : (column % kGroup == 0 ? kGroupGap : kCellGap);
        const auto rightGap = column == kColumns - 1 ? 0.0f : ((column + 1) % kGroup == 0 ? kGroupGap : kCellGap);
        const auto row = step / kColumns;
        const auto rows = rowsFor (shown.length);
        const auto top = row == 0 ? 0.0f : kRowGap / 2.0f;
        const auto bottom = row == rows - 1 ? 0.0f : kRowGap / 2.0f;
        const auto zone = juce::Rectangle<float>::leftTopRightBottom (cell.getX() - leftGap / 2.0f, cell.getY() - top,
                                                                     cell.getRight() + rightGap / 2.0f, cell.getBottom() + bottom);
        if (zone.contains (position))
            return step;
    }
    // Reached above or beside the grid and also in the empty places after the last step, such as
    // the rest of the second row when the pattern has 17 steps.
    return -1;
}

//==============================================================================
juce::PopupMenu StepView::buildMenu()
{
    juce::PopupMenu menu;
    // PopupMenu reports 0 when it is dismissed without a choice, so no item may use 0 as its id.
    menu.addItem (kResetItem, "Reset");
    menu.addItem (kClearItem, "Clear");
    menu.addItem (kFillItem, "Fill");
    menu.addItem (kInvertItem, "Invert");
    menu.addItem (kShiftLeftItem, "Shift left");
    menu.addItem (kShiftRightItem, "Shift right");
    menu.addItem (kRandomizeItem, "Randomize");
    menu.addSeparator();

    juce::PopupMenu lengths;
    for (int n = 1; n <= StepPattern::kMaxSteps; ++n)
        lengths.addItem (kLengthItemBase + n, juce::String (n), true, n == shown.length);
    menu.addSubMenu ("Length", lengths);
    menu.addSeparator();

    menu.addItem (kUndoItem, "Undo", history.canUndo());
    menu.addItem (kRedoItem, "Redo", history.canRedo());
    return menu;
}

void StepView::handleMenuResult (int result)
{
    switch (result)
    {
        case kResetItem:      perform (Command::reset); return;
        case kClearItem:      perform (Command::clear); return;
        case kFillItem:       perform (Command::fill); return;
        case kInvertItem:     perform (Command::invert); return;
        case kShiftLeftItem:  perform (Command::shiftLeft); return;
        case kShiftRightItem: perform (Command::shiftRight); return;
        case kRandomizeItem:  perform (Command::randomize); return;
        case kUndoItem:       undo(); return;
        case kRedoItem:       redo(); return;
        default: break;
    }

    // The lengths' ids are the base plus the length, so subtracting gives the length back. The
    // base itself is no length, which is why the lower bound is exclusive and the upper one
    // inclusive.
    if (result > kLengthItemBase && result <= kLengthItemBase + StepPattern::kMaxSteps)
        setLength (result - kLengthItemBase);
}

// Opens the menu at the given component, or at the mouse when target is null, as for a right click
// on the grid.
void StepView::showMenu (juce::Component* target)
{
    auto menu = buildMenu();
    // The window's look: the window also dismisses every menu drawn with it when it closes.
    menu.setLookAndFeel (&getLookAndFeel());

    auto options = juce::PopupMenu::Options().withMinimumWidth (110);
    options = target != nullptr ? options.withTargetComponent (target) : options.withMousePosition();

    // Returns at once, and the choice arrives later. The view may have been deleted by then, which
    // sets the SafePointer to null.
    menu.showMenuAsync (options, [safeThis = juce::Component::SafePointer<StepView> (this)] (int result)
                        {
                            if (safeThis != nullptr)
                                safeThis->handleMenuResult (result);
                        });
}

//==============================================================================
void StepView::mouseDown (const juce::MouseEvent& e)
{
    // Cleared first, so that after a menu press or a press outside the cells mouseDrag() and
    // mouseUp() find -1 and do nothing.
    pressedStep = -1;
    dragging = false;

    if (e.mods.isPopupMenu())
    {
        showMenu (nullptr);
        return;
    }

    pressedStep = stepAt (e.position);
    if (pressedStep < 0)
        return;

    // This copy serves the whole gesture: mouseDrag() computes each level from it, and mouseUp()
    // records it as the state before the drag.
    pressedSteps = source.getShownSteps().sanitized();
    pressedLevel = pressedSteps.levels[static_cast<size_t> (pressedStep)];
    setFocusedStep (pressedStep);
}

void StepView::mouseDrag (const juce::MouseEvent& e)
{
    if (pressedStep < 0)
        return;

    // Negative when the mouse has moved up, so subtracting it below raises the level. The
    // threshold counts only until the drag has begun; after that the mouse can come back to where
    // it started and restore the first level.
    const auto dy = e.getDistanceFromDragStartY();
    if (! dragging && std::abs (dy) < kDragThreshold)
        return;

    dragging = true;
    // Whole percent, as the cells' level and the screen reader give it.
    const auto level = static_cast<float> (StepEdits::percent (pressedLevel - static_cast<float> (dy) / kDragRange)) / 100.0f;
    // Starts from the pressed steps on every move, not from the last result, so rounding does not
    // add up. From 0.3, moving up by half of kDragRange gives 0.8. show() leaves the history
    // alone, which keeps the moves of one drag from becoming separate entries.
    show (StepEdits::setLevel (pressedSteps, pressedStep, level));
}

void StepView::mouseUp (const juce::MouseEvent& e)
{
    if (pressedStep < 0)
        return;

    const auto step = std::exchange (pressedStep, -1);

    if (dragging)
    {
        dragging = false;
        // The source already has the dragged steps. One entry from press to release lets a single
        // undo take back the whole drag.
        history.record (pressedSteps, source.getShownSteps().sanitized());
        return;
    }

    // The second click of a double-click leaves the toggling to mouseDoubleClick.
    if (e.getNumberOfClicks() == 1 && stepAt (e.position) == step)
        toggleStep (step);
}

void StepView::mouseDoubleClick (const juce::MouseEvent& e)
{
    if (e.mods.isPopupMenu())
        return;

    // The first click has by now toggled the step in mouseUp(), as an edit of its own; this one is
    // applied on top of the result.
    if (const auto step = stepAt (e.position); step >= 0)
        setStepFull (step);
}

bool StepView::keyPressed (const juce::KeyPress& key)
{
    const auto mods = key.getModifiers();
    const auto code = key.getKeyCode();

    // The command modifier is Cmd on macOS and Ctrl elsewhere. The key counts as used even when
    // there is nothing to undo or redo, so it is not offered to other components.
    if (mods.isCommandDown() && (code == 'Z' || code == 'z'))
    {
        if (mods.isShiftDown())
            redo();
        else
            undo();
        return true;
    }
    if (mods.isCommandDown() && (code == 'Y' || code == 'y'))
    {
        redo();
        return true;
    }

    if (code == juce::KeyPress::leftKey)  { setFocusedStep (focused - 1); return true; }
    if (code == juce::KeyPress::rightKey) { setFocusedStep (focused + 1); return true; }
    if (code == juce::KeyPress::homeKey)  { setFocusedStep (0); return true; }
    if (code == juce::KeyPress::endKey)   { setFocusedStep (shown.length - 1); return true; }

    if (code == juce::KeyPress::spaceKey || code == juce::KeyPress::returnKey)
    {
        toggleStep (focused);
        return true;
    }

    if (code == juce::KeyPress::upKey || code == juce::KeyPress::downKey)
    {
        // Up brings an off step in from 0 %; Down leaves it off.
        const auto i = static_cast<size_t> (focused);
        const auto direction = code == juce::KeyPress::upKey ? 1 : -1;
        if (! shown.on[i] && direction < 0)
            return true;

        const auto percent = shown.on[i] ? StepEdits::percent (shown.levels[i]) : 0;
        // An on step at 72 % goes to 80 or 70, and with Shift to 73 or 71. An off step that still
        // holds 70 % counts as 0 here, so Up takes it to 10 %.
        const auto next = steppedPercent (percent, direction, mods.isShiftDown() ? kFineLevelStep : kLevelStep);
        setStepLevel (focused, static_cast<float> (next) / 100.0f);
        return true;
    }

    return false;
}

void StepView::focusGained (FocusChangeType)
{
    // paint() outlines the focused step only while the view has the keyboard, so gaining it and
    // losing it both need a repaint.
    repaint();
}

void StepView::focusLost (FocusChangeType)
{
    repaint();
}

//==============================================================================
void StepView::resized()
{
    // The pills are placed from the right edge: in a view 398 px wide the menu starts at 346 and
    // the anchor at 256. The grid needs no work here, as getStepBounds() derives the cells from
    // the current size each time.
    const auto w = getWidth();
    const auto pillY = juce::roundToInt ((kHeaderHeight - kPillHeight) / 2.0f);
    const auto pillHeight = juce::roundToInt (kPillHeight);
    menuPill.setBounds (w - kMenuPillWidth, pillY, kMenuPillWidth, pillHeight);
    anchorPill.setBounds (w - kMenuPillWidth - kPillSpacing - kAnchorPillWidth, pillY, kAnchorPillWidth, pillHeight);
}

juce::String StepView::headerText() const
{
    if (customChosen)
        return "CUSTOM";
    // An index outside the list of names gives an empty name, and the header then shows just the
    // number of steps.
    return juce::isPositiveAndBelow (namedIndex, namedPatternNames.size()) ? namedPatternNames[namedIndex] : juce::String();
}

void StepView::paint (juce::Graphics& g)
{
    // Header: the pattern and its length on the left; the anchor's name before its pill.
    const auto headerWidth = static_cast<float> (anchorPill.isVisible() ? anchorPill.getX() : menuPill.getX());
    const auto name = headerText();
    const auto nameFont = boldFont (kHeaderFontHeight);
    const auto labelFont = boldFont (kLabelFontHeight);
    const auto nameWidth = std::ceil (juce::GlyphArrangement::getStringWidth (nameFont, name));

    g.setFont (nameFont);
    g.setColour (customChosen ? Palette::accentLime : Palette::textBright);
    g.drawText (name, juce::Rectangle<float> (4.0f, 0.0f, std::min (nameWidth, headerWidth), kHeaderHeight),
                juce::Justification::centredLeft, true);

    const auto lengthText = juce::String (shown.length) + (shown.length == 1 ? " STEP" : " STEPS");
    g.setFont (labelFont);
    g.setColour (Palette::textMuted);
    // The length follows the name and ends 64 px before the first visible pill. That leaves room
    // for the "ANCHOR" label, which runs from 60 to 6 px before its pill. In a narrow view the
    // width falls to 0 and does not go negative.
    const auto lengthX = 4.0f + nameWidth + 8.0f;
    g.drawText (lengthText, juce::Rectangle<float> (lengthX, 0.0f, std::max (0.0f, headerWidth - 64.0f - lengthX), kHeaderHeight),
                juce::Justification::centredLeft, true);

    if (anchorPill.isVisible())
        g.drawText ("ANCHOR", juce::Rectangle<float> (headerWidth - 60.0f, 0.0f, 54.0f, kHeaderHeight),
                    juce::Justification::centredRight, true);

    // The cells.
    const auto keysHere = hasKeyboardFocus (false);

    for (int step = 0; step < shown.length; ++step)
    {
        const auto cell = getStepBounds (step);
        const auto i = static_cast<size_t> (step);
        const auto on = shown.on[i];
        const auto level = shown.levels[i];
        const auto sounding = step == lit;
        const auto downbeat = step % kGroup == 0;

        g.setColour (Palette::surfaceDeep.withAlpha (0.9f));
        g.fillRoundedRectangle (cell, kCellCorner);
        if (sounding)
        {
            g.setColour (Palette::accentYellow.withAlpha (0.16f));
            g.fillRoundedRectangle (cell, kCellCorner);
        }

        const auto inner = cell.reduced (3.0f);
        if (on)
        {
            // A bar standing on the cell's floor as high as the level; an accent is
            // the whole cell, a ghost note a short pale bar. On at 0 %: a line on
            // the floor, so it still shows as on.
            const auto barHeight = std::max (2.0f, inner.getHeight() * level);
            // In a cell 40 px high the inner part is 34 px, so level 0.5 gives a bar of 17 px and
            // level 0 the minimum of 2 px. Its corner radius is held to half its height, so the 2
            // px bar is drawn with a radius of 1.
            const auto bar = inner.withTop (inner.getBottom() - barHeight);
            // The sounding step flashes at full strength whatever its level.
            g.setColour (sounding ? Palette::accentYellow : Palette::accentLime.withAlpha (0.45f + 0.55f * level));
            g.fillRoundedRectangle (bar, std::min (kCellCorner - 1.5f, bar.getHeight() / 2.0f));
        }
        else if (level > 0.0f)
        {
            // Off: a faint mark where its level is, so turning it on brings that back.
            const auto y = inner.getBottom() - inner.getHeight() * level;
            g.setColour (Palette::textMuted.withAlpha (0.35f));
            g.fillRect (inner.getX() + 2.0f, y - 0.75f, std::max (0.0f, inner.getWidth() - 4.0f), 1.5f);
        }

        // A stroke is centred on its path, so moving in by half a pixel keeps the 1 px border
        // inside the cell.
        const auto border = cell.reduced (0.5f);
        if (sounding)
        {
            g.setColour (Palette::accentYellow);
            g.drawRoundedRectangle (border, kCellCorner, 1.6f);
        }
        else
        {
            g.setColour (downbeat ? Palette::outline.brighter (0.4f) : Palette::outline);
            g.drawRoundedRectangle (border, kCellCorner, 1.0f);
        }

        // hasKeyboardFocus (false) leaves out child components, so the outline goes away when Tab
        // moves on to a pill. It is drawn outside the cell, where it does not cover the border
        // that marks a sounding step or a downbeat.
        if (keysHere && step == focused)
        {
            g.setColour (Palette::textBright);
            g.drawRoundedRectangle (cell.expanded (1.5f), kCellCorner + 1.5f, 1.4f);
        }
    }
}

//==============================================================================
std::unique_ptr<juce::AccessibilityHandler> StepView::createAccessibilityHandler()
{
    // One element for the whole grid: its value is the step the keys are on, so a
    // screen reader speaks each step as the arrows reach it.
    struct FocusedStepValue final : juce::AccessibilityTextValueInterface
    {
        explicit FocusedStepValue (StepView& v) : view (v) {}

        // Tells assistive tools that the value can be set, which they do through
        // setValueAsString().
        bool isReadOnly() const override { return false; }
        juce::String getCurrentValueAsString() const override { return view.describeStep (view.focused); }

        void setValueAsString (const juce::String& text) override
        {
            const auto trimmed = text.trim();
            const auto i = static_cast<size_t> (view.focused);
            if (trimmed.equalsIgnoreCase ("off") || trimmed.equalsIgnoreCase ("on"))
            {
                // toggleStep() flips the state, so it is called only when the wanted state
                // differs; otherwise "on" would turn a step off that is already on.
                if (view.shown.on[i] != trimmed.equalsIgnoreCase ("on"))
                    view.toggleStep (view.focused);
            }
            else if (trimmed.containsAnyOf ("0123456789"))
            {
                // Read as percent: "45" and "45 %" both give 0.45, as the number's trailing text
                // is ignored.
                view.setStepLevel (view.focused, static_cast<float> (trimmed.getDoubleValue() / 100.0));
            }
        }

        StepView& view;
    };

    // Press and toggle do the same thing. Both read focused when they are triggered, so they act
    // on the step whose value the reader gets at that moment.
    return std::make_unique<juce::AccessibilityHandler> (
        *this, juce::AccessibilityRole::group,
        juce::AccessibilityActions()
            .addAction (juce::AccessibilityActionType::press, [this] { toggleStep (focused); })
            .addAction (juce::AccessibilityActionType::toggle, [this] { toggleStep (focused); }),
        juce::AccessibilityHandler::Interfaces { std::make_unique<FocusedStepValue> (*this) });
}
