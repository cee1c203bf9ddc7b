// The step view on its own, driven from a plain StepSource: mouse, keys, menu,
// undo, what a screen reader hears, the lit step following the sounding one, and
// its drawing at the window's smallest scale.

#include <common/TestSupport.h>
#include <editor/StepView.h>
#include <style/Palette.h>

#include <gtest/gtest.h>

namespace
{
    /** What the processor is to the view, in plain members: a named pattern or CUSTOM. */
    struct PlainStepSource final : StepSource
    {
        // Index 0 is a pattern with each step on at full level, so a test that needs off steps has
        // to load another one.
        StepPattern named = StepEdits::namedPattern (0);
        StepPattern custom = StepPattern::full();
        bool customChosen = false;
        int namedIndex = 0;
        // -1 stands for no step sounding, which the view reports as a lit step of -1.
        std::atomic<int> sounding { -1 };
        // Counts writes that come through setCustomSteps. chooseCustom leaves it alone, so a test
        // can tell the view's edits from its own setup.
        int customWrites = 0;

        StepPattern getShownSteps() const override { return customChosen ? custom : named; }
        int getSoundingStep() const override { return sounding.load(); }
        bool isCustomChosen() const override { return customChosen; }
        int getNamedPatternIndex() const override { return namedIndex; }
        StepPattern getNamedSteps() const override { return named; }

        // The path the view's edits take. What is stored is the sanitized copy, and the first
        // write also switches the shown steps from named to custom.
        void setCustomSteps (const StepPattern& steps) override
        {
            custom = steps.sanitized();
            customChosen = true;
            ++customWrites;
        }

        // Puts a test's starting steps in place without counting a write or sanitizing them. The
        // view is not told, so call view.refresh() afterwards.
        void chooseCustom (const StepPattern& steps)
        {
            custom = steps;
            customChosen = true;
        }
    };

    // Builds an event by hand, so no real mouse is needed. The press and event times are the same
    // instant, and the event counts as dragged as soon as position differs from downAt.
    juce::MouseEvent mouseEvent (juce::Component& c, juce::Point<float> position, juce::Point<float> downAt,
                                 juce::ModifierKeys mods, int clicks = 1)
    {
        const auto now = juce::Time::getCurrentTime();
        return { juce::Desktop::getInstance().getMainMouseSource(), position, mods, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f,
                 &c, &c, now, downAt, now, clicks, position != downAt };
    }

    const juce::ModifierKeys leftButton { juce::ModifierKeys::leftButtonModifier };

    class StepViewTest : public ::testing::Test
    {
    protected:
        // The view needs a size before its cells have bounds to aim at, and refresh() makes it
        // read the source. Tests that alter the source later must refresh again.
        void SetUp() override
        {
            view.setSize (502, 152);
            view.refresh();
        }

        // The step must be below the shown length: past it getStepBounds gives an empty rectangle,
        // and its centre is no cell.
        juce::Point<float> centreOf (int step) { return view.getStepBounds (step).getCentre(); }

        // Press and release at the same point, with the button held only in the press. The click
        // count goes into both events, which lets a test send the second half of a double-click.
        void click (int step, int clicks = 1)
        {
            const auto at = centreOf (step);
            view.mouseDown (mouseEvent (view, at, at, leftButton, clicks));
            view.mouseUp (mouseEvent (view, at, at, {}, clicks));
        }

        // Moves in two stages, half of dy and then all of it, so an edit recorded per move would
        // show up as two undo steps. Positive dy is downwards and lowers the level.
        void drag (int step, float dy)
        {
            const auto from = centreOf (step);
            const auto to = from.translated (0.0f, dy);
            view.mouseDown (mouseEvent (view, from, from, leftButton));
            view.mouseDrag (mouseEvent (view, from.translated (0.0f, dy / 2.0f), from, leftButton));
            view.mouseDrag (mouseEvent (view, to, from, leftButton));
            view.mouseUp (mouseEvent (view, to, from, {}));
        }

