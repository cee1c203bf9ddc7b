// The window for a screen reader and for the keyboard: the accessibility tree
// read through JUCE's own API on the real editor, and keys delivered through the
// window's peer exactly as the windowing system delivers them (key down, key
// press, key up), under the virtual display.

#include <common/EditorOwnership.h>
#include <common/ParameterHelpers.h>
#include "EditorInspector.h"

#include <common/TestSupport.h>
#include <style/Palette.h>

#include <gtest/gtest.h>

namespace
{
    using GestureCounter = ParameterGestures;

    /** What a screen reader gets from one element: title, role and value. */
    struct Announcement
    {
        juce::String title;
        juce::AccessibilityRole role;
        juce::String value;

        bool operator== (const Announcement& other) const
        {
            return title == other.title && role == other.role && value == other.value;
        }
    };

    void PrintTo (const Announcement& a, std::ostream* os)
    {
        *os << "{ \"" << a.title << "\", role " << static_cast<int> (a.role) << ", \"" << a.value << "\" }";
    }

    Announcement announce (const juce::AccessibilityHandler& h)
    {
        const auto* value = h.getValueInterface();
        return { h.getTitle(), h.getRole(), value != nullptr ? value->getCurrentValueAsString() : juce::String() };
    }

    juce::Image snapshot (juce::Component& c)
    {
        return c.createComponentSnapshot (c.getLocalBounds(), true, 1.0f);
    }

    int differingPixels (const juce::Image& a, const juce::Image& b)
    {
        auto count = 0;
        for (int y = 0; y < a.getHeight(); ++y)
            for (int x = 0; x < a.getWidth(); ++x)
                count += a.getPixelAt (x, y) != b.getPixelAt (x, y) ? 1 : 0;
        return count;
    }

    using Role = juce::AccessibilityRole;

    /**
        The host's window that holds the plug-in's editor: one desktop window for all
        these tests, kept open so that the window manager's focus hand-overs between
        windows opening and closing cannot race the keys of the next test.
    */
    struct HostWindow final : juce::Component, private juce::DeletedAtShutdown
    {
        static constexpr int kSettleMs = 1500;

        static HostWindow& get()
        {
            static HostWindow* instance = new HostWindow();     // deleted at JUCE's shutdown
            return *instance;
        }

    private:
        HostWindow()
        {
            setBounds (40, 40, TeskAudioProcessorEditor::kDesignWidth, TeskAudioProcessorEditor::kDesignHeight);
            addToDesktop (juce::ComponentPeer::windowHasTitleBar);
            setVisible (true);
            toFront (true);

            // The window manager takes a new window in over a while (mapping, framing,
            // activating it, each with focus events that arrive late on a loaded
            // machine); until then popups think the application is in the background.
            pumpMessages (kSettleMs);
        }
    };

    /** The real editor in a real desktop window that has the keyboard. */
    class KeyboardWindow : public ::testing::Test
    {
    protected:
        void SetUp() override
        {
            wipeInsideTestHome (TeskAudioProcessor::getPresetsFolder());
            editor.reset (dynamic_cast<TeskAudioProcessorEditor*> (processor.createEditorIfNeeded()));
            ASSERT_NE (editor, nullptr);

            // The animation would change pixels and values between checks; tests tick by hand.
            editor->stopTimer();
            inspect().tick();

            // A keyboard user's pointer rests anywhere; here, away from the window and the
            // menus it opens. One resting where a menu opens gives the menu its highlight on
            // the menu's first look at the mouse, over what the keys chose, and the display's
            // pointer stays wherever earlier programs on it left it.
            if (const auto* display = juce::Desktop::getInstance().getDisplays().getPrimaryDisplay())
                juce::Desktop::setMousePosition (display->totalArea.getBottomRight() - juce::Point<int> (1, 1));

            // A host's wrapper may want the keyboard itself (as some do when their window
            // is activated); the window must then still be reachable by Tab.
            auto& host = HostWindow::get();
            host.setWantsKeyboardFocus (insideKeyboardHungryWrapper());
            host.setSize (editor->getWidth(), editor->getHeight());
            host.addAndMakeVisible (*editor);

            // The window (or the wrapper, which hands it on) takes the keyboard.
            ASSERT_TRUE (keyboardStaysWithTheWindow());
            ASSERT_TRUE (editor->hasKeyboardFocus (false)) << "the window itself holds the keyboard, no control yet";
        }

