// Driving the real editor the way a person does: mouse presses on the real
// components, the refresh timer's ticks, the preset pill, and the menu and
// dialog result paths (menus and dialogs open for real; their choices are fed
// in where a popup cannot be clicked headlessly).

#include <common/ParameterHelpers.h>
#include "EditorInspector.h"
#include <common/EditorOwnership.h>

#include <common/TestSupport.h>

#include <gtest/gtest.h>

#include <set>

namespace
{
    // The returned pointer owns the editor. Open one window per processor at a time, as JUCE hands
    // back the existing editor while one is active.
    EditorPtr<TeskAudioProcessorEditor> openEditor (TeskAudioProcessor& p)
    {
        return EditorPtr<TeskAudioProcessorEditor> (dynamic_cast<TeskAudioProcessorEditor*> (p.createEditorIfNeeded()));
    }



    // Builds a press at the centre of a component for a direct call of its mouse handlers. The
    // component is both target and originator, and clicks is 2 for a double click.
    juce::MouseEvent pressAt (juce::Component& c, juce::ModifierKeys mods, int clicks = 1)
    {
        const auto centre = c.getLocalBounds().getCentre().toFloat();
        return { juce::Desktop::getInstance().getMainMouseSource(), centre, mods, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f,
                 &c, &c, juce::Time::getCurrentTime(), centre, juce::Time::getCurrentTime(), clicks, false };
    }

    const juce::ModifierKeys rightButton { juce::ModifierKeys::rightButtonModifier };
    const juce::ModifierKeys leftButton { juce::ModifierKeys::leftButtonModifier };
    // Combines the flags of button and key by hand, because Ctrl with the left button is not a
    // popup click to JUCE on each platform, while these controls must treat it as one.
    const juce::ModifierKeys ctrlLeftButton { juce::ModifierKeys::leftButtonModifier | juce::ModifierKeys::ctrlModifier };

    /** Counts the host-visible gestures of one parameter. */
    struct GestureCounter final : juce::AudioProcessorParameter::Listener
    {
        int begins = 0, ends = 0;
        // Value changes are ignored on purpose of the count: a host records automation between the
        // begin and the end of a gesture, and those are what the tests compare.
        void parameterValueChanged (int, float) override {}
        void parameterGestureChanged (int, bool starting) override { (starting ? begins : ends)++; }
    };

    /** The menu's items as text: "[x] name" ticked, "(name)" disabled, "# header", "---" separator. */
    juce::StringArray describe (const juce::PopupMenu& menu)
    {
        juce::StringArray lines;
        // Walks the top level of the menu alone, which is the iterator's default.
        for (juce::PopupMenu::MenuItemIterator it (menu); it.next();)
        {
            const auto& item = it.getItem();
            // Separators and headers are recognised first, because the ticked and enabled flags
            // mean something only for real items. A ticked entry reads "[x] Init" and a disabled
            // one "(Delete preset)".
            if (item.isSeparator) lines.add ("---");
            else if (item.isSectionHeader) lines.add ("# " + item.text);
            else lines.add ((item.isTicked ? "[x] " : "") + (item.isEnabled ? item.text : "(" + item.text + ")"));
        }
        return lines;
    }

    // Fixture with one processor and one open window. Tests that drive several windows reset and
    // reopen the editor member, or open a second editor on a processor of their own.
    class Interaction : public ::testing::Test
    {
    protected:
        void SetUp() override
        {
            // Wiped before the editor opens, because opening lists the presets and expects the
            // factory files to be in place. The reverse order would leave the window with entries
            // whose files are gone.
            wipeInsideTestHome (TeskAudioProcessor::getPresetsFolder());
            editor = openEditor (processor);
        }

        void TearDown() override
        {
            // The order matters: menus go first, then the window, and the messages run last.
            // Callbacks still in the queue then arrive while the processor, a member of the
            // fixture, is alive.
            juce::PopupMenu::dismissAllActiveMenus();
            editor.reset();
            pumpMessages (20);
        }

        // Builds a new inspector for the current editor. One kept from before a reset would refer
        // to the closed window.
        TeskEditorInspector inspect() { return { *editor }; }
        juce::String pillText() { return inspect().presetPill().presetText; }

        // Declared before the editor, so that it is destroyed after it.
        TeskAudioProcessor processor;
        EditorPtr<TeskAudioProcessorEditor> editor;
    };
}

//==============================================================================
TEST_F (Interaction, ReadoutsShowEveryValueInItsOwnFormat)
{
    auto ui = inspect();
    const std::pair<const char*, const char*> fresh[] = {
        { "shape", "50 %" }, { "length", "50 %" }, { "swing", "0 %" }, { "humanize", "0 %" },
        { "mix", "100 %" }, { "gain", "0.0 dB" }, { "rate", "1/8" }, { "pattern", "STRAIGHT" },
    };
    // No tick is needed here: the labels must already be filled when the window opens.
    for (auto [id, text] : fresh)
        EXPECT_EQ (ui.valueLabel (id).getText(), text) << id;

    // Host-side changes appear at the next tick; percentages round half to even.
    setRaw (processor, "shape", 0.125f);
    // 0.375 is 37.5 % and goes up to 38, while 0.125 above is 12.5 % and goes down to 12. Rounding
    // halves upward would give 13 there, so the pair tells the two rules apart. Both fractions are
    // exact in binary, so they really are halves.
    setRaw (processor, "length", 0.375f);
    setRaw (processor, "gain", -24.0f);
    setRaw (processor, "rate", 4.0f);
    setRaw (processor, "pattern", 2.0f);
    // Not a half: 33.33 goes to 33.
    setRaw (processor, "mix", 0.3333f);
    ui.tick();
    EXPECT_EQ (ui.valueLabel ("shape").getText(), "12 %");
    EXPECT_EQ (ui.valueLabel ("length").getText(), "38 %");
    EXPECT_EQ (ui.valueLabel ("gain").getText(), "-24.0 dB");
    EXPECT_EQ (ui.valueLabel ("rate").getText(), "1/16T");
    EXPECT_EQ (ui.valueLabel ("pattern").getText(), "3-3-2");
    EXPECT_EQ (ui.valueLabel ("mix").getText(), "33 %");

    setRaw (processor, "gain", 12.0f);
    // One tick is enough for the label to take over the new value.
    ui.tick();
    EXPECT_EQ (ui.valueLabel ("gain").getText(), "12.0 dB");
}