        // Calls the view directly, so keyboard focus plays no part. The result says whether the
        // view used the key or left it for others.
        bool key (int code, juce::ModifierKeys mods = {})
        {
            return view.keyPressed (juce::KeyPress (code, mods, 0));
        }

        // Reads CUSTOM even while a named pattern is the one shown, so it says nothing about the
        // named steps.
        int percentOf (int step) { return StepEdits::percent (source.custom.levels[static_cast<size_t> (step)]); }

        // Must stay declared before the view, which is built on it: members are destroyed in
        // reverse order, so the source outlives the view.
        PlainStepSource source;
        StepView view { source };
    };
}

//==============================================================================
TEST_F (StepViewTest, AClickTogglesAStepAndEditingANamedPatternMakesCustom)
{
    source.named = StepEdits::namedPattern (3);     // GALLOP: 0, 2, 3 of every 4
    source.namedIndex = 3;
    // A copy taken before any edit, used both to build the expected CUSTOM and to show that the
    // named steps were left alone.
    const auto gallop = source.named;
    view.refresh();

    click (2);
    ASSERT_TRUE (source.customChosen) << "an edit of a named pattern chooses CUSTOM";
    EXPECT_FALSE (source.custom.on[2]);
    auto expected = gallop;
    expected.on[2] = false;
    EXPECT_EQ (source.custom, expected) << "CUSTOM starts from the steps shown";
    EXPECT_EQ (source.named, gallop) << "the named pattern itself never changes";

    // Step 1 is off in GALLOP, so this click covers the other direction. It edits the CUSTOM made
    // by the first click, with no refresh by the test in between.
    click (1);
    EXPECT_TRUE (source.custom.on[1]);
    EXPECT_EQ (percentOf (1), 100);

    // A click between two cells goes to the nearer one; one outside the cells to none.
    const auto gapMiddle = (view.getStepBounds (4).getRight() + view.getStepBounds (5).getX()) / 2.0f;
    // Half a pixel to either side of the middle of the gap is enough to change the answer.
    EXPECT_EQ (view.stepAt ({ gapMiddle - 0.5f, centreOf (4).y }), 4);
    EXPECT_EQ (view.stepAt ({ gapMiddle + 0.5f, centreOf (4).y }), 5);
    EXPECT_EQ (view.stepAt ({ 100.0f, 5.0f }), -1) << "the header is no step";
}

TEST_F (StepViewTest, ADragSetsTheLevelAsOneEdit)
{
    source.chooseCustom (StepPattern::full());
    view.refresh();

    // 100 pixels of travel cover the whole range, so 40 pixels down from 100 % gives 60 %.
    drag (3, 40.0f);        // down by 40 % of the drag range
    EXPECT_EQ (percentOf (3), 60);
    EXPECT_TRUE (source.custom.on[3]);
    EXPECT_EQ (view.getHistory().getNumUndoable(), 1) << "the whole drag is one undo step";

    // From 60 % this asks for far more than 100 %, and the next drag for far less than 0 %.
    drag (3, -1000.0f);
    EXPECT_EQ (percentOf (3), 100) << "clamped at the top";
    drag (3, 1000.0f);
    EXPECT_EQ (percentOf (3), 0) << "clamped at the bottom";

    // A drag on an off step starts from its kept level and turns it on.
    auto p = StepPattern::full();
    p.on[5] = false;
    // A kept level other than 0 % or 100 % shows where the drag starts: 50 % plus 20 pixels up is
    // 70 %. Starting from zero would give 20 %.
    p.levels[5] = 0.5f;
    source.chooseCustom (p);
    view.refresh();
    drag (5, -20.0f);
    EXPECT_TRUE (source.custom.on[5]);
    EXPECT_EQ (percentOf (5), 70);

    // A press that hardly moves is a click.
    const auto at = centreOf (6);
    view.mouseDown (mouseEvent (view, at, at, leftButton));
    // One pixel of travel would be a 1 % change if it counted as a drag. Step 6 going off shows it
    // was taken as a toggle.
    view.mouseDrag (mouseEvent (view, at.translated (0.0f, 1.0f), at, leftButton));
    view.mouseUp (mouseEvent (view, at.translated (0.0f, 1.0f), at, {}));
    EXPECT_FALSE (source.custom.on[6]);

    // Undo runs newest first: the click on step 6 comes back before the drag on step 5. The drag's
    // undo restores both the off state and the 50 % level.
    EXPECT_TRUE (view.undo());
    EXPECT_TRUE (source.custom.on[6]);
    EXPECT_TRUE (view.undo());
    EXPECT_FALSE (source.custom.on[5]) << "the drag undone in one step";
    EXPECT_EQ (percentOf (5), 50);
}