        virtual bool insideKeyboardHungryWrapper() const { return false; }

        /**
            Gives the window itself the keyboard (through the wrapper when there is one)
            and waits until it has stayed there for a moment: focus events of the window
            manager (a new window, a popup that closed) may arrive late on a loaded machine.
        */
        bool keyboardStaysWithTheWindow()
        {
            auto& host = HostWindow::get();
            auto& grabber = insideKeyboardHungryWrapper() ? static_cast<juce::Component&> (host) : *editor;
            return waitFor ([&]
            {
                for (int i = 0; i < 10; ++i, pumpMessages (30))
                {
                    if (! (host.getPeer()->isFocused() && editor->hasKeyboardFocus (false)))
                    {
                        if (! (host.hasKeyboardFocus (false) || editor->hasKeyboardFocus (true)))
                            grabber.grabKeyboardFocus();
                        return false;
                    }
                }
                return true;
            });
        }

        void TearDown() override
        {
            juce::PopupMenu::dismissAllActiveMenus();
            editor.reset();
            HostWindow::get().setWantsKeyboardFocus (false);
            pumpMessages (30);
        }

        TeskEditorInspector inspect() { return { *editor }; }

        /** Runs the message loop until the condition holds, for up to three seconds. */
        static bool waitFor (const std::function<bool()>& condition)
        {
            for (int i = 0; i < 150; ++i)
            {
                if (condition())
                    return true;
                pumpMessages (20);
            }
            return condition();
        }

        /**
            The virtual display's window manager sometimes takes the keyboard from the
            window and keeps it (when a popup or a dialog closes, say); a person would
            click back into the window. Here the test hands the keyboard back to the
            window (or to the open dialog) the way the window manager would, and waits
            until a component has it again: the window then restores its own focus.
        */
        bool keyboardSettled()
        {
            return waitFor ([]
            {
                if (juce::Component::getCurrentlyFocusedComponent() != nullptr)
                    return true;

                // An open popup menu takes the window's keys whether or not anything has the focus.
                auto* modal = juce::Component::getCurrentlyModalComponent();
                const auto dialogOpen = dynamic_cast<juce::AlertWindow*> (modal) != nullptr;
                if (modal != nullptr && ! dialogOpen)
                    return true;

                // The window has the keyboard again but its focus event went astray: the
                // window restores its focus as on that event. Otherwise give it the keyboard.
                auto* window = dialogOpen ? modal : &HostWindow::get();
                if (auto* peer = window->getPeer())
                {
                    if (peer->isFocused())
                        peer->handleFocusGain();
                    else
                        peer->grabFocus();
                }
                return false;
            });
        }

        /**
            Waits until the dialog that just opened has the keyboard. Giving a new window
            the keyboard is the window manager's part, which the virtual display's does
            late or not at all; here the test activates the dialog as it would.
        */
        bool dialogHasKeyboard (juce::AlertWindow* dialog)
        {
            return dialog != nullptr && waitFor ([dialog]
            {
                if (dialog->isParentOf (juce::Component::getCurrentlyFocusedComponent()))
                    return true;
                dialog->grabKeyboardFocus();
                return false;
            });
        }

        /** One key as the windowing system delivers it: key down, the press, key up. */
        void press (const juce::KeyPress& key, int settleMs = 30)
        {
            ASSERT_TRUE (keyboardSettled());

            auto* peer = editor->getPeer();
            if (auto* focused = juce::Component::getCurrentlyFocusedComponent())
                if (focused->getPeer() != nullptr)
                    peer = focused->getPeer();

            peer->handleKeyUpOrDown (true);
            peer->handleKeyPress (key);
            peer->handleKeyUpOrDown (false);
            pumpMessages (settleMs);
        }

        void press (int keyCode, juce::ModifierKeys mods = {}) { press (juce::KeyPress (keyCode, mods, 0)); }

        void type (const juce::String& text)
        {
            for (auto character : text)
                press (juce::KeyPress (static_cast<int> (character), {}, character), 5);
        }

