// The step view inside the real window on a real processor: the STEPS pill and
// the mascot open it, the processor's state remembers it, the closed window is
// today's but for the pill, and the view plays along with and edits the
// processor's steps.

#include <common/EditorOwnership.h>
#include <common/ParameterHelpers.h>
#include <common/TestPlayHead.h>
#include <common/TestSupport.h>
#include "EditorInspector.h"

#include <gtest/gtest.h>

namespace
{
    // createEditorIfNeeded returns the processor's active editor when there is one, so two owners
    // on the same processor would hold the same window. Let the first go, by ending its scope,
    // before opening another. The cast gives null if the editor is of another type.
    EditorPtr<TeskAudioProcessorEditor> openEditor (TeskAudioProcessor& p)
    {
        return EditorPtr<TeskAudioProcessorEditor> (dynamic_cast<TeskAudioProcessorEditor*> (p.createEditorIfNeeded()));
    }

    // Rendered at scale 1, so one image pixel is one unit of c's local coordinates. The pixel
    // comparison below relies on that to place the pill's area in the image.
    juce::Image snapshot (juce::Component& c)
    {
        return c.createComponentSnapshot (c.getLocalBounds(), true, 1.0f);
    }

    // The position is passed both as the current one and as the mouse-down one, with the drag flag
    // false, so a handler sees a press that never moved. It is in c's own coordinates.
    juce::MouseEvent mouseEvent (juce::Component& c, juce::Point<float> at, juce::ModifierKeys mods, int clicks = 1)
    {
        const auto now = juce::Time::getCurrentTime();
        return { juce::Desktop::getInstance().getMainMouseSource(), at, mods, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f,
                 &c, &c, now, at, now, clicks, false };
    }

    // Calls the handlers directly, so hit testing and overlapping components play no part. The
    // release carries no button flags.
    void click (juce::Component& c, juce::Point<float> at)
    {
        c.mouseDown (mouseEvent (c, at, juce::ModifierKeys::leftButtonModifier));
        c.mouseUp (mouseEvent (c, at, {}));
    }


    class StepWindow : public ::testing::Test
    {
    protected:
        void SetUp() override { wipeInsideTestHome (TeskAudioProcessor::getPresetsFolder()); }
        void TearDown() override
        {
            // Dismissed menus finish closing through the message queue, so messages are pumped to
            // keep a menus from one test out of the next.
            juce::PopupMenu::dismissAllActiveMenus();
            pumpMessages (5);
        }
    };
}

//==============================================================================
TEST_F (StepWindow, TheStepsPillSwapsTheMascotForTheViewAndTheStateRemembersIt)
{
    TeskAudioProcessor p;
    juce::MemoryBlock saved;
    {
        auto editor = openEditor (p);
        TeskEditorInspector ui { *editor };
        EXPECT_FALSE (ui.stepView().isVisible()) << "closed by default";
        EXPECT_TRUE (ui.mascot().isVisible());
        EXPECT_FALSE (ui.stepsPill().getToggleState());

        // triggerClick only posts a message. Without the pump the checks below would run before
        // the click is handled.
        ui.stepsPill().triggerClick();
        pumpMessages (5);
        EXPECT_TRUE (ui.stepView().isVisible());
        EXPECT_FALSE (ui.mascot().isVisible());
        EXPECT_TRUE (ui.stepsPill().getToggleState());
        EXPECT_TRUE (p.stepViewOpen.load());
        EXPECT_EQ (ui.stepView().getBounds(), ui.mascot().getBounds()) << "in the mascot's place";

        // Taken while the view is open, so the block carries the open state into the restored
        // processor below.
        p.getStateInformation (saved);
    }

    {
        // The first editor went with its scope, so only the processor can have carried the open
        // state over to this one.
        auto editor = openEditor (p);
        EXPECT_TRUE (TeskEditorInspector { *editor }.stepView().isVisible()) << "the window reopens with the view";
    }

    // The host's project remembers it too, and a project without the view opens closed.
    TeskAudioProcessor restored;
    // Restored before any editor exists, so the window has to pick up the state as it opens.
    restored.setStateInformation (saved.getData(), static_cast<int> (saved.getSize()));
    {
        auto editor = openEditor (restored);
        TeskEditorInspector ui { *editor };
        EXPECT_TRUE (ui.stepView().isVisible());

        ui.stepsPill().triggerClick();
        pumpMessages (5);
        EXPECT_FALSE (ui.stepView().isVisible());
        EXPECT_TRUE (ui.mascot().isVisible());
        EXPECT_FALSE (restored.stepViewOpen.load());
    }
}