TEST_F (StepViewTest, ADoubleClickReturnsAStepToFull)
{
    auto p = StepPattern::full();
    // A level below full tells the two outcomes apart: merely toggling the step back on would
    // leave it at 40 %, while the double-click must give 100 %.
    p.levels[7] = 0.4f;
    source.chooseCustom (p);
    view.refresh();

    // As the framework delivers a double-click: two presses, the second counted
    // as such, then the double-click after its release.
    click (7, 1);
    EXPECT_FALSE (source.custom.on[7]);
    click (7, 2);
    EXPECT_FALSE (source.custom.on[7]) << "the second click leaves the step to the double-click";
    const auto at = centreOf (7);
    view.mouseDoubleClick (mouseEvent (view, at, at, {}, 2));
    EXPECT_TRUE (source.custom.on[7]);
    EXPECT_EQ (percentOf (7), 100);
}

TEST_F (StepViewTest, KeysMoveToggleSetLevelsUndoAndRedo)
{
    // Eight steps put the last index at 7, so End and the stop at the right edge are measured
    // against the pattern's length, not the largest possible one.
    source.chooseCustom (StepPattern::full (8));
    view.refresh();

    EXPECT_TRUE (key (juce::KeyPress::rightKey));
    EXPECT_TRUE (key (juce::KeyPress::rightKey));
    EXPECT_EQ (view.getFocusedStep(), 2);
    EXPECT_TRUE (key (juce::KeyPress::leftKey));
    EXPECT_EQ (view.getFocusedStep(), 1);
    key (juce::KeyPress::endKey);
    EXPECT_EQ (view.getFocusedStep(), 7);
    key (juce::KeyPress::rightKey);
    EXPECT_EQ (view.getFocusedStep(), 7) << "stays on the last step";
    key (juce::KeyPress::homeKey);
    EXPECT_EQ (view.getFocusedStep(), 0);

    key (juce::KeyPress::spaceKey);
    EXPECT_FALSE (source.custom.on[0]);

    // Down on an off step leaves it off; Up turns it on at 10 %.
    key (juce::KeyPress::downKey);
    EXPECT_FALSE (source.custom.on[0]);
    // The step was at 100 % before Space turned it off, and Up does not resume from there. A drag
    // on an off step, by contrast, does start from the kept level.
    key (juce::KeyPress::upKey);
    EXPECT_TRUE (source.custom.on[0]);
    EXPECT_EQ (percentOf (0), 10);
    // Shift makes the step 1 % instead of 10 %, which leaves an uneven 11 % for the next press to
    // round: 20 %, not 21 %.
    key (juce::KeyPress::upKey, juce::ModifierKeys::shiftModifier);
    EXPECT_EQ (percentOf (0), 11);
    key (juce::KeyPress::upKey);
    EXPECT_EQ (percentOf (0), 20) << "lands on the next multiple of 10 %";
    // Three presses from 20 %: 10 %, 0 %, and a third that changes nothing.
    key (juce::KeyPress::downKey);
    key (juce::KeyPress::downKey);
    key (juce::KeyPress::downKey);
    EXPECT_EQ (percentOf (0), 0) << "not below 0 %";

    const auto command = juce::ModifierKeys::commandModifier;
    // A single undo reaches 10 %, so the third Down at 0 % left no entry in the history. Had it
    // been recorded, this undo would still show 0 %.
    EXPECT_TRUE (key ('z', command));
    EXPECT_EQ (percentOf (0), 10);
    EXPECT_TRUE (key ('z', command | juce::ModifierKeys::shiftModifier));
    EXPECT_EQ (percentOf (0), 0);
    // Undone once more so that there is something for the other redo key to bring back.
    EXPECT_TRUE (key ('z', command));
    EXPECT_TRUE (key ('y', command));
    EXPECT_EQ (percentOf (0), 0) << "Ctrl+Y redoes too";

    EXPECT_FALSE (key ('q')) << "other keys go on to the window and the host";
}