        /** A real left click, through the window's peer, at a point in window pixels. */
        void click (juce::Point<float> at)
        {
            auto* peer = editor->getPeer();
            const auto now = juce::Time::currentTimeMillis();
            const juce::ModifierKeys down (juce::ModifierKeys::leftButtonModifier);
            peer->handleMouseEvent (juce::MouseInputSource::InputSourceType::mouse, at, {}, 0.0f, 0.0f, now);
            peer->handleMouseEvent (juce::MouseInputSource::InputSourceType::mouse, at, down, 0.0f, 0.0f, now + 1);
            peer->handleMouseEvent (juce::MouseInputSource::InputSourceType::mouse, at, {}, 0.0f, 0.0f, now + 2);
            pumpMessages (30);
        }

        juce::String focusedTitle()
        {
            auto* focused = juce::Component::getCurrentlyFocusedComponent();
            return focused != nullptr ? focused->getTitle() : juce::String ("<nothing>");
        }

        juce::Component* controlTitled (const juce::String& title)
        {
            for (auto* c : juce::KeyboardFocusTraverser().getAllComponents (editor.get()))
                if (c->getTitle() == title || c->getTitle().startsWith (title + ":"))
                    return c;
            return nullptr;
        }

        void focus (const juce::String& title)
        {
            auto* c = controlTitled (title);
            ASSERT_NE (c, nullptr) << title;
            // The window may still be getting the keyboard back from a dialog that just closed.
            ASSERT_TRUE (waitFor ([c]
            {
                c->grabKeyboardFocus();
                return juce::Component::getCurrentlyFocusedComponent() == c;
            })) << title;
        }

        std::vector<Announcement> readWindow()
        {
            std::vector<Announcement> all;
            if (auto* handler = editor->getAccessibilityHandler())
                for (auto* child : handler->getChildren())
                    all.push_back (announce (*child));
            return all;
        }

        Announcement readControl (const juce::String& title)
        {
            for (auto& a : readWindow())
                if (a.title == title || a.title.startsWith (title + ":"))
                    return a;
            return {};
        }

        bool menuOrDialogOpen() { return juce::ModalComponentManager::getInstance()->getNumModalComponents() > 0; }

        /** What a failed wait for a menu or dialog saw: which one is open, what has the keyboard. */
        juce::String modalState()
        {
            juce::String state, highlighted ("nothing");
            state << juce::ModalComponentManager::getInstance()->getNumModalComponents() << " open";
            if (auto* modal = juce::Component::getCurrentlyModalComponent())
            {
                state << ", the top one " << (modal->isShowing() ? "showing" : "not showing") << " at "
                      << modal->getScreenBounds().toString();
                // A menu's highlighted entry is the one a screen reader is reading.
                if (auto* handler = modal->getAccessibilityHandler())
                    for (auto* entry : handler->getChildren())
                        if (entry->hasFocus (false))
                            highlighted = entry->getTitle();
            }
            state << "; highlighted: " << highlighted
                  << "; keyboard: " << focusedTitle()
                  << "; window " << (HostWindow::get().getPeer()->isFocused() ? "active" : "inactive")
                  << "; pointer at " << juce::Desktop::getMousePosition().toString();
            return state;
        }

        /**
            A popup menu looks at the mouse on its first timer ticks and may drop a
            highlight the keys made before; a person's keys come a moment after it appears.
            (On two busy cores under the address sanitizer, 150 ms was once too short.)
        */
        static bool menuSettled()
        {
            pumpMessages (400);
            return true;
        }

        TeskAudioProcessor processor;
        EditorPtr<TeskAudioProcessorEditor> editor;
    };

    class KeyboardWindowInAWrapper : public KeyboardWindow
    {
    protected:
        bool insideKeyboardHungryWrapper() const override { return true; }
    };
}