TEST_F (Interaction, PopupClickOpensTheInitMenuInsteadOfDraggingOrListing)
{
    auto ui = inspect();
    // The value is compared exactly later on. No tolerance is wanted, since a drag that moved the
    // knob slightly would be an error.
    const auto before = raw (processor, "swing");

    ui.swingKnob().mouseDown (pressAt (ui.swingKnob(), rightButton));
    EXPECT_FALSE (ui.swingKnob().isMouseButtonDown());
    // dismissAllActiveMenus() returns true if a menu was open, so it serves as the check and as
    // the clean-up in one call.
    EXPECT_TRUE (juce::PopupMenu::dismissAllActiveMenus()) << "the INIT menu was open";
    // A dismissed menu delivers its result of 0 asynchronously. Running the messages makes sure
    // the handler had its turn before the value is read.
    pumpMessages (20);
    EXPECT_EQ (raw (processor, "swing"), before) << "dismissing it (Escape, a click elsewhere) changes nothing";

    // A popup click is the right button, or the left one with Ctrl held, on every
    // platform (JUCE's isPopupMenu counts Ctrl on macOS only).
    for (const auto& mods : { rightButton, ctrlLeftButton })
    {
        SCOPED_TRACE (mods.isCtrlDown() ? "Ctrl+left-click" : "right-click");
        ui.swingKnob().mouseDown (pressAt (ui.swingKnob(), mods));
        EXPECT_FALSE (ui.swingKnob().isMouseButtonDown()) << "no drag starts";
        EXPECT_TRUE (juce::PopupMenu::dismissAllActiveMenus()) << "the knob's INIT menu was open";

        // A combo box opens its item list on an ordinary press, so the popup click has to be
        // caught before the box handles it. Otherwise two menus would compete.
        ui.rateBox().mouseDown (pressAt (ui.rateBox(), mods));
        EXPECT_FALSE (ui.rateBox().isPopupActive()) << "a popup click does not open the item list";
        EXPECT_TRUE (juce::PopupMenu::dismissAllActiveMenus()) << "the box's INIT menu was open";
        pumpMessages (20);
    }
    EXPECT_EQ (raw (processor, "swing"), before);

    ui.rateBox().mouseDown (pressAt (ui.rateBox(), leftButton));
    ui.rateBox().mouseUp (pressAt (ui.rateBox(), leftButton));
    // JUCE opens the item list from a posted message, so the press needs some message time to take
    // effect.
    pumpMessages (20);
    EXPECT_TRUE (ui.rateBox().isPopupActive()) << "a plain click opens the item list";
}

TEST_F (Interaction, InitReturnsToThePresetValueAsOneGesture)
{
    auto ui = inspect();
    // This preset stores swing at 0.6 while a fresh processor has 0, so the reset below can show
    // which of the two it goes to.
    ASSERT_TRUE (processor.loadPreset (TeskAudioProcessor::getFactoryPresetsFolder().getChildFile ("Swing Snack.xml"), true));
    ui.tick();
    // Moves the knob off the preset's value, since a reset to a value already there would prove
    // nothing.
    setRaw (processor, "swing", 0.1f);

    GestureCounter gestures;
    processor.apvts.getParameter ("swing")->addListener (&gestures);

    // JUCE reports 0 for a menu closed without a choice. 1 is the INIT item.
    editor->handleInitMenuResult (0, "swing");
    EXPECT_FLOAT_EQ (raw (processor, "swing"), 0.1f) << "dismissed: nothing";

    editor->handleInitMenuResult (1, "swing");
    EXPECT_FLOAT_EQ (raw (processor, "swing"), 0.6f) << "the preset's value, not the default";
    // One begin and one end: the host sees the reset as a single edit.
    EXPECT_EQ (gestures.begins, 1);
    EXPECT_EQ (gestures.ends, 1);

    // rate has its own units here: 5 is a choice index, and the preset's choice is 1, "1/8".
    setRaw (processor, "rate", 5.0f);
    editor->handleInitMenuResult (1, "rate");
    EXPECT_EQ (raw (processor, "rate"), 1.0f);

    // The counter is a local while the parameter lives on in the fixture's processor, so it must
    // be taken off the list before it goes out of scope.
    processor.apvts.getParameter ("swing")->removeListener (&gestures);
}

TEST_F (Interaction, RateAndPatternItemsSetTheirParameterPairsAndFollowTheHost)
{
    auto ui = inspect();
    juce::StringArray rates;
    for (int i = 0; i < ui.rateBox().getNumItems(); ++i)
        rates.add (ui.rateBox().getItemText (i));
    EXPECT_EQ (rates.joinIntoString (" "), "1/2 1/4. 1/4 1/8. 1/8 1/8T 1/16. 1/16 1/16T 1/32 1/64");
    EXPECT_EQ (ui.patternBox().getNumItems(), 6);
    EXPECT_EQ (ui.patternBox().getItemText (5), "CUSTOM");

    // One counter per parameter, to show which half of a pair a choice really moves. pattern
    // itself has no counter.
    GestureCounter rateGestures, extraGestures, customGestures;
    processor.apvts.getParameter ("rate")->addListener (&rateGestures);
    processor.apvts.getParameter ("rateExtra")->addListener (&extraGestures);
    processor.apvts.getParameter ("custom")->addListener (&customGestures);

    // Chooses by text, since list positions and item IDs differ. The synchronous notification runs
    // the box's listeners before the call returns, so the parameters can be read straight away. A
    // text that is not in the list changes nothing.
    const auto choose = [] (juce::ComboBox& box, const juce::String& text)
    {
        for (int i = 0; i < box.getNumItems(); ++i)
            if (box.getItemText (i) == text)
                box.setSelectedId (box.getItemId (i), juce::sendNotificationSync);
    };

    // Item, then the rate, rateExtra, pattern and custom it leaves, and what the box shows.
    struct Case { const char* box; const char* item; float rate, extra, pattern, custom; };
    // The rows build on one another. "1/4." sets rateExtra to 2 and leaves rate at 1; "1/16" then
    // sets rate to 3 and clears rateExtra; "1/64" sets rateExtra to 5 with rate still 3. Changing
    // the order of the rows changes the expected numbers.
    const Case cases[] = {
        { "rate", "1/4.", 1.0f, 2.0f, 0.0f, 0.0f },     // rateExtra chooses it; rate stays
        { "rate", "1/16", 3.0f, 0.0f, 0.0f, 0.0f },     // rate's own: rateExtra off
        { "rate", "1/64", 3.0f, 5.0f, 0.0f, 0.0f },
        { "pattern", "GALLOP", 3.0f, 5.0f, 3.0f, 0.0f },
        { "pattern", "CUSTOM", 3.0f, 5.0f, 3.0f, 1.0f },  // the named pattern stays behind it
        { "pattern", "OFFBEAT", 3.0f, 5.0f, 1.0f, 0.0f },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.item);
        auto& box = juce::String (c.box) == "rate" ? ui.rateBox() : ui.patternBox();
        choose (box, c.item);
        EXPECT_EQ (raw (processor, "rate"), c.rate);
        EXPECT_EQ (raw (processor, "rateExtra"), c.extra);
        EXPECT_EQ (raw (processor, "pattern"), c.pattern);
        EXPECT_EQ (raw (processor, "custom"), c.custom);
        EXPECT_EQ (box.getText(), c.item);
    }
    EXPECT_EQ (rateGestures.begins, 1);                 // only "1/16" moved rate
    // rateExtra moves three times: 0 to 2, 2 to 0 and 0 to 5. The pattern rows leave it alone.
    EXPECT_EQ (extraGestures.begins, 3);
    // On with "CUSTOM" and off with "OFFBEAT". "GALLOP" finds custom already at 0 and must not
    // open a gesture for it.
    EXPECT_EQ (customGestures.begins, 2);
    // A begin without its end would leave a host recording the parameter as held.
    EXPECT_EQ (rateGestures.begins + extraGestures.begins + customGestures.begins,
               rateGestures.ends + extraGestures.ends + customGestures.ends);

    // The host moves either parameter of a pair: the box follows.
    setRaw (processor, "rateExtra", 0.0f);
    // Leaves pattern at 1, so the box must show CUSTOM because of custom and not because of the
    // named pattern behind it.
    setRaw (processor, "custom", 1.0f);
    // The boxes follow through the message loop, so no explicit tick is called here. With
    // rateExtra at 0, rate's own value of 3 shows again as "1/16".
    pumpMessages (5);
    EXPECT_EQ (ui.rateBox().getText(), "1/16");
    EXPECT_EQ (ui.patternBox().getText(), "CUSTOM");
    setRaw (processor, "rate", 2.0f);
    pumpMessages (5);
    EXPECT_EQ (ui.rateBox().getText(), "1/8T");

    // INIT on a box returns both parameters of its pair to the preset's values.
    setRaw (processor, "rateExtra", 1.0f);
    // Before this call rate is 2 and rateExtra is 1, both off the preset. Resetting rate alone
    // would leave the box on a rateExtra item.
    editor->handleInitMenuResult (1, "rate");
    editor->handleInitMenuResult (1, "pattern");
    EXPECT_EQ (raw (processor, "rate"), 1.0f);
    EXPECT_EQ (raw (processor, "rateExtra"), 0.0f);
    EXPECT_EQ (raw (processor, "custom"), 0.0f);
    EXPECT_EQ (raw (processor, "pattern"), 0.0f);

    // The three counters are locals and are removed before they are destroyed.
    processor.apvts.getParameter ("rate")->removeListener (&rateGestures);
    processor.apvts.getParameter ("rateExtra")->removeListener (&extraGestures);
    processor.apvts.getParameter ("custom")->removeListener (&customGestures);
}