TEST_F (StepViewTest, UndoGoesBackAtLeastAHundredEdits)
{
    source.chooseCustom (StepPattern::full (32));
    view.refresh();
    const auto start = source.custom;

    // More edits than the history holds, so the oldest entries are dropped. Each toggle counts as
    // an edit of its own.
    for (int i = 0; i < 150; ++i)
        view.toggleStep (i % 32);

    int undone = 0;
    // undo() returns false once nothing is left, which ends the loop.
    while (view.undo())
        ++undone;
    EXPECT_GE (undone, 100);
    EXPECT_EQ (undone, view.getHistory().getDepth());

    // 150 toggles of 32 steps, the last 128 undone: back to the steps after the first 22.
    auto expected = start;
    // Replays the edits that can no longer be undone. With a depth of 128 these are i = 0 to 21,
    // so steps 0 to 21 end up off and the other ten stay on.
    for (int i = 0; i < 150 - undone; ++i)
        expected = StepEdits::toggle (expected, i % 32);
    EXPECT_EQ (source.custom, expected);
}

TEST_F (StepViewTest, TheMenuOffersEveryEditAndTheLength)
{
    juce::StringArray items;
    // Kept in a local because the iterator walks the menu it is given and must not outlive it.
    const auto menu = view.buildMenu();
    // The iterator does not descend into submenus, so Length appears as one entry, marked with
    // ">".
    for (juce::PopupMenu::MenuItemIterator it (menu); it.next();)
    {
        const auto& item = it.getItem();
        items.add (item.isSeparator ? "---" : item.text + (item.subMenu != nullptr ? ">" : "") + (item.isEnabled ? "" : "(off)"));
    }
    EXPECT_EQ (items.joinIntoString ("|"),
               "Reset|Clear|Fill|Invert|Shift left|Shift right|Randomize|---|Length>|---|Undo(off)|Redo(off)");

    source.named = StepEdits::namedPattern (1);     // OFFBEAT
    source.namedIndex = 1;
    view.refresh();

    view.handleMenuResult (StepView::kFillItem);
    EXPECT_EQ (source.custom, StepPattern::full());
    // A length's item ID is the base plus the length itself, not a zero-based index.
    view.handleMenuResult (StepView::kLengthItemBase + 24);
    EXPECT_EQ (source.custom.length, 24);
    // These three run in a row and only the end is checked: after Clear, step 0 opens to nothing.
    view.handleMenuResult (StepView::kShiftRightItem);
    view.handleMenuResult (StepView::kInvertItem);
    view.handleMenuResult (StepView::kClearItem);
    EXPECT_EQ (source.custom.openingLevel (0), 0.0f);

    // The named pattern is still OFFBEAT behind CUSTOM, and Reset copies its steps, length
    // included: 24 goes back to 16. The source stays on CUSTOM.
    view.handleMenuResult (StepView::kResetItem);
    EXPECT_EQ (source.custom, source.named) << "Reset gives CUSTOM the named pattern's steps";
    EXPECT_TRUE (source.customChosen);

    view.handleMenuResult (StepView::kUndoItem);
    EXPECT_EQ (source.custom.length, 24);
    view.handleMenuResult (StepView::kRedoItem);
    EXPECT_EQ (source.custom, source.named);

    // A length menu with every length, the current one ticked.
    const auto after = view.buildMenu();
    for (juce::PopupMenu::MenuItemIterator it (after); it.next();)
    {
        if (it.getItem().subMenu == nullptr)
            continue;
        int count = 0, ticked = 0;
        // The count advances in the loop header, while ticked keeps the last ticked entry, turned
        // from an item ID back into a length. It is 16 because the redo above restored the named
        // pattern's length.
        for (juce::PopupMenu::MenuItemIterator lengths (*it.getItem().subMenu); lengths.next(); ++count)
            ticked = lengths.getItem().isTicked ? lengths.getItem().itemID - StepView::kLengthItemBase : ticked;
        EXPECT_EQ (count, 32);
        EXPECT_EQ (ticked, 16);
    }

    const auto writes = source.customWrites;
    // A popup menu reports 0 when it closes without a choice, so 0 must never be the ID of a real
    // item.
    view.handleMenuResult (0);
    EXPECT_EQ (source.customWrites, writes) << "a dismissed menu changes nothing";
}