//==============================================================================
TEST_F (KeyboardWindow, ScreenReadersReadEveryControlInReadingOrderAndNothingElse)
{
    auto* window = editor->getAccessibilityHandler();
    ASSERT_NE (window, nullptr);
    EXPECT_EQ (window->getTitle(), "Tesk");

    // The preset pill is three buttons; mascot, panel, name labels, readouts and
    // the corner resizer are not there at all.
    const std::vector<Announcement> expected {
        { "Previous preset", Role::button, "" },
        { "Presets: Init", Role::button, "" },
        { "Next preset", Role::button, "" },
        { "On", Role::toggleButton, "On" },
        { "Step view", Role::toggleButton, "Off" },
        { "Rate", Role::comboBox, "1/8" },
        { "Shape", Role::slider, "50 %" },
        { "Length", Role::slider, "50 %" },
        { "Swing", Role::slider, "0 %" },
        { "Humanize", Role::slider, "0 %" },
        { "Pattern", Role::comboBox, "STRAIGHT" },
        { "Mix", Role::slider, "100 %" },
        { "Output", Role::slider, "0.0 dB" },
        { "Bypass", Role::toggleButton, "Off" },
    };
    EXPECT_EQ (readWindow(), expected);

    for (auto* child : window->getChildren())
    {
        EXPECT_TRUE (child->getHelp().isEmpty()) << child->getTitle() << ": titles are not tooltips";
        EXPECT_EQ (child->getParent(), window) << child->getTitle();
    }

    const auto onState = window->getChildren()[3]->getCurrentState();
    EXPECT_TRUE (onState.isCheckable());
    EXPECT_TRUE (onState.isChecked()) << "ON is lit while not bypassed";
}

TEST_F (KeyboardWindow, AnnouncedValuesFollowTheHostAndThePreset)
{
    auto ui = inspect();
    setRaw (processor, "gain", -6.0f);
    setRaw (processor, "rate", 2.0f);
    setRaw (processor, "pattern", 3.0f);
    setRaw (processor, "shape", 0.125f);
    setRaw (processor, "bypass", 1.0f);
    pumpMessages (50);      // the attachments follow the host asynchronously
    ui.tick();              // the ON pill follows on the refresh tick

    EXPECT_EQ (readControl ("Output").value, "-6.0 dB");
    EXPECT_EQ (readControl ("Rate").value, "1/8T");
    EXPECT_EQ (readControl ("Pattern").value, "GALLOP");
    EXPECT_EQ (readControl ("Shape").value, "12 %") << "rounded as the readout rounds it";
    EXPECT_EQ (readControl ("Bypass").value, "On");
    EXPECT_EQ (readControl ("On").value, "Off");

    ASSERT_TRUE (processor.loadPreset (TeskAudioProcessor::getFactoryPresetsFolder().getChildFile ("Nibble.xml"), true));
    ui.tick();
    EXPECT_EQ (readControl ("Presets").title, "Presets: Nibble");

    setRaw (processor, "length", processor.getPresetSnapshotValue ("length") > 0.5f ? 0.1f : 0.9f);
    ui.tick();
    EXPECT_EQ (readControl ("Presets").title, "Presets: Nibble (modified)");
}

TEST_F (KeyboardWindow, ScreenReaderActionsChangeParametersAsOneGestureEach)
{
    auto* window = editor->getAccessibilityHandler();
    ASSERT_NE (window, nullptr);
    const auto element = [&] (const juce::String& title) -> juce::AccessibilityHandler*
    {
        for (auto* child : window->getChildren())
            if (child->getTitle() == title)
                return child;
        return nullptr;
    };

    // A value typed for a knob is read in the readout's words.
    GestureCounter mixGestures (processor, "mix");
    element ("Mix")->getValueInterface()->setValueAsString ("40 %");
    EXPECT_FLOAT_EQ (raw (processor, "mix"), 0.4f);
    EXPECT_EQ (mixGestures.begins, 1);
    EXPECT_EQ (mixGestures.ends, 1);
    element ("Output")->getValueInterface()->setValueAsString ("-3");
    EXPECT_FLOAT_EQ (raw (processor, "gain"), -3.0f);

    // The switches and the preset buttons do what a click does.
    GestureCounter bypassGestures (processor, "bypass");
    EXPECT_TRUE (element ("On")->getActions().invoke (juce::AccessibilityActionType::toggle));
    pumpMessages (20);
    EXPECT_EQ (raw (processor, "bypass"), 1.0f);
    EXPECT_EQ (bypassGestures.begins, 1);

    EXPECT_TRUE (element ("Next preset")->getActions().invoke (juce::AccessibilityActionType::press));
    pumpMessages (30);
    EXPECT_EQ (processor.getPresetName(), "Nibble");
}