TEST_F (Interaction, DoubleClickAndAltClickResetToThePresetValue)
{
    auto ui = inspect();
    ASSERT_TRUE (processor.loadPreset (TeskAudioProcessor::getFactoryPresetsFolder().getChildFile ("Swing Snack.xml"), true));
    // The preset was loaded directly on the processor, not through the window, so the display is
    // brought up to date by hand before the knob's reset value is used.
    editor->syncPresetDisplay();

    setRaw (processor, "swing", 0.2f);
    // The value moves from 0.2 to the preset's 0.6. A reset to the parameter's default would give
    // 0.
    ui.swingKnob().mouseDoubleClick (pressAt (ui.swingKnob(), leftButton, 2));
    EXPECT_FLOAT_EQ (raw (processor, "swing"), 0.6f);

    setRaw (processor, "swing", 0.9f);
    // JUCE's slider resets on the press when Alt is held, and the release below completes the
    // click. The value is set to 0.9 beforehand so that this reset cannot pass on the result of
    // the double click.
    ui.swingKnob().mouseDown (pressAt (ui.swingKnob(), juce::ModifierKeys (juce::ModifierKeys::altModifier | juce::ModifierKeys::leftButtonModifier)));
    ui.swingKnob().mouseUp (pressAt (ui.swingKnob(), leftButton));
    EXPECT_FLOAT_EQ (raw (processor, "swing"), 0.6f);
}

TEST_F (Interaction, OnAndBypassPillsStayOppositeWhateverMovesBypass)
{
    auto ui = inspect();
    // The first tick puts the pills and the panel in step with the parameter before anything is
    // clicked.
    ui.tick();
    EXPECT_TRUE (ui.onPill().getToggleState());
    EXPECT_FALSE (ui.bypassPill().getToggleState());
    EXPECT_FLOAT_EQ (ui.sectionPanel().getAlpha(), 1.0f);

    GestureCounter gestures;
    processor.apvts.getParameter ("bypass")->addListener (&gestures);

    ui.onPill().triggerClick();
    // triggerClick() posts a message and returns at once. The messages must run first to change
    // the parameter, and the tick afterwards shows the change on both pills and on the panel.
    pumpMessages (20);
    ui.tick();
    EXPECT_EQ (raw (processor, "bypass"), 1.0f);
    // A click counts as one host gesture. A second one could mean that updating the pills had
    // written back to the parameter.
    EXPECT_EQ (gestures.begins, 1);
    EXPECT_FALSE (ui.onPill().getToggleState());
    EXPECT_TRUE (ui.bypassPill().getToggleState());
    // 0.45 x 255 is 114.75. Stored as 115 it reads back as 0.4510 and stored as 114 as 0.4471, so
    // the tolerance admits both.
    EXPECT_NEAR (ui.sectionPanel().getAlpha(), 0.45f, 0.005f);   // stored as 8 bits

    ui.bypassPill().triggerClick();
    pumpMessages (20);
    ui.tick();
    EXPECT_EQ (raw (processor, "bypass"), 0.0f);
    EXPECT_TRUE (ui.onPill().getToggleState());
    EXPECT_FLOAT_EQ (ui.sectionPanel().getAlpha(), 1.0f);

    // The host, and a raw value of exactly 0.5, count too.
    setRaw (processor, "bypass", 1.0f);
    ui.tick();
    EXPECT_FALSE (ui.onPill().getToggleState());
    EXPECT_TRUE (ui.bypassPill().getToggleState());

    // Stored straight into the parameter's atomic, past the parameter object, so the tick reads
    // exactly 0.5. The midpoint counts as bypassed.
    processor.apvts.getRawParameterValue ("bypass")->store (0.5f);
    ui.tick();
    EXPECT_FALSE (ui.onPill().getToggleState());
    EXPECT_NEAR (ui.sectionPanel().getAlpha(), 0.45f, 0.005f);   // stored as 8 bits

    processor.apvts.getParameter ("bypass")->removeListener (&gestures);
}

TEST_F (Interaction, MouthSwayAndJitterFollowGateSwingAndHumanize)
{
    auto ui = inspect();
    setRaw (processor, "length", 0.5f);

    processor.liveGateLevel = 0.0f;
    // The mouth level is read after 300 ticks, so a gradual approach to the target has time to
    // settle within 0.0001.
    for (int i = 0; i < 300; ++i)
        ui.tick();
    EXPECT_NEAR (ui.mouthLevel(), 0.625f, 1.0e-4f);
    // The mascot is given the same number the editor holds, so the drawn mouth cannot drift from
    // it.
    EXPECT_FLOAT_EQ (ui.mascot().mouthOpen, ui.mouthLevel());

    processor.liveGateLevel = 1.0f;
    for (int i = 0; i < 300; ++i)
        ui.tick();
    // The louder gate gives the smaller opening: 0.0625 at a level of 1 against 0.625 at 0.
    EXPECT_NEAR (ui.mouthLevel(), 0.0625f, 1.0e-4f);

    processor.liveGateLevel = 7.0f;         // out of range: clamped to 1
    // One tick is enough to see the clamp: the level has settled for 1, and an unclamped 7 would
    // pull it away from there.
    ui.tick();
    EXPECT_NEAR (ui.mouthLevel(), 0.0625f, 1.0e-4f);

    // Swing 0: no sway; humanize 0: no jitter.
    for (int i = 0; i < 20; ++i)
    {
        ui.tick();
        EXPECT_EQ (ui.mascot().sway, 0.0f);
        EXPECT_EQ (ui.mascot().jitterX, 0.0f);
        EXPECT_EQ (ui.mascot().jitterY, 0.0f);
    }

    setRaw (processor, "swing", 1.0f);
    setRaw (processor, "humanize", 1.0f);
    // Both start at the far end of the range, so the first sway read replaces them.
    float lowestSway = 1.0f, highestSway = -1.0f;
    // A set keeps distinct values, so its size says how many different offsets occurred in the 100
    // ticks.
    std::set<float> jitters;
    for (int i = 0; i < 100; ++i)
    {
        ui.tick();
        lowestSway = std::min (lowestSway, ui.mascot().sway);
        highestSway = std::max (highestSway, ui.mascot().sway);
        EXPECT_LE (std::abs (ui.mascot().jitterX), 3.5f);
        EXPECT_LE (std::abs (ui.mascot().jitterY), 3.5f);
        jitters.insert (ui.mascot().jitterX);
    }
    // 100 ticks at 0.22 rad are 22 rad, about three and a half turns, so the sine passes both of
    // its extremes.
    EXPECT_LT (lowestSway, -0.9f);
    EXPECT_GT (highestSway, 0.9f);
    // Ninety instead of 100 leaves room for a few offsets that happen to repeat.
    EXPECT_GT (jitters.size(), 90u) << "the jitter changes every tick";
}