TEST_F (StepViewTest, RandomizeIsRepeatableWithASeed)
{
    // A second source and view, so that the two draws share nothing but the seed and the same
    // starting steps. The source comes first because the view is built on it.
    PlainStepSource other;
    StepView second { other };
    second.setSize (502, 152);

    view.setRandomSeed (1234);
    second.setRandomSeed (1234);
    view.perform (StepView::Command::randomize);
    second.perform (StepView::Command::randomize);
    EXPECT_EQ (source.custom, other.custom);

    const auto first = source.custom;
    // The seed is not set again, so the generator carries on from where the first draw left it.
    // Undo then restores the stored steps of that first draw.
    view.perform (StepView::Command::randomize);
    EXPECT_NE (source.custom, first) << "again: a new draw";
    EXPECT_TRUE (view.undo());
    EXPECT_EQ (source.custom, first);
}

TEST_F (StepViewTest, AnEditThatChangesNothingLeavesTheNamedPatternChosen)
{
    // The result equals the steps shown, so the view writes nothing, records nothing and leaves
    // CUSTOM unchosen.
    view.perform (StepView::Command::fill);     // STRAIGHT is already full
    EXPECT_FALSE (source.customChosen);
    EXPECT_EQ (source.customWrites, 0);
    EXPECT_FALSE (view.getHistory().canUndo());
}

//==============================================================================
TEST_F (StepViewTest, ScreenReadersHearTheStepTheKeysAreOn)
{
    auto p = StepPattern::full (16);
    p.levels[4] = 0.8f;
    p.on[5] = false;
    source.chooseCustom (p);
    view.refresh();

    view.addToDesktop (0);      // assistive technology reaches components in a window
    // A component with no window has no handler, hence the check before it is used.
    auto* handler = view.getAccessibilityHandler();
    ASSERT_NE (handler, nullptr);
    EXPECT_EQ (handler->getTitle(), "Steps");
    auto* value = handler->getValueInterface();
    ASSERT_NE (value, nullptr);

    EXPECT_EQ (value->getCurrentValueAsString(), "Step 1 of 16, on, 100 %");
    // The index is zero-based while the spoken number starts at one: 4 is read as step 5. An off
    // step is read without a level.
    view.setFocusedStep (4);
    EXPECT_EQ (value->getCurrentValueAsString(), "Step 5 of 16, on, 80 %");
    key (juce::KeyPress::rightKey);
    EXPECT_EQ (value->getCurrentValueAsString(), "Step 6 of 16, off");

    // Its actions and typed values edit the step it is on.
    EXPECT_TRUE (handler->getActions().invoke (juce::AccessibilityActionType::press));
    EXPECT_EQ (value->getCurrentValueAsString(), "Step 6 of 16, on, 100 %");
    // The typed text takes the same form as the spoken one: a percentage sets the level, and the
    // word off turns the step off.
    value->setValueAsString ("35 %");
    EXPECT_EQ (value->getCurrentValueAsString(), "Step 6 of 16, on, 35 %");
    value->setValueAsString ("off");
    EXPECT_EQ (value->getCurrentValueAsString(), "Step 6 of 16, off");

    // The anchor choice reads as its chosen text.
    view.setAnchorAvailable (true);
    auto* anchor = view.anchorPill.getAccessibilityHandler();
    ASSERT_NE (anchor, nullptr);
    EXPECT_EQ (anchor->getTitle(), "Anchor");
    view.anchorPill.setChosen (1);
    EXPECT_EQ (anchor->getValueInterface()->getCurrentValueAsString(), "BAR");

    view.removeFromDesktop();
}