//==============================================================================
TEST_F (KeyboardWindow, TabVisitsEveryControlInReadingOrderAndWrapsAround)
{
    const juce::StringArray order { "Previous preset", "Presets: Init", "Next preset", "On", "Step view", "Rate", "Shape", "Length",
                                    "Swing", "Humanize", "Pattern", "Mix", "Output", "Bypass" };
    juce::StringArray visited;
    for (int i = 0; i < order.size() + 1; ++i)
    {
        press (juce::KeyPress (juce::KeyPress::tabKey), 0);    // focus moves as Tab is handled
        visited.add (focusedTitle());
    }
    EXPECT_EQ (visited.joinIntoString (" | "), order.joinIntoString (" | ") + " | Previous preset");

    press (juce::KeyPress::tabKey, juce::ModifierKeys::shiftModifier);
    EXPECT_EQ (focusedTitle(), "Bypass") << "Shift-Tab goes back, wrapping too";
    press (juce::KeyPress::tabKey, juce::ModifierKeys::shiftModifier);
    EXPECT_EQ (focusedTitle(), "Output");
}

TEST_F (KeyboardWindow, TheStepViewOpensPlaysAndHandsTheKeysBackWhenItCloses)
{
    focus ("Step view");
    press (juce::KeyPress::spaceKey);
    ASSERT_TRUE (inspect().stepView().isVisible()) << "Space on STEPS opens the view";

    // Into the steps, along them, and a step off, announced as it changes.
    press (juce::KeyPress (juce::KeyPress::tabKey), 0);
    ASSERT_EQ (focusedTitle(), "Steps");
    press (juce::KeyPress::rightKey);
    press (juce::KeyPress::rightKey);
    EXPECT_EQ (readControl ("Steps").value, "Step 3 of 16, on, 100 %");
    press (juce::KeyPress::spaceKey);
    EXPECT_EQ (readControl ("Steps").value, "Step 3 of 16, off");
    EXPECT_TRUE (processor.isCustomChosen());
    EXPECT_FALSE (processor.getShownSteps().on[2]);
    press (juce::KeyPress::downKey);
    EXPECT_EQ (readControl ("Steps").value, "Step 3 of 16, off") << "Down leaves an off step off";
    press ('z', juce::ModifierKeys::commandModifier);
    EXPECT_EQ (readControl ("Steps").value, "Step 3 of 16, on, 100 %") << "Ctrl+Z undid the toggle";

    // Closed while the keys are on it: they go back to the window, from which Tab
    // goes on, and not to a control nobody can see.
    editor->setStepViewOpen (false);
    EXPECT_FALSE (inspect().stepView().hasKeyboardFocus (true));
    EXPECT_TRUE (editor->hasKeyboardFocus (false));
}

TEST_F (KeyboardWindow, ShiftTabFromTheWindowEntersAtTheLastControl)
{
    press (juce::KeyPress::tabKey, juce::ModifierKeys::shiftModifier);
    EXPECT_EQ (focusedTitle(), "Bypass");
}

TEST_F (KeyboardWindowInAWrapper, AWrapperThatTakesTheKeyboardHandsItToTheWindow)
{
    // The set-up already saw the wrapper take the keyboard and the window get it.
    // (Focus moves as Tab is handled; checked at once, before any late focus event
    // of the virtual display hands the keyboard to the wrapper again.)
    press (juce::KeyPress (juce::KeyPress::tabKey), 0);
    EXPECT_EQ (focusedTitle(), "Previous preset");
    press (juce::KeyPress (juce::KeyPress::tabKey), 0);
    EXPECT_EQ (focusedTitle(), "Presets: Init");

    // A key reaches a control: Up on a knob, which answers at once. (Opening a menu by
    // key is covered by the window's own tests; here a popup menu may be shut again by
    // the virtual display's focus events, which the wrapper's hunger for the keyboard
    // sets off, before the test can see it.)
    for (int i = 0; i < 5; ++i)
        press (juce::KeyPress (juce::KeyPress::tabKey), 0);
    ASSERT_EQ (focusedTitle(), "Shape");
    press (juce::KeyPress::upKey);
    EXPECT_NEAR (raw (processor, "shape"), 0.51f, 1.0e-4f) << "keys reach the controls";
}