TEST_F (Interaction, TheSwayNeverJumpsHoweverLongTheWindowStaysOpen)
{
    auto ui = inspect();
    setRaw (processor, "swing", 1.0f);

    // At full swing the phase moves 0.22 rad a tick and the sway is its sine, so
    // from one tick to the next it moves by no more than that. 20 000 ticks at
    // 30 a second are 11 minutes of an open window: the phase wraps many times.
    constexpr float kStep = 0.22f;
    // The first tick gives the series its starting point. Without it, the step from the initial
    // sway would be measured too.
    ui.tick();
    auto previous = ui.mascot().sway;
    float largestMove = 0.0f, lowest = 1.0f, highest = -1.0f;
    for (int i = 0; i < 20000; ++i)
    {
        ui.tick();
        const auto sway = ui.mascot().sway;
        largestMove = std::max (largestMove, std::abs (sway - previous));
        // Looks at the last 999 ticks, about 35 turns, so the extremes found belong to a phase
        // that has wrapped many times already.
        if (i > 19000)
        {
            lowest = std::min (lowest, sway);
            highest = std::max (highest, sway);
        }
        previous = sway;
    }
    // A sine cannot change by more than its phase does, so 0.22 is the bound. The small addition
    // covers float rounding.
    EXPECT_LE (largestMove, kStep + 1.0e-4f) << "a jump where the phase wraps";
    EXPECT_LT (lowest, -0.99f) << "still the full swing after a long time";
    EXPECT_GT (highest, 0.99f);
}

//==============================================================================
TEST_F (Interaction, ArrowsStepThroughPresetsAndWrapBothWays)
{
    auto ui = inspect();
    auto& pill = ui.presetPill();
    // Presses the pill at a given x. It is 210 wide, so 200 falls in the next zone and 5 in the
    // previous zone.
    const auto pressPill = [&] (int x)
    {
        const juce::Point<float> at (static_cast<float> (x), 12.0f);
        pill.mouseDown (juce::MouseEvent (juce::Desktop::getInstance().getMainMouseSource(), at, leftButton, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f,
                                          &pill, &pill, juce::Time(), at, juce::Time(), 1, false));
    };

    pressPill (200);
    EXPECT_EQ (processor.getPresetName(), "Nibble");
    EXPECT_EQ (pillText(), "NIBBLE") << "the pill changes at once";
    // The first press goes from Nibble back to Init, and the second one goes past the start of the
    // list.
    pressPill (5);
    pressPill (5);
    EXPECT_EQ (processor.getPresetName(), "Feral") << "previous from Init wraps to the last entry";

    // With user presets, Feral's next is the first user preset; the last user's next is Init.
    processor.saveUserPreset ("b user");
    // Saved in the order b, A, yet "A user" must come first in the list: the order ignores case.
    // Plain character order would also put it first, but the saving order would not.
    processor.saveUserPreset ("A user");
    // Saving makes the new preset the current one, so Feral has to be loaded again as the starting
    // point.
    ASSERT_TRUE (processor.loadPreset (TeskAudioProcessor::getFactoryPresetsFolder().getChildFile ("Feral.xml"), true));
    editor->refreshPresetList();
    editor->stepPreset (1);
    EXPECT_EQ (processor.getPresetName(), "A user");
    EXPECT_FALSE (processor.getPresetIsFactory());
    // Two steps: "A user" to "b user", then from the last entry round to Init.
    editor->stepPreset (1);
    editor->stepPreset (1);
    EXPECT_EQ (processor.getPresetName(), "Init");
    EXPECT_TRUE (processor.getPresetIsFactory());

    // A current preset that is in no entry: next loads entry 1, previous the last.
    const auto block = [&]
    {
        // Builds a saved state that holds a preset name and nothing else, in the binary form JUCE
        // hosts store. No file is called "Gone", so the processor then has a current preset
        // without a list entry.
        juce::MemoryBlock state;
        juce::XmlElement root ("TeskState");
        root.setAttribute ("presetName", "Gone");
        juce::AudioProcessor::copyXmlToBinary (root, state);
        return state;
    }();
    processor.setStateInformation (block.getData(), static_cast<int> (block.getSize()));
    // Entry 1 is Nibble, as entries count from 0 and Init is entry 0.
    editor->stepPreset (1);
    EXPECT_EQ (processor.getPresetName(), "Nibble");
    // The step above loaded a real preset, so the state is set again before the other direction is
    // tried.
    processor.setStateInformation (block.getData(), static_cast<int> (block.getSize()));
    editor->stepPreset (-1);
    EXPECT_EQ (processor.getPresetName(), "b user");
}

TEST_F (Interaction, PresetMenuListsSectionsTicksAndActions)
{
    const auto factory = TeskAudioProcessor::getFactoryPresetNames();

    // The expected menu starts with the header and the factory names in their own order, with the
    // current preset ticked.
    juce::StringArray expected { "# FACTORY" };
    for (const auto& name : factory)
        expected.add (name == "Init" ? "[x] Init" : name);
    // Delete is listed in parentheses, which is how describe() marks a disabled item: a factory
    // preset is current.
    expected.addArray ({ "---", "Save preset...", "(Delete preset)" });
    editor->refreshPresetList();
    EXPECT_EQ (describe (editor->buildPresetMenu()), expected);

    // A user "Nibble" beside the factory one: only the entry the preset came from
    // is ticked, and Delete is enabled on a user preset.
    processor.saveUserPreset ("Nibble");
    // The preset was saved behind the window's back, so the list has to be read again before the
    // menu can show it.
    editor->refreshPresetList();
    auto lines = describe (editor->buildPresetMenu());
    EXPECT_EQ (lines.indexOf ("# YOUR PRESETS"), 13);
    EXPECT_EQ (lines[14], "[x] Nibble");
    EXPECT_EQ (lines[2], "Nibble") << "the factory namesake is not the current preset";
    EXPECT_EQ (lines[1], "Init");
    EXPECT_EQ (lines[lines.size() - 1], "Delete preset");

    ASSERT_TRUE (processor.loadPreset (TeskAudioProcessor::getFactoryPresetsFolder().getChildFile ("Nibble.xml"), true));
    // No refresh is needed this time: the files are the same, and the tick is worked out from the
    // current preset while the menu is built.
    lines = describe (editor->buildPresetMenu());
    EXPECT_EQ (lines[2], "[x] Nibble");
    EXPECT_EQ (lines[14], "Nibble");
    EXPECT_EQ (lines[lines.size() - 1], "(Delete preset)");

    // The menu's results: an entry loads it, the actions open their dialogs.
    editor->handlePresetMenuResult (3);
    EXPECT_EQ (processor.getPresetName(), "Machine Gun");
    // 0 is the result of a dismissed menu and must leave the preset loaded by the line before.
    editor->handlePresetMenuResult (0);
    EXPECT_EQ (processor.getPresetName(), "Machine Gun");
    // The actions use IDs of their own, apart from the numbers of the entries.
    editor->handlePresetMenuResult (TeskAudioProcessorEditor::kSavePresetItemId);
    auto ui = inspect();
    ASSERT_NE (ui.activeDialog(), nullptr);
    EXPECT_EQ (ui.activeDialog()->getName(), "Save preset");
    // Closes the dialog as a cancel. The pump lets it finish and disappear before the test goes
    // on.
    ui.activeDialog()->exitModalState (0);
    pumpMessages (30);

    // Stepping from the user "Nibble" starts at its own (ticked) entry, the last one:
    // next wraps round to the first.
    ASSERT_TRUE (processor.loadPreset (TeskAudioProcessor::getUserPresetsFolder().getChildFile ("Nibble.xml"), false));
    editor->stepPreset (1);
    EXPECT_EQ (processor.getPresetName(), "Init");

    // Opening it for real works and refreshes the list first.
    editor->showPresetMenu();
    // The return value shows that a real menu was open, and the call closes it.
    EXPECT_TRUE (juce::PopupMenu::dismissAllActiveMenus());
}