TEST_F (StepWindow, TheOpenViewJoinsTheKeyboardOrderAfterTheStepsPill)
{
    TeskAudioProcessor p;
    auto editor = openEditor (p);
    // Walks the focus order afresh at each call, so the same lambda serves before and after the
    // view opens.
    const auto titles = [&]
    {
        juce::StringArray result;
        for (auto* c : juce::KeyboardFocusTraverser().getAllComponents (editor.get()))
            result.add (c->getTitle());
        return result.joinIntoString (" | ");
    };

    const juce::String before = "Previous preset | Presets: Init | Next preset | On | Step view | Rate";
    EXPECT_TRUE (titles().startsWith (before)) << titles();

    // Opened directly rather than through the pill, and no messages are pumped, so the new order
    // has to be in place when the call returns.
    editor->setStepViewOpen (true);
    EXPECT_TRUE (titles().startsWith ("Previous preset | Presets: Init | Next preset | On | Step view | Steps | Anchor | Step edits | Rate"))
        << titles();

}

TEST_F (StepWindow, AClickOnTheMascotOpensTheView)
{
    TeskAudioProcessor p;
    auto editor = openEditor (p);
    TeskEditorInspector ui { *editor };
    auto& panel = ui.sectionPanel();

    // The mascot lets clicks through to the panel; elsewhere on the panel nothing opens.
    const auto inMascot = ui.mascot().getBounds().getCentre().toFloat();
    // The point is in the panel's coordinates and outside the mascot. The clicks that must do
    // nothing come first, since the accepted one leaves the view open.
    ui.mascotClick().mouseUp (mouseEvent (panel, { 20.0f, 300.0f }, {}));
    EXPECT_FALSE (ui.stepView().isVisible());
    ui.mascotClick().mouseUp (mouseEvent (panel, inMascot, juce::ModifierKeys::rightButtonModifier));
    EXPECT_FALSE (ui.stepView().isVisible()) << "the right button is no click on the mascot";
    ui.mascotClick().mouseUp (mouseEvent (panel, inMascot, {}));
    EXPECT_TRUE (ui.stepView().isVisible());
    EXPECT_TRUE (p.stepViewOpen.load());
}

TEST_F (StepWindow, TheClosedWindowDiffersFromTheOldOneOnlyByTheStepsPill)
{
    for (const auto scale : { 0.6f, 1.0f, 1.3f })
    {
        TeskAudioProcessor p;
        // Set before the editor is created, so the window opens at this scale.
        p.uiScale = scale;
        auto editor = openEditor (p);
        TeskEditorInspector ui { *editor };
        const auto withPill = snapshot (*editor);

        // Hiding the pill in the same window leaves everything else alone, so any pixel that
        // changes elsewhere counts as outside.
        ui.stepsPill().setVisible (false);
        const auto withoutPill = snapshot (*editor);

        // Converted to the editor's coordinates, which are those of the snapshots, and grown by
        // one pixel for edges that are blended at fractional scales.
        const auto pillArea = editor->getLocalArea (&ui.stepsPill(), ui.stepsPill().getLocalBounds()).expanded (1);
        int inside = 0, outside = 0;
        for (int y = 0; y < withPill.getHeight(); ++y)
            for (int x = 0; x < withPill.getWidth(); ++x)
                if (withPill.getPixelAt (x, y) != withoutPill.getPixelAt (x, y))
                    (pillArea.contains (x, y) ? inside : outside)++;

        // Guards the next check: if the pill drew nothing, both images would match and zero pixels
        // outside would prove nothing.
        EXPECT_GT (inside, 100) << scale;
        EXPECT_EQ (outside, 0) << scale;

        // Beside ON, clear of every other control.
        const auto pill = ui.stepsPill().getBounds();
        for (auto* other : ui.panelChildrenInOrder())
        {
            if (other != &ui.stepsPill() && other != &ui.stepView() && other != &ui.mascot())
            {
                EXPECT_FALSE (pill.intersects (other->getBounds())) << other->getTitle();
            }
        }
    }
}