TEST_F (KeyboardWindow, KnobKeysStepJumpAndResetAsOneGestureEach)
{
    ASSERT_TRUE (processor.loadPreset (TeskAudioProcessor::getFactoryPresetsFolder().getChildFile ("Swing Snack.xml"), true));
    inspect().tick();
    ASSERT_FLOAT_EQ (raw (processor, "swing"), 0.6f);
    focus ("Swing");

    struct Step { int key; float swing; int gestures; };
    const Step steps[] = {
        { juce::KeyPress::upKey, 0.61f, 1 },       { juce::KeyPress::rightKey, 0.62f, 1 },
        { juce::KeyPress::downKey, 0.61f, 1 },     { juce::KeyPress::leftKey, 0.60f, 1 },
        { juce::KeyPress::pageUpKey, 0.70f, 1 },   { juce::KeyPress::pageDownKey, 0.60f, 1 },
        { juce::KeyPress::endKey, 1.0f, 1 },       { juce::KeyPress::endKey, 1.0f, 0 },     // at the end: no gesture
        { juce::KeyPress::homeKey, 0.0f, 1 },      { juce::KeyPress::deleteKey, 0.6f, 1 },  // back to the preset's value
        { juce::KeyPress::upKey, 0.61f, 1 },       { juce::KeyPress::backspaceKey, 0.6f, 1 },
    };
    for (const auto& step : steps)
    {
        GestureCounter gestures (processor, "swing");
        press (step.key);
        EXPECT_NEAR (raw (processor, "swing"), step.swing, 1.0e-4f) << "key " << step.key;
        EXPECT_EQ (gestures.begins, step.gestures) << "key " << step.key;
        EXPECT_EQ (gestures.ends, step.gestures) << "key " << step.key;
    }
    EXPECT_EQ (readControl ("Swing").value, "60 %");

    // A knob the mouse left between steps lands on the next whole step.
    setRaw (processor, "swing", 0.5037f);
    pumpMessages (30);
    press (juce::KeyPress::upKey);
    EXPECT_NEAR (raw (processor, "swing"), 0.51f, 1.0e-4f);
    setRaw (processor, "swing", 0.5037f);
    pumpMessages (30);
    press (juce::KeyPress::downKey);
    EXPECT_NEAR (raw (processor, "swing"), 0.50f, 1.0e-4f);

    // Shortcuts with Ctrl or Alt are the host's.
    press (juce::KeyPress::upKey, juce::ModifierKeys::ctrlModifier);
    EXPECT_NEAR (raw (processor, "swing"), 0.50f, 1.0e-4f);

    // OUT steps in decibels.
    focus ("Output");
    const std::pair<int, float> gainSteps[] = { { juce::KeyPress::upKey, 0.5f }, { juce::KeyPress::pageUpKey, 3.0f },
                                                { juce::KeyPress::pageDownKey, 0.0f }, { juce::KeyPress::downKey, -0.5f },
                                                { juce::KeyPress::endKey, 12.0f }, { juce::KeyPress::homeKey, -24.0f } };
    for (auto [key, gain] : gainSteps)
    {
        press (key);
        EXPECT_NEAR (raw (processor, "gain"), gain, 1.0e-3f) << "key " << key;
    }
    EXPECT_EQ (readControl ("Output").value, "-24.0 dB");
}

TEST_F (KeyboardWindow, ChoiceBoxesStepWithArrowsAndOpenWithSpaceOrReturn)
{
    auto ui = inspect();
    focus ("Rate");

    // The list in musical order: 1/8, 1/8T, 1/16. (a rateExtra rate), 1/16, ...
    GestureCounter gestures (processor, "rate");
    GestureCounter extraGestures (processor, "rateExtra");
    press (juce::KeyPress::downKey);
    EXPECT_EQ (raw (processor, "rate"), 2.0f);
    press (juce::KeyPress::rightKey);
    EXPECT_EQ (raw (processor, "rateExtra"), 4.0f);
    EXPECT_EQ (raw (processor, "rate"), 2.0f);
    press (juce::KeyPress::upKey);
    EXPECT_EQ (raw (processor, "rate"), 2.0f);
    EXPECT_EQ (raw (processor, "rateExtra"), 0.0f);
    EXPECT_EQ (gestures.begins, 1);
    EXPECT_EQ (gestures.ends, 1);
    EXPECT_EQ (extraGestures.begins, 2);
    EXPECT_EQ (extraGestures.ends, 2);

    press (juce::KeyPress::spaceKey);
    EXPECT_TRUE (ui.rateBox().isPopupActive()) << "Space opens the list";
    press (juce::KeyPress::escapeKey);
    EXPECT_FALSE (ui.rateBox().isPopupActive()) << "Escape closes it";
    EXPECT_EQ (raw (processor, "rate"), 2.0f) << "and changes nothing";

    press (juce::KeyPress::returnKey);
    EXPECT_TRUE (ui.rateBox().isPopupActive()) << "Return opens the list";
    menuSettled();
    press (juce::KeyPress::downKey);
    press (juce::KeyPress::returnKey, 60);
    EXPECT_FALSE (ui.rateBox().isPopupActive());
    EXPECT_EQ (raw (processor, "rateExtra"), 4.0f) << "the item below the current one was chosen";
    EXPECT_EQ (readControl ("Rate").value, "1/16.");
}