TEST_F (Interaction, SaveDialogStartsRightConfirmsWithReturnAndCancelsWithEscape)
{
    auto ui = inspect();

    // On a factory preset the name field starts empty.
    editor->showSavePresetDialog();
    // The pointer is good while the dialog is open. It must be fetched again after a dialog
    // closes, as is done further down.
    auto* dialog = ui.activeDialog();
    ASSERT_NE (dialog, nullptr);
    EXPECT_EQ (dialog->getTextEditorContents ("name"), "");
    EXPECT_EQ (dialog->getNumButtons(), 2);
    // The spaces at both ends must be trimmed, since the file is expected under "Late Night.xml".
    dialog->getTextEditor ("name")->setText ("  Late Night  ");
    // The call goes through the base class, because AlertWindow does not make its own keyPressed
    // public.
    static_cast<juce::Component*> (dialog)->keyPressed (juce::KeyPress (juce::KeyPress::returnKey));
    // The key ends the modal state, but the result arrives as a message. Saving and the removal of
    // the dialog happen while these messages run.
    pumpMessages (50);
    EXPECT_TRUE (TeskAudioProcessor::getUserPresetsFolder().getChildFile ("Late Night.xml").existsAsFile());
    EXPECT_EQ (processor.getPresetName(), "Late Night");
    EXPECT_EQ (pillText(), "LATE NIGHT");
    EXPECT_EQ (ui.activeDialog(), nullptr) << "the dialog is gone";

    // On a user preset it starts with that name; Escape cancels.
    editor->showSavePresetDialog();
    dialog = ui.activeDialog();
    ASSERT_NE (dialog, nullptr);
    EXPECT_EQ (dialog->getTextEditorContents ("name"), "Late Night");
    // Types another name before cancelling, so that a cancel which saved after all would leave a
    // file to find.
    dialog->getTextEditor ("name")->setText ("Other");
    static_cast<juce::Component*> (dialog)->keyPressed (juce::KeyPress (juce::KeyPress::escapeKey));
    pumpMessages (50);
    EXPECT_FALSE (TeskAudioProcessor::getUserPresetsFolder().getChildFile ("Other.xml").exists());

    // Spaces only write nothing.
    editor->handleSaveDialogResult (1, "    ");
    // The one file is "Late Night.xml" from above. Once trimmed, the name is empty and nothing is
    // added.
    EXPECT_EQ (TeskAudioProcessor::getUserPresetsFolder().findChildFiles (juce::File::findFiles, false).size(), 1);
}

TEST_F (Interaction, DeletingTheCurrentUserPresetLoadsInit)
{
    auto ui = inspect();
    // Moves swing off Init's value, so the check at the end can tell that Init's settings were
    // loaded and not just its name.
    setRaw (processor, "swing", 0.4f);
    // Goes straight to the handler, with 1 for the Save button. The new preset becomes current,
    // which the delete dialog needs.
    editor->handleSaveDialogResult (1, "Doomed");
    ASSERT_EQ (pillText(), "DOOMED");

    editor->showDeletePresetDialog();
    auto* dialog = ui.activeDialog();
    ASSERT_NE (dialog, nullptr);
    EXPECT_EQ (dialog->getName(), "Delete preset");
    static_cast<juce::Component*> (dialog)->keyPressed (juce::KeyPress (juce::KeyPress::returnKey));
    // The deletion runs in the dialog's callback, so it happens during these messages.
    pumpMessages (50);

    EXPECT_FALSE (TeskAudioProcessor::getUserPresetsFolder().getChildFile ("Doomed.xml").exists());
    EXPECT_EQ (processor.getPresetName(), "Init");
    EXPECT_EQ (pillText(), "INIT");
    EXPECT_EQ (raw (processor, "swing"), 0.0f);

    // On a factory preset the dialog does not open at all.
    editor->showDeletePresetDialog();
    // Init is current after the deletion, and it is a factory preset, so there is nothing the
    // dialog could delete.
    EXPECT_EQ (ui.activeDialog(), nullptr);
}

TEST_F (Interaction, PillDimsWhileAKnobLeavesItsPresetValue)
{
    auto ui = inspect();
    ui.tick();
    EXPECT_TRUE (ui.presetPill().presetMatches);

    // The preset stores length as 0.5, so 0.7 differs from it, and setting 0.5 again must make the
    // name bright without loading anything.
    setRaw (processor, "length", 0.7f);
    ui.tick();
    EXPECT_FALSE (ui.presetPill().presetMatches);

    setRaw (processor, "length", 0.5f);
    ui.tick();
    EXPECT_TRUE (ui.presetPill().presetMatches);

    // Bypass is left out of the comparison, so switching it does not make a preset look edited.
    setRaw (processor, "bypass", 1.0f);
    ui.tick();
    EXPECT_TRUE (ui.presetPill().presetMatches) << "bypass never dims it";
}

//==============================================================================
namespace
{
    /** The open menu or dialog that draws with this editor's look-and-feel (they are all modal), if any. */
    juce::Component* popupDrawnWith (juce::LookAndFeel& lookAndFeel)
    {
        // Menus and dialogs are separate desktop windows and not children of the editor. The modal
        // manager lists them, and the address of the look-and-feel tells which editor a popup
        // belongs to.
        auto& modal = *juce::ModalComponentManager::getInstance();
        for (int i = 0; i < modal.getNumModalComponents(); ++i)
            if (auto* c = modal.getModalComponent (i); c != nullptr && &c->getLookAndFeel() == &lookAndFeel)
                return c;
        return nullptr;
    }

    /** Keeps asking a window to repaint, as a desktop does while it is on screen. */
    struct Repainter final : juce::Timer
    {
        // Becomes null when the component is deleted, so the timer may keep running after the
        // window it watches is gone.
        juce::Component::SafePointer<juce::Component> window;
        explicit Repainter (juce::Component* w) : window (w) { startTimer (1); }
        // Stopped here, before the members are destroyed, so no callback can reach a
        // half-destroyed object.
        ~Repainter() override { stopTimer(); }
        void timerCallback() override
        {
            if (window != nullptr)
                window->repaint();
        }
    };
}