TEST_F (StepWindow, TheViewPlaysAlongWithTheProcessor)
{
    TeskAudioProcessor p;
    p.stepViewOpen = true;
    auto editor = openEditor (p);
    // With the timer running, a refresh could come between the block and the check. Stopped, the
    // view follows only ui.tick().
    editor->stopTimer();    // ticks by hand
    TeskEditorInspector ui { *editor };

    TestPlayHead head;
    p.setPlayHead (&head);
    p.prepareToPlay (48000.0, 256);
    juce::AudioBuffer<float> buffer (2, 256);
    juce::MidiBuffer midi;

    // 1/8 at 120 bpm: a step is a quarter of a second; the host jumps between steps.
    for (const auto ppq : { 0.1, 1.6, 3.1, 7.6 })
    {
        // The position must be set before processBlock, which works out the sounding step that the
        // tick then shows.
        head.ppq = ppq;
        buffer.clear();
        p.processBlock (buffer, midi);
        ui.tick();
        EXPECT_EQ (ui.stepView().getLitStep(), p.getSoundingStep()) << ppq;
        // A step is half a quarter note, so ppq * 2 cut to a whole number is the step: 0.1 gives
        // 0, 1.6 gives 3, 3.1 gives 6 and 7.6 gives 15.
        EXPECT_EQ (ui.stepView().getLitStep(), static_cast<int> (ppq * 2.0) % 16) << ppq;
    }
    // head is declared after the processor and so is destroyed before it. Detaching it keeps the
    // processor from holding a dangling pointer.
    p.setPlayHead (nullptr);
}

TEST_F (StepWindow, EditsInTheWindowMakeCustomAndUndoFromTheWindowKeys)
{
    TeskAudioProcessor p;
    p.stepViewOpen = true;
    setRaw (p, "pattern", 3.0f);    // GALLOP
    auto editor = openEditor (p);
    TeskEditorInspector ui { *editor };
    auto& view = ui.stepView();
    // A copy taken before the edit, used both to build the expected steps and to check the undo.
    const auto gallop = p.getShownSteps();

    // GALLOP has its first step on, so a click there turns it off. Only that flag may change, as
    // the comparison covers the whole pattern.
    click (view, view.getStepBounds (0).getCentre());
    EXPECT_TRUE (p.isCustomChosen());
    EXPECT_EQ (raw (p, "pattern"), 3.0f) << "the named pattern stays as chosen";
    auto expected = gallop;
    expected.on[0] = false;
    EXPECT_EQ (p.getShownSteps(), expected);

    // The window's own keys while the view is open: Ctrl+Z and Ctrl+Shift+Z.
    const auto command = juce::ModifierKeys::commandModifier;
    // True means the window used the key; false lets it travel on.
    EXPECT_TRUE (editor->keyPressed (juce::KeyPress ('z', command, 0)));
    EXPECT_EQ (p.getShownSteps(), gallop);
    EXPECT_TRUE (editor->keyPressed (juce::KeyPress ('z', command | juce::ModifierKeys::shiftModifier, 0)));
    EXPECT_EQ (p.getShownSteps(), expected);

    // Closed, the window leaves Ctrl+Z to the host.
    editor->setStepViewOpen (false);
    // The redo has just put the edit back, so there is something to undo and the refusal comes
    // from the view being closed.
    EXPECT_FALSE (editor->keyPressed (juce::KeyPress ('z', command, 0)));
}

TEST_F (StepWindow, TheAnchorChoiceIsAttachedToItsParameter)
{
    TeskAudioProcessor p;
    p.stepViewOpen = true;
    auto editor = openEditor (p);
    // The inspector is a temporary, but the pill belongs to the editor's view, so the reference
    // holds as long as the editor does.
    auto& pill = TeskEditorInspector { *editor }.stepView().anchorPill;
    ASSERT_TRUE (pill.isVisible());
    EXPECT_EQ (pill.getChoices(), TeskParameters::anchorChoices());
    EXPECT_EQ (pill.getChosen(), 0);

    // Must exist before the click so that it counts the gesture from its start.
    ParameterGestures gestures (p, "anchor");
    // Three quarters of the way across and halfway down lands on choice 1.
    click (pill, { static_cast<float> (pill.getWidth()) * 0.75f, static_cast<float> (pill.getHeight()) / 2.0f });
    EXPECT_EQ (raw (p, "anchor"), 1.0f);
    // One begin and one end make the click a single complete gesture for the host. A missing end
    // would leave the parameter held.
    EXPECT_EQ (gestures.begins, 1);
    EXPECT_EQ (gestures.ends, 1);
    EXPECT_EQ (pill.getChosen(), 1);

    setRaw (p, "anchor", 0.0f);     // the host, automation or a preset
    // Gives a change that reaches the pill through the message queue time to arrive.
    pumpMessages (20);
    EXPECT_EQ (pill.getChosen(), 0);
}