TEST_F (KeyboardWindow, SpaceAndReturnPressThePillsAndThePresetArrows)
{
    auto ui = inspect();
    GestureCounter gestures (processor, "bypass");

    focus ("On");
    press (juce::KeyPress::spaceKey);
    EXPECT_EQ (raw (processor, "bypass"), 1.0f);
    EXPECT_EQ (gestures.begins, 1);
    ui.tick();
    press (juce::KeyPress::returnKey);
    EXPECT_EQ (raw (processor, "bypass"), 0.0f);

    focus ("Bypass");
    press (juce::KeyPress::spaceKey);
    EXPECT_EQ (raw (processor, "bypass"), 1.0f);
    EXPECT_EQ (gestures.begins, 3);
    EXPECT_EQ (gestures.ends, 3);

    focus ("Previous preset");
    press (juce::KeyPress::spaceKey);
    EXPECT_EQ (processor.getPresetName(), "Feral");
    focus ("Next preset");
    press (juce::KeyPress::returnKey);
    EXPECT_EQ (processor.getPresetName(), "Init");
    EXPECT_EQ (ui.presetPill().presetText, "INIT");
}

TEST_F (KeyboardWindow, PresetMenuAndDialogsWorkFromTheKeyboardAndEscapeCloses)
{
    auto ui = inspect();
    const auto menuOrDialogClosed = [this] { return ! menuOrDialogOpen(); };
    const auto openMenu = [&]
    {
        focus ("Presets");
        press (juce::KeyPress::returnKey);
        return waitFor ([this] { return menuOrDialogOpen(); }) && menuSettled();
    };
    const auto chooseFromMenuExpectingDialog = [&] (const juce::String& name)
    {
        press (juce::KeyPress::returnKey);
        return waitFor ([&] { return ui.activeDialog() != nullptr; })
            && ui.activeDialog()->getName() == name
            && dialogHasKeyboard (ui.activeDialog());
    };

    // Return opens the menu; the arrows walk it; Return chooses.
    ASSERT_TRUE (openMenu());
    press (juce::KeyPress::downKey);
    press (juce::KeyPress::downKey);
    press (juce::KeyPress::returnKey);
    ASSERT_TRUE (waitFor (menuOrDialogClosed)) << modalState();
    EXPECT_EQ (processor.getPresetName(), "Nibble");

    // Escape closes it without a choice.
    ASSERT_TRUE (openMenu());
    press (juce::KeyPress::escapeKey);
    ASSERT_TRUE (waitFor (menuOrDialogClosed)) << modalState();
    EXPECT_EQ (processor.getPresetName(), "Nibble");

    // From the bottom: "Delete preset" is disabled on a factory preset, so Up lands on
    // "Save preset...". The dialog opens with the name field taking the typing.
    ASSERT_TRUE (openMenu());
    press (juce::KeyPress::upKey);
    ASSERT_TRUE (chooseFromMenuExpectingDialog ("Save preset"));
    EXPECT_NE (dynamic_cast<juce::TextEditor*> (juce::Component::getCurrentlyFocusedComponent()), nullptr);
    type ("By Keys");
    press (juce::KeyPress::returnKey);
    ASSERT_TRUE (waitFor (menuOrDialogClosed)) << modalState();
    EXPECT_TRUE (TeskAudioProcessor::getUserPresetsFolder().getChildFile ("By Keys.xml").existsAsFile());
    EXPECT_EQ (processor.getPresetName(), "By Keys");

    // Escape cancels the save dialog ("Delete preset" is enabled now, so two steps up).
    ASSERT_TRUE (openMenu());
    press (juce::KeyPress::upKey);
    press (juce::KeyPress::upKey);
    ASSERT_TRUE (chooseFromMenuExpectingDialog ("Save preset"));
    type ("Never");
    press (juce::KeyPress::escapeKey);
    ASSERT_TRUE (waitFor (menuOrDialogClosed)) << modalState();
    EXPECT_FALSE (TeskAudioProcessor::getUserPresetsFolder().getChildFile ("Never.xml").exists());

    // On a user preset Up reaches "Delete preset": Escape keeps the file, Return deletes it.
    for (auto [key, deleted] : { std::pair { juce::KeyPress::escapeKey, false }, std::pair { juce::KeyPress::returnKey, true } })
    {
        ASSERT_TRUE (openMenu());
        press (juce::KeyPress::upKey);
        ASSERT_TRUE (chooseFromMenuExpectingDialog ("Delete preset"));
        press (key);
        ASSERT_TRUE (waitFor (menuOrDialogClosed)) << modalState();
        EXPECT_EQ (TeskAudioProcessor::getUserPresetsFolder().getChildFile ("By Keys.xml").exists(), ! deleted);
    }
    EXPECT_EQ (processor.getPresetName(), "Init");
}