TEST_F (Interaction, ClosingTheWindowTakesItsOpenMenusAndDialogsAlong)
{
    // Each menu and dialog draws with the editor's look-and-feel, which dies with
    // the window; whatever is open when the window closes must go first. (Under
    // the sanitizer build JUCE's assertion on a look-and-feel deleted while in use
    // is fatal too.)
    struct Case
    {
        const char* what;
        // Takes the editor as an argument, because the fixture's editor is replaced after each
        // case and a captured one would be out of date.
        std::function<void (TeskAudioProcessorEditor&)> open;
    };

    const Case cases[] = {
        { "INIT menu", [] (TeskAudioProcessorEditor& e)
          {
              auto& knob = TeskEditorInspector { e }.swingKnob();
              knob.mouseDown (pressAt (knob, rightButton));
          } },
        { "preset menu", [] (TeskAudioProcessorEditor& e) { e.showPresetMenu(); } },
        { "save dialog", [] (TeskAudioProcessorEditor& e)
          {
              e.showSavePresetDialog();
              // The typed name is a marker: if closing the window saved the dialog's content,
              // "Never.xml" would appear and the check below would find it.
              TeskEditorInspector { e }.activeDialog()->getTextEditor ("name")->setText ("Never");
          } },
        { "delete dialog", [this] (TeskAudioProcessorEditor& e)
          {
              // Deleting needs a user preset as the current one, otherwise the dialog does not
              // open.
              ASSERT_TRUE (processor.loadPreset (TeskAudioProcessor::getUserPresetsFolder().getChildFile ("Kept.xml"), false));
              e.showDeletePresetDialog();
          } },
    };

    // Saved before the cases run, because the delete dialog needs it. The file must still be there
    // after each of them.
    ASSERT_NE (processor.saveUserPreset ("Kept"), juce::File());

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        c.open (*editor);
        auto* popup = popupDrawnWith (editor->getLookAndFeel());
        ASSERT_NE (popup, nullptr) << "open, drawn with the editor's look-and-feel";
        ASSERT_TRUE (popup->isVisible());

        // Closing the editor may delete the popup, so it is watched through a pointer that turns
        // null, and the raw pointer is not used after that.
        juce::Component::SafePointer<juce::Component> window (popup);
        Repainter repainter (popup);
        // Lets the popup be painted on its own timer while the editor is still open, so the
        // closing happens in the middle of normal repainting.
        pumpMessages (30);

        editor.reset();

        EXPECT_TRUE (window == nullptr || ! window->isVisible()) << "still on screen after its window closed";
        // Checked before more messages run: the popups must have left the modal state by the time
        // the editor's destructor returns.
        EXPECT_EQ (juce::ModalComponentManager::getInstance()->getNumModalComponents(), 0);

        // Whatever is left of it is still asked to paint while its callback runs.
        for (int i = 0; i < 10; ++i)
        {
            // A popup may outlive its window for a moment while its callback is pending. The
            // snapshot forces it to paint then, which fails if it still relies on the
            // look-and-feel that was destroyed with the editor.
            if (window != nullptr)
                (void) window->createComponentSnapshot (window->getLocalBounds());
            pumpMessages (5);
        }

        // False means there was nothing to dismiss.
        EXPECT_FALSE (juce::PopupMenu::dismissAllActiveMenus()) << "no menu left open";
        EXPECT_FALSE (TeskAudioProcessor::getUserPresetsFolder().getChildFile ("Never.xml").exists());
        EXPECT_TRUE (TeskAudioProcessor::getUserPresetsFolder().getChildFile ("Kept.xml").existsAsFile());

        // The next case, and TearDown after the last one, work on a fresh window.
        editor = openEditor (processor);
    }
}

TEST_F (Interaction, ClosingOneWindowLeavesAnotherWindowsMenuOpen)
{
    // Two Tesk instances in one host process share the framework's menu system.
    TeskAudioProcessor otherProcessor;
    // A second processor with its own editor, and therefore its own look-and-feel, which is what
    // lets popupDrawnWith() tell the two windows' menus apart.
    auto other = openEditor (otherProcessor);
    auto& otherKnob = TeskEditorInspector { *other }.swingKnob();
    otherKnob.mouseDown (pressAt (otherKnob, rightButton));
    auto* otherMenu = popupDrawnWith (other->getLookAndFeel());
    ASSERT_NE (otherMenu, nullptr) << "the other window's INIT menu is open";
    juce::Component::SafePointer<juce::Component> otherMenuAlive (otherMenu);

    editor->showPresetMenu();
    ASSERT_NE (popupDrawnWith (editor->getLookAndFeel()), nullptr) << "this window's preset menu is open too";
    // Opening this window's menu must leave the other one alone. Without this check, a failure
    // after the reset could not be pinned on the closing.
    ASSERT_NE (otherMenuAlive, nullptr);

    // Dismissing the framework's active menus in one go would pass the previous test, but it would
    // close the other instance's menu here.
    editor.reset();
    pumpMessages (20);

    ASSERT_NE (otherMenuAlive, nullptr) << "closing this window closed the other window's menu";
    EXPECT_TRUE (otherMenuAlive->isVisible());
    EXPECT_EQ (popupDrawnWith (other->getLookAndFeel()), otherMenuAlive.getComponent());
    // Two menus were modal before, and one remains.
    EXPECT_EQ (juce::ModalComponentManager::getInstance()->getNumModalComponents(), 1) << "only this window's menu went";

    other.reset();
    // The menu is deleted while messages run, so the pointer is checked after them.
    pumpMessages (20);
    EXPECT_EQ (otherMenuAlive, nullptr) << "and the other window takes its own along";
    EXPECT_FALSE (juce::PopupMenu::dismissAllActiveMenus());
    editor = openEditor (processor);
}

TEST_F (Interaction, ArrowsStartFromTheTickedEntryWhenAUserPresetSharesAFactoryName)
{
    // A user "Chomp" beside the factory "Chomp": the menu ticks the user entry, and the
    // arrows step from that entry, not from the factory one of the same name.
    setRaw (processor, "swing", 0.77f);
    ASSERT_NE (processor.saveUserPreset ("Chomp"), juce::File());
    ASSERT_NE (processor.saveUserPreset ("Zest"), juce::File());
    const auto userChomp = TeskAudioProcessor::getUserPresetsFolder().getChildFile ("Chomp.xml");
    // The two presets were saved directly on the processor, so the window has to read the folder
    // again to list them.
    editor->refreshPresetList();
    const auto factoryNames = TeskAudioProcessor::getFactoryPresetNames();

    ASSERT_TRUE (processor.loadPreset (userChomp, false));
    const auto menu = describe (editor->buildPresetMenu());
    // "Chomp" sorts before "Zest" and so stands right below the section's header. If the factory
    // namesake were ticked, its index would be smaller than the header's.
    EXPECT_EQ (menu.indexOf ("[x] Chomp"), menu.indexOf ("# YOUR PRESETS") + 1) << menu.joinIntoString (" | ");

    editor->stepPreset (1);
    // Starting from the factory Chomp would lead to the factory preset that follows it instead.
    EXPECT_EQ (processor.getPresetName(), "Zest") << "next after the user Chomp";
    EXPECT_FALSE (processor.getPresetIsFactory());

    // The step above made Zest current, so the user Chomp is loaded again before going the other
    // way.
    ASSERT_TRUE (processor.loadPreset (userChomp, false));
    editor->stepPreset (-1);
    EXPECT_EQ (processor.getPresetName(), factoryNames[factoryNames.size() - 1]) << "previous before the first user preset";
    EXPECT_TRUE (processor.getPresetIsFactory());

    // The factory Chomp still steps from its own entry.
    ASSERT_TRUE (processor.loadPreset (TeskAudioProcessor::getFactoryPresetsFolder().getChildFile ("Chomp.xml"), true));
    editor->stepPreset (1);
    // The expected name is taken from the factory list itself. Chomp is not its last entry, so
    // index + 1 is in range.
    EXPECT_EQ (processor.getPresetName(), factoryNames[factoryNames.indexOf ("Chomp") + 1]);
    EXPECT_TRUE (processor.getPresetIsFactory());
}