TEST_F (StepViewTest, TheAnchorPillAsksForTheSegmentPressed)
{
    auto& pill = view.anchorPill;
    // With no width, both presses below would land on the same point and prove nothing about the
    // segments.
    ASSERT_GT (pill.getWidth(), 0);
    std::vector<int> asked;
    pill.onChoose = [&] (int index) { asked.push_back (index); };

    const auto pressAt = [&] (float x)
    {
        const juce::Point<float> at (x, static_cast<float> (pill.getHeight()) / 2.0f);
        pill.mouseDown (mouseEvent (pill, at, at, leftButton));
    };
    // Three quarters across is the second segment, index 1. The pill asks for it but stays on
    // index 0, which is why the next press, a quarter across, asks nothing.
    pressAt (static_cast<float> (pill.getWidth()) * 0.75f);
    pressAt (static_cast<float> (pill.getWidth()) * 0.25f);      // SONG is chosen already: nothing asked
    // Setting the choice from outside does not call onChoose: the list gains one entry after this,
    // from Space, which steps from 1 round to 0.
    pill.setChosen (1);
    pill.keyPressed (juce::KeyPress (juce::KeyPress::spaceKey));
    EXPECT_EQ (asked, (std::vector<int> { 1, 0 })) << "Space steps on, wrapping to SONG";
    EXPECT_EQ (pill.getChosen(), 1) << "the pill shows what its owner sets, not what it asked for";
}

//==============================================================================
TEST_F (StepViewTest, TheLitStepFollowsTheSoundingStep)
{
    source.chooseCustom (StepPattern::full (12));
    view.refresh();
    EXPECT_EQ (view.getLitStep(), -1);

    // Draws the whole view at scale 1 and takes the pixel at the middle of the cell's top edge,
    // where the border lies.
    const auto borderColour = [&] (int step)
    {
        const auto image = view.createComponentSnapshot (view.getLocalBounds(), true, 1.0f);
        const auto cell = view.getStepBounds (step);
        return image.getPixelAt (juce::roundToInt (cell.getCentreX()), static_cast<int> (cell.getY() + 0.5f));
    };
    // Up to 8 of 255 off per channel still counts as yellow, but the pixel must be fully opaque.
    const auto isYellow = [] (juce::Colour c)
    {
        const auto y = Palette::accentYellow;
        return c.getAlpha() == 255 && std::abs (c.getRed() - y.getRed()) <= 8 && std::abs (c.getGreen() - y.getGreen()) <= 8
               && std::abs (c.getBlue() - y.getBlue()) <= 8;
    };

    // Taken while nothing sounds, as the reference for a plain cell. If it were yellow already,
    // the checks below could not tell lit from unlit.
    const auto unlit = borderColour (3);
    ASSERT_FALSE (isYellow (unlit));
    // A middle step, the last of the twelve, then the first, as when the pattern wraps round.
    for (const auto sounding : { 3, 11, 0 })
    {
        source.sounding = sounding;
        view.refresh();
        EXPECT_EQ (view.getLitStep(), sounding);
        EXPECT_TRUE (isYellow (borderColour (sounding))) << "step " << sounding << " lit";
    }
    EXPECT_EQ (borderColour (3), unlit) << "the step lit before is plain again";

    // Nothing sounding, the first index past twelve steps, and one beyond the longest pattern:
    // none of them may light a cell.
    for (const auto outside : { -1, 12, 40 })
    {
        source.sounding = outside;
        view.refresh();
        EXPECT_EQ (view.getLitStep(), -1) << outside;
    }
}