//==============================================================================
TEST_F (KeyboardWindow, FocusRingShowsOnlyWhileTheKeyboardIsInUse)
{
    const auto untouched = snapshot (*editor);

    // The mouse on a knob and on a pill: no focus moves, not a pixel changes.
    auto ui = inspect();
    const auto centreOf = [&] (juce::Component& c) { return editor->getLocalArea (&c, c.getLocalBounds()).getCentre().toFloat(); };
    click (centreOf (ui.swingKnob()));
    click (centreOf (ui.rateBox()));
    juce::PopupMenu::dismissAllActiveMenus();
    pumpMessages (30);
    EXPECT_FALSE (editor->isParentOf (juce::Component::getCurrentlyFocusedComponent())) << "a click leaves the keyboard where it was";
    ASSERT_TRUE (keyboardStaysWithTheWindow());
    EXPECT_EQ (differingPixels (snapshot (*editor), untouched), 0);

    // The keyboard: a ring in the accent colour around the focused control, nowhere else.
    for (int i = 0; i < 4; ++i)
        press (juce::KeyPress (juce::KeyPress::tabKey), 0);
    ASSERT_EQ (focusedTitle(), "On");
    pumpMessages (60);      // the ring follows the focus on the framework's focus callback
    const auto withRing = snapshot (*editor);
    const auto ringBounds = editor->getLocalArea (&ui.onPill(), ui.onPill().getLocalBounds().expanded (5));
    auto changedInside = 0, changedOutside = 0, lime = 0;
    for (int y = 0; y < withRing.getHeight(); ++y)
        for (int x = 0; x < withRing.getWidth(); ++x)
            if (withRing.getPixelAt (x, y) != untouched.getPixelAt (x, y))
            {
                (ringBounds.contains (x, y) ? changedInside : changedOutside)++;
                lime += withRing.getPixelAt (x, y) == Palette::accentLime ? 1 : 0;
            }
    EXPECT_GT (changedInside, 50);
    EXPECT_EQ (changedOutside, 0);
    EXPECT_GT (lime, 20) << "drawn in the accent";

    // A mouse press anywhere hides it again; the focus stays for the next key.
    click ({ 6.0f, 6.0f });
    EXPECT_EQ (differingPixels (snapshot (*editor), untouched), 0);
    EXPECT_EQ (focusedTitle(), "On");
    press (juce::KeyPress (juce::KeyPress::tabKey), 0);
    EXPECT_EQ (focusedTitle(), "Step view");
    pumpMessages (60);
    EXPECT_GT (differingPixels (snapshot (*editor), untouched), 50);

    // With the keyboard elsewhere (with the host), a click in the window (on a knob,
    // say) leaves it there: the host's own shortcuts keep working. Still no ring.
    juce::Component::unfocusAllComponents();
    pumpMessages (30);
    click (centreOf (ui.mixKnob()));
    pumpMessages (30);
    EXPECT_FALSE (editor->hasKeyboardFocus (true));
    EXPECT_EQ (differingPixels (snapshot (*editor), untouched), 0);
}