//==============================================================================
namespace
{
    // Builds the path alone. The file need not exist, which lets the tests use it for files they
    // expect to be missing.
    juce::File userPreset (const juce::String& fileName) { return TeskAudioProcessor::getUserPresetsFolder().getChildFile (fileName); }

    // Reads mix from the file on disk and not from the processor, so a test can tell whether a
    // save was really written. A file that is not valid XML gives -1, which lies outside the range
    // of mix.
    float savedMix (const juce::File& file)
    {
        const auto xml = juce::parseXML (file);
        return xml == nullptr ? -1.0f : static_cast<float> (xml->getChildByAttribute ("id", "mix")->getDoubleAttribute ("value"));
    }

    // Sends a key to an open dialog and lets the result be handled before it returns. A null
    // component is recorded as a failure and no key is sent.
    void press (juce::Component* c, int key)
    {
        // A fatal assertion returns from this helper alone, so the calling test still runs its own
        // checks afterwards.
        ASSERT_NE (c, nullptr);
        c->keyPressed (juce::KeyPress (key));
        pumpMessages (30);
    }
}

TEST_F (Interaction, DeleteTickAndArrowsFollowTheFileThePresetCameFrom)
{
    // "Groove copy.xml" is a copy of "Groove.xml" (a shared or renamed file): inside,
    // both say presetName="Groove".
    setRaw (processor, "mix", 0.3f);
    // The returned file is kept to compare with later, since the two presets cannot be told apart
    // by their inside name.
    const auto groove = processor.saveUserPreset ("Groove");
    ASSERT_NE (processor.saveUserPreset ("Zed"), juce::File());
    const auto copy = userPreset ("Groove copy.xml");
    // Copies the bytes, so the inside name stays "Groove" while the file name differs.
    ASSERT_TRUE (groove.copyFileTo (copy));
    editor->refreshPresetList();

    ASSERT_TRUE (processor.loadPreset (copy, false));
    const auto menu = describe (editor->buildPresetMenu());
    // The entry is named after the file, not after the name stored in it, and the tick goes by
    // file too. A tick that went by the stored name would land on "Groove".
    EXPECT_TRUE (menu.contains ("[x] Groove copy")) << menu.joinIntoString (" | ");
    EXPECT_TRUE (menu.contains ("Groove")) << "the file of the same inside name is not ticked";

    // The list runs "Groove copy", "Groove", "Zed": next from the copy is "Groove".
    editor->stepPreset (1);
    EXPECT_EQ (processor.getPresetFile(), groove);

    // The step moved on to the original, so the copy is loaded again before it is deleted.
    ASSERT_TRUE (processor.loadPreset (copy, false));
    auto ui = inspect();
    editor->showDeletePresetDialog();
    ASSERT_NE (ui.activeDialog(), nullptr);
    // The question must name the file about to be deleted, which the stored name would misstate.
    EXPECT_TRUE (ui.activeDialog()->getDescription().contains ("Delete 'Groove copy'?")) << ui.activeDialog()->getDescription();
    press (ui.activeDialog(), juce::KeyPress::returnKey);

    EXPECT_FALSE (copy.exists()) << "the file the preset came from is deleted";
    EXPECT_TRUE (groove.existsAsFile()) << "and not the file its inside name leads to";
    EXPECT_EQ (processor.getPresetName(), "Init");
}

TEST_F (Interaction, ArrowsStepOverEntriesThatNoLongerLoad)
{
    // Feral, then user presets of which two vanish (deleted in another window) and one
    // never was a preset: next from Feral goes on to the one that still loads.
    for (const auto* name : { "A gone", "B gone", "D kept" })
        ASSERT_NE (processor.saveUserPreset (name), juce::File());
    // A file with the right ending but no preset in it. It is listed like the others and fails
    // when it is loaded.
    userPreset ("C junk.xml").replaceWithText ("not a preset");
    ASSERT_TRUE (processor.loadPreset (TeskAudioProcessor::getFactoryPresetsFolder().getChildFile ("Feral.xml"), true));
    editor->refreshPresetList();
    // Four user entries: "A gone", "B gone", "C junk" and "D kept". The list is built from file
    // names, so the junk file counts.
    ASSERT_EQ (inspect().presetFiles().size(), inspect().numFactoryPresets() + 4);
    // Deleted after the list was read, so the window still holds entries for files that no longer
    // exist.
    ASSERT_TRUE (userPreset ("A gone.xml").deleteFile());
    ASSERT_TRUE (userPreset ("B gone.xml").deleteFile());

    // One step has to pass three entries: two missing files and one that does not parse.
    editor->stepPreset (1);
    EXPECT_EQ (processor.getPresetName(), "D kept");
    EXPECT_EQ (pillText(), "D KEPT");
    // Two user files are left in the rebuilt list, "C junk" and "D kept". A file that fails to
    // load stays listed as long as it exists.
    EXPECT_EQ (inspect().presetFiles().size(), inspect().numFactoryPresets() + 2) << "the list was rebuilt";

    // With every user file gone, next from the last factory preset wraps to the first.
    ASSERT_TRUE (processor.loadPreset (TeskAudioProcessor::getFactoryPresetsFolder().getChildFile ("Feral.xml"), true));
    // Again deleted without telling the window, so the step below starts with stale entries at the
    // end of the list.
    ASSERT_TRUE (userPreset ("D kept.xml").deleteFile());
    ASSERT_TRUE (userPreset ("C junk.xml").deleteFile());
    editor->stepPreset (1);
    EXPECT_EQ (processor.getPresetName(), "Init");
    // Going back from Init shows that the stale entries are gone: the last entry is Feral again.
    editor->stepPreset (-1);
    EXPECT_EQ (processor.getPresetName(), "Feral");
}