TEST_F (StepViewTest, ShowsTwoRowsOfSixteenAboveSixteenSteps)
{
    // The two ends of each layout: one row holds 1 to 16 steps, two rows hold 17 to 32.
    for (const auto length : { 1, 16, 17, 32 })
    {
        source.chooseCustom (StepPattern::full (length));
        view.refresh();
        const auto first = view.getStepBounds (0);
        const auto last = view.getStepBounds (length - 1);
        EXPECT_TRUE (view.getStepBounds (length).isEmpty()) << "no cell past the length";

        if (length <= 16)
        {
            EXPECT_EQ (last.getY(), first.getY()) << length;
        }
        else
        {
            // Step 16 opens the second row, straight below step 0 and with a gap between the rows.
            const auto secondRow = view.getStepBounds (16);
            EXPECT_EQ (secondRow.getX(), first.getX()) << length;
            EXPECT_GT (secondRow.getY(), first.getBottom()) << length;
            EXPECT_EQ (view.stepAt (secondRow.getCentre()), 16);
        }
        EXPECT_LE (last.getBottom(), 152.0f);
        // Picks the rightmost cell of the first row: index 0 for length 1, and index 15 for
        // lengths of 16 and more.
        EXPECT_LE (view.getStepBounds (std::min (length, 16) - 1).getRight(), 502.0f);
    }
}

TEST_F (StepViewTest, DrawsInsideItsBoundsAtTheSmallestScale)
{
    // The longest header text and two full rows with every kind of cell.
    auto p = StepPattern::full (32);
    for (size_t i = 0; i < 32; ++i)
    {
        // On and off repeat every 3 steps and the five levels every 5, so all 15 combinations
        // occur within the 32 steps.
        p.on[i] = i % 3 != 2;
        p.levels[i] = static_cast<float> (i % 5) / 4.0f;
    }
    source.chooseCustom (p);
    // The lit cell is the last one, in the bottom right corner, where drawing past the edge would
    // show first. It is an on step at 25 %.
    source.sounding = 31;
    view.setAnchorAvailable (true);
    view.refresh();

    // Painted as the window paints it at 0.6, into a larger transparent canvas.
    constexpr float scale = 0.6f;
    constexpr int margin = 20;
    // 502 by 152 at 0.6 is 301.2 by 91.2, rounded up to 302 by 92, with 20 pixels free on each
    // side to catch stray painting.
    juce::Image canvas (juce::Image::ARGB, 2 * margin + 302, 2 * margin + 92, true);
    {
        // The inner block ends the drawing context before the pixels are read, as some image types
        // finish their drawing only then.
        juce::Graphics g (canvas);
        // Scaling comes first and the shift second, so the margin stays 20 real pixels instead of
        // shrinking to 12.
        g.addTransform (juce::AffineTransform::scale (scale).translated (static_cast<float> (margin), static_cast<float> (margin)));
        view.paintEntireComponent (g, false);
    }

    // Rounded outwards, so an edge pixel the view covers only in part counts as inside.
    const auto inside = juce::Rectangle<float> (margin, margin, 502.0f * scale, 152.0f * scale).getSmallestIntegerContainer();
    int outside = 0, drawn = 0;
    for (int y = 0; y < canvas.getHeight(); ++y)
        for (int x = 0; x < canvas.getWidth(); ++x)
        {
            const auto painted = canvas.getPixelAt (x, y).getAlpha() != 0;
            drawn += painted ? 1 : 0;
            outside += painted && ! inside.contains (x, y) ? 1 : 0;
        }
    EXPECT_EQ (outside, 0) << "pixels painted outside the view";
    // A third of 302 by 92 is 9261 pixels. This guards the check above, which a view that painted
    // nothing would also pass.
    EXPECT_GT (drawn, inside.getWidth() * inside.getHeight() / 3) << "the cells fill most of it";

    // Every cell is still a target of a few real pixels at that scale.
    for (int step = 0; step < 32; ++step)
    {
        // In the view's own units this asks for cells at least 20 wide and 50 high, with both rows
        // in use.
        EXPECT_GE (view.getStepBounds (step).getWidth() * scale, 12.0f);
        EXPECT_GE (view.getStepBounds (step).getHeight() * scale, 30.0f);
    }
}