TEST_F (Interaction, SavingAsksBeforeReplacingAnotherPresetsFile)
{
    auto ui = inspect();
    const auto longA = juce::String::repeatedString ("x", 128) + juce::String::repeatedString ("a", 72);
    // Both names are 200 characters long and agree in the first 128, so they differ only in the
    // part that a shortened file name drops.
    const auto longB = juce::String::repeatedString ("x", 128) + juce::String::repeatedString ("b", 72);

    // Each name leads to the file of the one saved before it.
    struct Case { juce::String existing, typed; };
    // "?" and "/" cannot stand in a file name. Once they are dropped, "Groove?" and "Groove/" both
    // lead to "Groove.xml".
    const Case cases[] = { { "Groove", "Groove?" }, { "Groove", "Groove/" }, { longA, longB } };

    for (const auto& c : cases)
    {
        // Shortened for the failure message, since the long names would fill it. The last four
        // characters still tell the cases apart.
        SCOPED_TRACE (c.typed.substring (0, 12) + "..." + c.typed.getLastCharacters (4));
        // Starts each case with an empty user folder, so the one file that can be in the way is
        // the one saved next.
        wipeInsideTestHome (TeskAudioProcessor::getUserPresetsFolder());
        setRaw (processor, "mix", 0.2f);
        const auto existing = processor.saveUserPreset (c.existing);
        ASSERT_NE (existing, juce::File());
        // Makes a factory preset current. If the existing user preset stayed current, saving over
        // its own file might not need a question.
        ASSERT_TRUE (processor.loadPreset (TeskAudioProcessor::getFactoryPresetsFolder().getChildFile ("Chomp.xml"), true));
        // The old file holds 0.2 and a new save would write 0.9, so savedMix() shows at each stage
        // which of the two is on disk.
        setRaw (processor, "mix", 0.9f);

        editor->showSavePresetDialog();
        ui.activeDialog()->getTextEditor ("name")->setText (c.typed);
        press (ui.activeDialog(), juce::KeyPress::returnKey);
        ASSERT_NE (ui.confirmDialog(), nullptr) << "asked first";
        EXPECT_EQ (ui.confirmDialog()->getName(), "Replace preset");
        // The file must be untouched while the question is open, and again after the cancel below.
        EXPECT_FLOAT_EQ (savedMix (existing), 0.2f) << "nothing replaced yet";

        // Cancel: back to the save dialog, the name as typed.
        press (ui.confirmDialog(), juce::KeyPress::escapeKey);
        EXPECT_EQ (ui.confirmDialog(), nullptr);
        ASSERT_NE (ui.activeDialog(), nullptr);
        // Visible is not enough: the save dialog must be modal again, or the next key press would
        // have no result to deliver.
        EXPECT_TRUE (ui.activeDialog()->isCurrentlyModal());
        EXPECT_EQ (ui.activeDialog()->getTextEditorContents ("name"), c.typed);
        EXPECT_FLOAT_EQ (savedMix (existing), 0.2f);
        EXPECT_EQ (processor.getPresetName(), "Chomp");

        // Save again, and Replace: written, both dialogs gone.
        press (ui.activeDialog(), juce::KeyPress::returnKey);
        // The second Return answers the question opened by the first. The press helper runs the
        // messages in between, so the confirm dialog exists by then.
        press (ui.confirmDialog(), juce::KeyPress::returnKey);
        EXPECT_EQ (ui.confirmDialog(), nullptr);
        EXPECT_EQ (ui.activeDialog(), nullptr);
        EXPECT_FLOAT_EQ (savedMix (existing), 0.9f);
        // The preset keeps its full name as typed, although the file it is stored in carries the
        // shortened or cleaned one.
        EXPECT_EQ (processor.getPresetName(), c.typed);
        EXPECT_EQ (processor.getPresetFile(), existing);
    }

    // The current user preset saved under its own name over its own file: no question.
    setRaw (processor, "mix", 0.4f);
    // Follows on from the last case of the loop, where the preset named longB is current and
    // stored in the file first made for longA.
    editor->showSavePresetDialog();
    // The field is filled from the preset's name and not from its file name, so the full 200
    // characters come back.
    EXPECT_EQ (ui.activeDialog()->getTextEditorContents ("name"), longB);
    press (ui.activeDialog(), juce::KeyPress::returnKey);
    EXPECT_EQ (ui.confirmDialog(), nullptr);
    EXPECT_EQ (ui.activeDialog(), nullptr);
    // 0.4 on disk shows that the save went through without the question.
    EXPECT_FLOAT_EQ (savedMix (processor.getPresetFile()), 0.4f);

    // A copy that says "Groove" inside: saving it as "Groove" would replace Groove.xml, another file.
    wipeInsideTestHome (TeskAudioProcessor::getUserPresetsFolder());
    const auto groove = processor.saveUserPreset ("Groove");
    const auto copy = userPreset ("Groove copy.xml");
    ASSERT_TRUE (groove.copyFileTo (copy));
    ASSERT_TRUE (processor.loadPreset (copy, false));
    // False says that nothing was saved yet. The name matches the current preset's inside name,
    // but the file it leads to is not the one the preset came from, so the question opens.
    EXPECT_FALSE (editor->handleSaveDialogResult (1, "Groove"));
    ASSERT_NE (ui.confirmDialog(), nullptr);
    press (ui.confirmDialog(), juce::KeyPress::escapeKey);
    // After the cancel the copy is still the current file, so a later delete or save still
    // concerns the copy.
    EXPECT_EQ (processor.getPresetFile(), copy);
}

TEST_F (Interaction, TheSaveDialogStaysOpenAndSaysWhyWhenANameCannotBeSaved)
{
    auto ui = inspect();
    editor->showSavePresetDialog();

    // Nothing a file name can hold.
    ui.activeDialog()->getTextEditor ("name")->setText ("/:*?");
    // With these characters removed no name remains, so Return must keep the dialog open with the
    // reason in its text.
    press (ui.activeDialog(), juce::KeyPress::returnKey);
    ASSERT_NE (ui.activeDialog(), nullptr) << "still open";
    EXPECT_TRUE (ui.activeDialog()->isCurrentlyModal());
    EXPECT_TRUE (ui.activeDialog()->getDescription().contains ("only characters a file name cannot hold"))
        << ui.activeDialog()->getDescription();
    // Zero files shows that no nameless ".xml" was written either.
    EXPECT_EQ (TeskAudioProcessor::getUserPresetsFolder().findChildFiles (juce::File::findFiles, false).size(), 0);

    // A write that fails: a plain file where the User folder belongs.
    const auto userFolder = TeskAudioProcessor::getUserPresetsFolder();
    ASSERT_TRUE (userFolder.deleteRecursively());
    // With a plain file under the folder's name, the folder cannot be created and nothing can be
    // written inside it. This fails whatever rights the test runs with, which a write-protected
    // folder would not.
    ASSERT_TRUE (userFolder.replaceWithText ("in the way"));
    ui.activeDialog()->getTextEditor ("name")->setText ("Fine");
    press (ui.activeDialog(), juce::KeyPress::returnKey);
    ASSERT_NE (ui.activeDialog(), nullptr) << "still open";
    EXPECT_TRUE (ui.activeDialog()->getDescription().contains ("could not be written")) << ui.activeDialog()->getDescription();
    // A failed save must not change the current preset, or the window would show a name that has
    // no file.
    EXPECT_EQ (processor.getPresetName(), "Init");

    // Once the folder can be written, the same dialog saves.
    ASSERT_TRUE (userFolder.deleteFile());
    // The name "Fine" is still in the field from the failed attempt, so Return alone repeats the
    // save, and the missing folder has to be created on the way.
    press (ui.activeDialog(), juce::KeyPress::returnKey);
    EXPECT_EQ (ui.activeDialog(), nullptr);
    EXPECT_TRUE (userPreset ("Fine.xml").existsAsFile());
    EXPECT_EQ (processor.getPresetName(), "Fine");
}
