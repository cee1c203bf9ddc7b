#include "TeskAudioProcessorEditor.h"

#include <style/Palette.h>

#if JUCE_WINDOWS
 #include "WineRenderer.h"
#endif

namespace
{
    constexpr int kSpeckleSeed = 1234;      // fixed: the same speckles on every paint and in every instance
    constexpr int kSpeckleCount = 70;

    juce::Font boldFont (float height) { return juce::Font (juce::FontOptions (height, juce::Font::bold)); }
    juce::Font plainFont (float height) { return juce::Font (juce::FontOptions (height, juce::Font::plain)); }

    // The readouts' texts; a screen reader announces the knobs' values in the same words.
    juce::String percentText (double value) { return juce::String (juce::roundToInt (value * 100.0)) + " %"; }
    juce::String decibelText (double value) { return juce::String (value, 1) + " dB"; }

    constexpr double kGainFineStepDb = 0.5;     // arrow keys on OUT
    constexpr double kGainCoarseStepDb = 3.0;   // Page Up / Page Down on OUT

    // RATE's item IDs are the engine's rate index + 1: rate's six choices keep IDs 1 to 6,
    // rateExtra's five follow as 7 to 11. PATTERN's are the engine's pattern index + 1.
    constexpr int kNumRateChoices = 6;
    constexpr int kCustomPatternItemId = GateEngine::kCustomPatternIndex + 1;

    struct RateItem { juce::String text; int id; };

    /** RATE's items in musical order: note values from the longest, each dotted, then
        plain, then as a triplet. */
    std::vector<RateItem> rateItems()
    {
        const auto rates = TeskParameters::rateChoices();
        const auto extras = TeskParameters::rateExtraChoices();
        const auto textOf = [&] (int id) { return id <= kNumRateChoices ? rates[id - 1] : extras[id - kNumRateChoices]; };

        std::vector<RateItem> items;
        for (const auto id : { 7, 8, 1, 9, 2, 3, 10, 4, 5, 6, 11 })
            items.push_back ({ textOf (id), id });
        return items;
    }

    juce::StringArray patternItemTexts()
    {
        auto texts = TeskParameters::patternChoices();
        texts.add ("CUSTOM");
        return texts;
    }

    int rateItemIdFor (int rate, int rateExtra) { return TeskParameters::engineRateIndex (rate, rateExtra) + 1; }

    int patternItemIdFor (int pattern, bool custom)
    {
        return std::clamp (TeskParameters::enginePatternIndex (pattern, custom), 0, GateEngine::kCustomPatternIndex) + 1;
    }
}

//==============================================================================
TeskAudioProcessorEditor::TeskAudioProcessorEditor (TeskAudioProcessor& p)
    : juce::AudioProcessorEditor (p), processorRef (p)
{
   #if JUCE_WINDOWS
    tesk::wine::useInstalledSansSerifUnderWine();
   #endif
    setLookAndFeel (&editorLookAndFeel);
    setOpaque (true);

    sectionPanel.titleText = "TESK";
    sectionPanel.accentColour = Palette::accentLime;
    addAndMakeVisible (sectionPanel);
    sectionPanel.addAndMakeVisible (mascot);

    onPill.accentColour = Palette::accentLime;
    onPill.setClickingTogglesState (false);
    onPill.onClick = [this] { toggleBypassFromOnPill(); };
    sectionPanel.addAndMakeVisible (onPill);

    setUpChoiceBox (sectionPanel, rateBox, rateLabel, rateValueLabel, "RATE", {}, Palette::accentLime);
    for (const auto& item : rateItems())
        rateBox.addItem (item.text, item.id);
    setUpPanelKnob (sectionPanel, shapeKnob, shapeLabel, shapeValueLabel, "SHAPE", TeskParameters::shape, Palette::accentLime);
    setUpPanelKnob (sectionPanel, lengthKnob, lengthLabel, lengthValueLabel, "LENGTH", TeskParameters::length, Palette::accentLime);
    setUpPanelKnob (sectionPanel, swingKnob, swingLabel, swingValueLabel, "SWING", TeskParameters::swing, Palette::accentLime);
    setUpPanelKnob (sectionPanel, humanizeKnob, humanizeLabel, humanizeValueLabel, "HUMANIZE", TeskParameters::humanize, Palette::accentLime);
    setUpChoiceBox (sectionPanel, patternBox, patternLabel, patternValueLabel, "PATTERN", patternItemTexts(), Palette::accentLime);

    // The step view shares the mascot's place; the STEPS pill beside ON switches
    // between them, and so does a click on the mascot.
    stepsPill.accentColour = Palette::accentLime;
    stepsPill.setClickingTogglesState (false);
    stepsPill.onClick = [this] { setStepViewOpen (! isStepViewOpen()); };
    sectionPanel.addAndMakeVisible (stepsPill);
    stepView.namedPatternNames = TeskParameters::patternChoices();
    sectionPanel.addAndMakeVisible (stepView);
    sectionPanel.addMouseListener (&mascotClick, false);

    setUpOutputKnob (mixKnob, mixLabel, mixValueLabel, "MIX", TeskParameters::mix);
    setUpOutputKnob (gainKnob, gainLabel, gainValueLabel, "OUT", TeskParameters::gain);

    addAndMakeVisible (bypassPill);

    using APVTS = juce::AudioProcessorValueTreeState;
    const auto attach = [this] (const char* id)
    {
        return std::make_unique<juce::ParameterAttachment> (*processorRef.apvts.getParameter (id),
                                                            [this] (float) { syncChoiceBoxes(); });
    };
    rateAttachment = attach (TeskParameters::rate);
    rateExtraAttachment = attach (TeskParameters::rateExtra);
    patternAttachment = attach (TeskParameters::pattern);
    customAttachment = attach (TeskParameters::custom);
    syncChoiceBoxes();
    rateBox.onChange = [this] { applyRateItem (rateBox.getSelectedId()); };
    patternBox.onChange = [this] { applyPatternItem (patternBox.getSelectedId()); };
    bypassAttachment = std::make_unique<APVTS::ButtonAttachment> (processorRef.apvts, TeskParameters::bypass, bypassPill);

    // The anchor choice shows the parameter and asks it for a change as one gesture.
    if (auto* anchor = dynamic_cast<juce::RangedAudioParameter*> (processorRef.apvts.getParameter (TeskParameters::anchor)))
    {
        anchorAttachment = std::make_unique<juce::ParameterAttachment> (
            *anchor, [this] (float value) { stepView.anchorPill.setChosen (juce::roundToInt (value)); });
        stepView.anchorPill.onChoose = [this] (int index) { anchorAttachment->setValueAsCompleteGesture (static_cast<float> (index)); };
        anchorAttachment->sendInitialUpdate();
    }
    stepView.setAnchorAvailable (anchorAttachment != nullptr);

    // Every window opening checks the install marker; the list is read after it.
    processorRef.installFactoryPresets();
    refreshPresetList();

    presetPill.onPrevious = [this] { stepPreset (-1); };
    presetPill.onNext = [this] { stepPreset (1); };
    presetPill.onMenu = [this] { showPresetMenu(); };
    addAndMakeVisible (presetPill);

    syncPresetDisplay();
    refreshResetValues();
    wireInitMenus();
    updateReadouts();

    startTimerHz (kRefreshHz);

    // Read before the steps below: they resize the window, and every resize writes uiScale.
    const auto storedScale = processorRef.uiScale.load();

    setResizable (true, false);
    getConstrainer()->setFixedAspectRatio (kAspectRatio);
    setResizeLimits (kMinWidth, kMinHeight, kMaxWidth, kMaxHeight);

    cornerResizer = std::make_unique<juce::ResizableCornerComponent> (this, getConstrainer());
    addAndMakeVisible (*cornerResizer);
    cornerResizer->setAlwaysOnTop (true);

    const auto sizeBefore = getBounds();
    setSize (juce::roundToInt (storedScale * static_cast<float> (kDesignWidth)),
             juce::roundToInt (storedScale * static_cast<float> (kDesignHeight)));

    // At the smallest scale the resize limits have already produced this size,
    // so setSize changes nothing and would leave the new corner resizer unplaced.
    if (getBounds() == sizeBefore)
        resized();

    // Both the mascot and the step view are visible up to here, so the keyboard set-up
    // reaches the view's controls too; then the window shows what it showed last.
    setUpKeyboardAndAccessibility();
    focusRing.attach();
    setStepViewOpen (processorRef.stepViewOpen.load());
}

void TeskAudioProcessorEditor::setStepViewOpen (bool open)
{
    processorRef.stepViewOpen.store (open);
    stepsPill.setToggleState (open, juce::dontSendNotification);
    if (open == stepView.isVisible() && open != mascot.isVisible())
        return;

    // Keys on a view that goes away go back to the window, so Tab goes on from there.
    if (! open && (stepView.hasKeyboardFocus (true)))
        grabKeyboardFocus();

    mascot.setVisible (! open);
    stepView.setVisible (open);
    if (open)
        stepView.refresh();
}

void TeskAudioProcessorEditor::MascotClick::mouseUp (const juce::MouseEvent& e)
{
    const auto inPanel = e.getEventRelativeTo (&editor.sectionPanel).position;
    if (! editor.isStepViewOpen() && e.mouseWasClicked() && ! e.mods.isPopupMenu() && editor.mascot.getBounds().toFloat().contains (inPanel))
        editor.setStepViewOpen (true);
}

TeskAudioProcessorEditor::~TeskAudioProcessorEditor()
{
    stopTimer();
    sectionPanel.removeMouseListener (&mascotClick);

    // Menus and dialogs opened here draw with editorLookAndFeel, which dies with
    // the window: none may outlive it. A dialog still open goes now (its pending
    // callback finds no editor and does nothing); an open menu is dismissed.
    confirmDialog.reset();
    activeDialog.reset();

    // Only this window's menus: another Tesk window in the same process shares the
    // framework's menu system, and its open menu must stay open. Each one goes the way
    // the framework dismisses a menu: off the look-and-feel, out of its modal state
    // (its callback then finds no editor), hidden until the framework deletes it.
    juce::Array<juce::Component::SafePointer<juce::Component>> ownMenus;
    auto& modal = *juce::ModalComponentManager::getInstance();
    for (int i = 0; i < modal.getNumModalComponents(); ++i)
        if (auto* c = modal.getModalComponent (i); c != nullptr && &c->getLookAndFeel() == &editorLookAndFeel)
            ownMenus.add (c);

    for (auto& menu : ownMenus)
    {
        if (menu == nullptr)
            continue;

        menu->setLookAndFeel (nullptr);
        menu->exitModalState (0);
        if (menu != nullptr)
            menu->setVisible (false);
    }

    setLookAndFeel (nullptr);
}

//==============================================================================
void TeskAudioProcessorEditor::setUpLabels (juce::Component& parent, juce::Label& nameLabel, juce::Label& valueLabel,
                                            const juce::String& nameText)
{
    nameLabel.setText (nameText, juce::dontSendNotification);
    nameLabel.setJustificationType (juce::Justification::centred);
    nameLabel.setFont (boldFont (10.0f));
    parent.addAndMakeVisible (nameLabel);

    valueLabel.setText ({}, juce::dontSendNotification);
    valueLabel.setJustificationType (juce::Justification::centred);
    valueLabel.setFont (plainFont (9.5f));
    valueLabel.setColour (juce::Label::textColourId, Palette::textMuted);
    parent.addAndMakeVisible (valueLabel);
}

void TeskAudioProcessorEditor::setUpPanelKnob (juce::Component& parent, InitSlider& knob, juce::Label& nameLabel,
                                               juce::Label& valueLabel, const juce::String& nameText,
                                               const juce::String& parameterId, juce::Colour accent)
{
    knob.setSliderStyle (juce::Slider::RotaryHorizontalVerticalDrag);
    knob.setTextBoxStyle (juce::Slider::NoTextBox, false, 0, 0);
    knob.setColour (juce::Slider::rotarySliderFillColourId, accent);
    parent.addAndMakeVisible (knob);

    sliderAttachments.push_back (std::make_unique<juce::AudioProcessorValueTreeState::SliderAttachment> (processorRef.apvts, parameterId, knob));

    setUpLabels (parent, nameLabel, valueLabel, nameText);
}

void TeskAudioProcessorEditor::setUpChoiceBox (juce::Component& parent, InitComboBox& box, juce::Label& nameLabel,
                                               juce::Label& valueLabel, const juce::String& nameText,
                                               const juce::StringArray& items, juce::Colour accent)
{
    box.addItemList (items, 1);
    box.setColour (juce::ComboBox::outlineColourId, accent.withAlpha (0.45f));
    box.setColour (juce::ComboBox::arrowColourId, accent);
    parent.addAndMakeVisible (box);

    setUpLabels (parent, nameLabel, valueLabel, nameText);
}

void TeskAudioProcessorEditor::setUpOutputKnob (InitSlider& knob, juce::Label& nameLabel, juce::Label& valueLabel,
                                                const juce::String& nameText, const juce::String& parameterId)
{
    setUpPanelKnob (*this, knob, nameLabel, valueLabel, nameText, parameterId, Palette::textBright);
}

//==============================================================================
void TeskAudioProcessorEditor::toggleBypassFromOnPill()
{
    if (auto* bypass = processorRef.apvts.getParameter (TeskParameters::bypass))
    {
        bypass->beginChangeGesture();
        bypass->setValueNotifyingHost (bypass->getValue() > 0.5f ? 0.0f : 1.0f);
        bypass->endChangeGesture();
    }
}

std::array<std::pair<InitSlider*, const char*>, 6> TeskAudioProcessorEditor::knobsWithParameters()
{
    return { { { &shapeKnob, TeskParameters::shape }, { &lengthKnob, TeskParameters::length },
               { &swingKnob, TeskParameters::swing }, { &humanizeKnob, TeskParameters::humanize },
               { &mixKnob, TeskParameters::mix }, { &gainKnob, TeskParameters::gain } } };
}

void TeskAudioProcessorEditor::wireInitMenus()
{
    for (auto [knob, id] : knobsWithParameters())
        knob->onInitMenu = [this, knob = knob, id = juce::String (id)] { showInitMenu (id, *knob); };

    rateBox.onInitMenu = [this] { showInitMenu (TeskParameters::rate, rateBox); };
    patternBox.onInitMenu = [this] { showInitMenu (TeskParameters::pattern, patternBox); };
}

void TeskAudioProcessorEditor::syncChoiceBoxes()
{
    // From the parameters themselves: the tree's copies of their values may not have
    // heard of a change yet when a parameter tells its listeners.
    const auto raw = [this] (const char* id)
    {
        const auto* parameter = processorRef.apvts.getParameter (id);
        const auto value = parameter->convertFrom0to1 (parameter->getValue());
        return std::isnan (value) ? 0 : static_cast<int> (value);
    };

    rateBox.setSelectedId (rateItemIdFor (raw (TeskParameters::rate), raw (TeskParameters::rateExtra)), juce::dontSendNotification);
    patternBox.setSelectedId (patternItemIdFor (raw (TeskParameters::pattern), raw (TeskParameters::custom) != 0), juce::dontSendNotification);
}

void TeskAudioProcessorEditor::applyRateItem (int itemId)
{
    if (itemId <= 0)
        return;

    // Items 1 to 6 are rate's own choices (rateExtra off), 7 to 11 rateExtra's; a rate
    // from rateExtra leaves rate where it was, so turning rateExtra off returns to it.
    const auto extra = std::max (0, itemId - kNumRateChoices);
    if (extra == 0)
        rateAttachment->setValueAsCompleteGesture (static_cast<float> (itemId - 1));
    rateExtraAttachment->setValueAsCompleteGesture (static_cast<float> (extra));
    syncChoiceBoxes();
}

void TeskAudioProcessorEditor::applyPatternItem (int itemId)
{
    if (itemId <= 0)
        return;

    // CUSTOM keeps the named pattern, which is what the step view resets to.
    const auto customItem = itemId == kCustomPatternItemId;
    if (! customItem)
        patternAttachment->setValueAsCompleteGesture (static_cast<float> (itemId - 1));
    customAttachment->setValueAsCompleteGesture (customItem ? 1.0f : 0.0f);
    syncChoiceBoxes();
}

void TeskAudioProcessorEditor::showInitMenu (const juce::String& parameterId, juce::Component& target)
{
    juce::PopupMenu menu;
    menu.setLookAndFeel (&editorLookAndFeel);
    menu.addItem (1, "INIT", true, false);

    // The window may close while the menu is open: the callback then finds no editor.
    menu.showMenuAsync (juce::PopupMenu::Options().withTargetComponent (&target).withMinimumWidth (60),
                        [safeThis = juce::Component::SafePointer<TeskAudioProcessorEditor> (this), parameterId] (int result)
                        {
                            if (safeThis != nullptr)
                                safeThis->handleInitMenuResult (result, parameterId);
                        });
}

void TeskAudioProcessorEditor::handleInitMenuResult (int result, const juce::String& parameterId)
{
    if (result != 1)
        return;

    // RATE and PATTERN go back to the preset's pair of parameters.
    juce::StringArray ids { parameterId };
    if (parameterId == TeskParameters::rate)
        ids.add (TeskParameters::rateExtra);
    if (parameterId == TeskParameters::pattern)
        ids.add (TeskParameters::custom);

    for (const auto& id : ids)
    {
        if (auto* parameter = processorRef.apvts.getParameter (id))
        {
            const auto presetValue = processorRef.getPresetSnapshotValue (id);
            parameter->beginChangeGesture();
            parameter->setValueNotifyingHost (parameter->convertTo0to1 (presetValue));
            parameter->endChangeGesture();
        }
    }
}

void TeskAudioProcessorEditor::refreshResetValues()
{
    for (auto [knob, id] : knobsWithParameters())
        knob->setDoubleClickReturnValue (true, static_cast<double> (processorRef.getPresetSnapshotValue (id)),
                                         juce::ModifierKeys::altModifier);
}

void TeskAudioProcessorEditor::setUpKeyboardAndAccessibility()
{
    setTitle ("Tesk");

    // Tab stays inside the window and wraps around. The window itself takes focus
    // when the host gives it the keyboard, so no control acts on a key (Space,
    // say) before the user has chosen one with Tab.
    setFocusContainerType (FocusContainerType::keyboardFocusContainer);
    setWantsKeyboardFocus (true);

    // Reading and Tab order: header, ON, the panel row by row, then the bottom row.
    // The framework orders by position otherwise, which would put the knobs of the
    // first row before the RATE box (they sit higher than it).
    const auto setOrder = [] (std::initializer_list<juce::Component*> components)
    {
        auto order = 1;
        for (auto* c : components)
            c->setExplicitFocusOrder (order++);
    };
    setOrder ({ &presetPill, &sectionPanel, &mixKnob, &gainKnob, &bypassPill });
    setOrder ({ &onPill, &stepsPill, &stepView, &rateBox, &shapeKnob, &lengthKnob, &swingKnob, &humanizeKnob, &patternBox });

    const std::pair<juce::Component*, const char*> titles[] = {
        { &onPill, "On" }, { &stepsPill, "Step view" }, { &rateBox, "Rate" }, { &shapeKnob, "Shape" }, { &lengthKnob, "Length" },
        { &swingKnob, "Swing" }, { &humanizeKnob, "Humanize" }, { &patternBox, "Pattern" },
        { &mixKnob, "Mix" }, { &gainKnob, "Output" }, { &bypassPill, "Bypass" },
    };
    for (auto [control, title] : titles)
    {
        control->setTitle (title);
        control->setWantsKeyboardFocus (true);
    }

    // The ON pill does not flip itself (the timer follows the parameter), but it
    // is a switch: assistive technology should announce it as on or off. The same
    // for STEPS, which the editor sets as the view opens and closes.
    onPill.setToggleable (true);
    stepsPill.setToggleable (true);

    // Screen readers announce a knob's value in the readout's words, and a value
    // typed for it is read the same way ("40" or "40 %" on a percent knob).
    for (auto [knob, id] : knobsWithParameters())
    {
        const auto isGain = juce::String (id) == TeskParameters::gain;
        knob->textFromValueFunction = isGain ? std::function<juce::String (double)> (decibelText)
                                             : std::function<juce::String (double)> (percentText);
        knob->valueFromTextFunction = [isGain] (const juce::String& text)
        {
            const auto value = PresetLibrary::readNumber (text);
            return isGain ? value : value / 100.0;
        };
    }
    gainKnob.keyboardFineStep = kGainFineStepDb;
    gainKnob.keyboardCoarseStep = kGainCoarseStepDb;

    // Each control announces its own name and value, so the name labels and
    // readouts would only repeat them; the corner resizer is for the mouse.
    for (auto* label : { &rateLabel, &patternLabel, &rateValueLabel, &patternValueLabel,
                         &shapeLabel, &lengthLabel, &swingLabel, &humanizeLabel, &mixLabel, &gainLabel,
                         &shapeValueLabel, &lengthValueLabel, &swingValueLabel, &humanizeValueLabel,
                         &mixValueLabel, &gainValueLabel })
        label->setAccessible (false);
    cornerResizer->setAccessible (false);

    // A click never moves keyboard focus: a mouse user's Space and Return keep
    // going where they went before instead of to the last control clicked.
    for (auto* c : juce::KeyboardFocusTraverser().getAllComponents (this))
        c->setMouseClickGrabsKeyboardFocus (false);
    setMouseClickGrabsKeyboardFocus (false);
}

bool TeskAudioProcessorEditor::keyPressed (const juce::KeyPress& key)
{
    // While the step view is open, the window's undo and redo are the steps'.
    if (isStepViewOpen() && key.getModifiers().isCommandDown()
        && (key.getKeyCode() == 'Z' || key.getKeyCode() == 'z' || key.getKeyCode() == 'Y' || key.getKeyCode() == 'y'))
        return stepView.keyPressed (key);

    // With the window itself focused, Tab enters the controls from the first
    // (Shift-Tab from the last); from a control the framework moves focus on.
    if (key.getKeyCode() == juce::KeyPress::tabKey && hasKeyboardFocus (false))
    {
        const auto controls = juce::KeyboardFocusTraverser().getAllComponents (this);
        if (! controls.empty())
        {
            (key.getModifiers().isShiftDown() ? controls.back() : controls.front())->grabKeyboardFocus();
            return true;
        }
    }
    return false;
}

void TeskAudioProcessorEditor::paintOverChildren (juce::Graphics& g)
{
    focusRing.paint (g);
}

void TeskAudioProcessorEditor::updateReadouts()
{
    const auto percent = [] (const juce::Slider& knob) { return percentText (knob.getValue()); };

    shapeValueLabel.setText (percent (shapeKnob), juce::dontSendNotification);
    lengthValueLabel.setText (percent (lengthKnob), juce::dontSendNotification);
    swingValueLabel.setText (percent (swingKnob), juce::dontSendNotification);
    humanizeValueLabel.setText (percent (humanizeKnob), juce::dontSendNotification);
    mixValueLabel.setText (percent (mixKnob), juce::dontSendNotification);
    gainValueLabel.setText (decibelText (gainKnob.getValue()), juce::dontSendNotification);
    rateValueLabel.setText (rateBox.getText(), juce::dontSendNotification);
    patternValueLabel.setText (patternBox.getText(), juce::dontSendNotification);
}

//==============================================================================
void TeskAudioProcessorEditor::timerCallback()
{
    constexpr float kBypassedPanelAlpha = 0.45f;
    constexpr float kJitterPixels = 3.5f;
    // The sway's phase wraps by whole turns, where its sine is the same, so the
    // figure never jumps; and it stays below one turn, where a float keeps every step.
    constexpr float kSwayWrap = juce::MathConstants<float>::twoPi;

    // The mouth and sway keep state from tick to tick: a value that is not a number
    // (a host can send one) reads as 0 here, or they would stay broken for good.
    const auto finiteOrZero = [] (float v) { return std::isnan (v) ? 0.0f : v; };
    const auto raw = [this, finiteOrZero] (const char* id) { return finiteOrZero (processorRef.apvts.getRawParameterValue (id)->load()); };

    const auto active = raw (TeskParameters::bypass) < 0.5f;
    if (onPill.getToggleState() != active)
        onPill.setToggleState (active, juce::dontSendNotification);
    sectionPanel.setAlpha (active ? 1.0f : kBypassedPanelAlpha);

    const auto gate = finiteOrZero (processorRef.liveGateLevel.load (std::memory_order_relaxed));
    const auto level = gate < 0.0f ? 0.0f : std::min (gate, 1.0f);

    const auto len = raw (TeskParameters::length);
    const auto shp = raw (TeskParameters::shape);
    const auto sw = raw (TeskParameters::swing);
    const auto hum = raw (TeskParameters::humanize);

    // A spring: wide open while the gate is shut, nearly closed while it is open;
    // a higher shape makes it stiffer and less bouncy.
    const auto target = (1.0f - 0.9f * level) * (0.25f + 0.75f * len);
    mouthVelocity = (target - mouthLevel) * (0.25f + 0.45f * shp) + (0.55f + 0.2f * (1.0f - shp)) * mouthVelocity;
    const auto moved = mouthLevel + mouthVelocity;
    mouthLevel = moved < 0.0f ? 0.0f : std::min (moved, 1.0f);

    // The view plays along from what the audio thread published (one atomic read).
    if (stepView.isVisible())
        stepView.refresh();

    mascot.mouthOpen = mouthLevel;
    mascot.shapeAmount = shp;

    swayPhase = swayPhase + 0.1f + 0.12f * sw;
    if (swayPhase >= kSwayWrap)
        swayPhase -= kSwayWrap;
    mascot.sway = std::sin (swayPhase) * sw;

    const auto r1 = jitterRandom.nextFloat();
    const auto r2 = jitterRandom.nextFloat();
    mascot.jitterX = (2.0f * r1 - 1.0f) * hum * kJitterPixels;
    mascot.jitterY = (2.0f * r2 - 1.0f) * hum * kJitterPixels;
    mascot.repaint();

    updateReadouts();
    syncPresetDisplay();
}

#if JUCE_WINDOWS
void TeskAudioProcessorEditor::parentHierarchyChanged()
{
    AudioProcessorEditor::parentHierarchyChanged();
    tesk::wine::useSoftwareRendererUnderWine (getPeer());
}
#endif

void TeskAudioProcessorEditor::syncPresetDisplay()
{
    const auto name = processorRef.getPresetName();
    const auto matches = processorRef.matchesPresetSnapshot();

    if (name == shownPresetName && matches == shownPresetMatches)
        return;

    shownPresetName = name;
    shownPresetMatches = matches;

    const auto upper = name.toUpperCase();
    if (upper != presetPill.presetText || matches != presetPill.presetMatches)
    {
        presetPill.presetText = upper;
        presetPill.presetMatches = matches;
        presetPill.repaint();
    }
    presetPill.announcePreset (name, matches);

    refreshResetValues();
}

//==============================================================================
void TeskAudioProcessorEditor::refreshPresetList()
{
    auto list = PresetLibrary::listPresets (TeskAudioProcessor::getFactoryPresetsFolder(),
                                            TeskAudioProcessor::getUserPresetsFolder(),
                                            TeskAudioProcessor::getFactoryPresetNames());
    presetFiles = std::move (list.files);
    numFactoryPresets = list.numFactoryPresets;
}

void TeskAudioProcessorEditor::refreshAfterPresetChange()
{
    syncPresetDisplay();
    refreshResetValues();
}

void TeskAudioProcessorEditor::loadPresetAt (int index)
{
    if (index < 0 || index >= presetFiles.size())
        return;

    if (processorRef.loadPreset (presetFiles.getReference (index), index < numFactoryPresets))
        refreshAfterPresetChange();
}

int TeskAudioProcessorEditor::currentPresetIndex() const
{
    // The entry of the file the current preset came from. Failing that (its file is
    // gone, or it came from a restored state whose file is not listed), the first
    // entry of its legal name and kind, then of its name; -1 when there is none.
    const auto currentFile = processorRef.getPresetFile();
    const auto index = presetFiles.indexOf (currentFile);
    if (index >= 0)
        return index;

    const auto current = juce::File::createLegalFileName (processorRef.getPresetName());
    const auto currentIsFactory = processorRef.getPresetIsFactory();
    auto sameNameIndex = -1;
    for (int i = 0; i < presetFiles.size(); ++i)
    {
        if (presetFiles.getReference (i).getFileNameWithoutExtension() != current)
            continue;

        if ((i < numFactoryPresets) == currentIsFactory)
            return i;

        if (sameNameIndex < 0)
            sameNameIndex = i;
    }

    return sameNameIndex;
}

void TeskAudioProcessorEditor::stepPreset (int step)
{
    // An entry that fails to load (its file deleted in another window, or not a preset)
    // is stepped over: the list is rebuilt from the folders and the step goes on from
    // there, past every entry that failed, so the arrows never stall on one preset.
    juce::Array<juce::File> failed;

    for (;;)
    {
        if (presetFiles.isEmpty())
            return;

        const auto n = presetFiles.size();
        auto index = std::max (currentPresetIndex(), 0);
        auto candidate = -1;

        for (int tried = 0; tried < n && candidate < 0; ++tried)
        {
            index = (n + (index + step) % n) % n;
            if (! failed.contains (presetFiles.getReference (index)))
                candidate = index;
        }

        if (candidate < 0)
            return;     // every listed entry failed

        const auto file = presetFiles[candidate];
        if (processorRef.loadPreset (file, candidate < numFactoryPresets))
        {
            refreshAfterPresetChange();
            return;
        }

        failed.add (file);
        refreshPresetList();
    }
}

juce::PopupMenu TeskAudioProcessorEditor::buildPresetMenu()
{
    juce::PopupMenu menu;
    menu.setLookAndFeel (&editorLookAndFeel);

    // Only the entry the current preset came from is ticked: a user preset may share
    // a factory preset's name, and a copy of a file may carry the same name inside.
    const auto current = currentPresetIndex();
    const auto addEntry = [&] (int i)
    {
        menu.addItem (i + 1, presetFiles.getReference (i).getFileNameWithoutExtension(), true, i == current);
    };

    menu.addSectionHeader ("FACTORY");
    for (int i = 0; i < numFactoryPresets; ++i)
        addEntry (i);

    if (presetFiles.size() > numFactoryPresets)
    {
        menu.addSeparator();
        menu.addSectionHeader ("YOUR PRESETS");
        for (int i = numFactoryPresets; i < presetFiles.size(); ++i)
            addEntry (i);
    }

    menu.addSeparator();
    menu.addItem (kSavePresetItemId, "Save preset...", true, false);
    menu.addItem (kDeletePresetItemId, "Delete preset", ! processorRef.getPresetIsFactory(), false);
    return menu;
}

void TeskAudioProcessorEditor::showPresetMenu()
{
    refreshPresetList();
    buildPresetMenu().showMenuAsync (juce::PopupMenu::Options().withTargetComponent (&presetPill).withMinimumWidth (170),
                                     [safeThis = juce::Component::SafePointer<TeskAudioProcessorEditor> (this)] (int result)
                                     {
                                         if (safeThis != nullptr)
                                             safeThis->handlePresetMenuResult (result);
                                     });
}

void TeskAudioProcessorEditor::handlePresetMenuResult (int result)
{
    if (result <= 0)
        return;

    if (result <= presetFiles.size())
        loadPresetAt (result - 1);
    else if (result == kSavePresetItemId)
        showSavePresetDialog();
    else if (result == kDeletePresetItemId)
        showDeletePresetDialog();
}

void TeskAudioProcessorEditor::showSavePresetDialog()
{
    auto* dialog = new juce::AlertWindow ("Save preset", kSavePrompt, juce::MessageBoxIconType::NoIcon, this);
    activeDialog.reset (dialog);
    // The plug-in's colours, so the dialog looks like part of the window.
    dialog->setLookAndFeel (&editorLookAndFeel);
    dialog->addTextEditor ("name", processorRef.getPresetIsFactory() ? juce::String() : processorRef.getPresetName(),
                           "Preset name", false);
    dialog->addButton ("Save", 1, juce::KeyPress (juce::KeyPress::returnKey));
    dialog->addButton ("Cancel", 0, juce::KeyPress (juce::KeyPress::escapeKey));

    // The name field first, so typing goes into it as soon as the dialog has the
    // keyboard (the framework would otherwise start on the Save button, which
    // leads its focus order).
    auto* nameField = dialog->getTextEditor ("name");
    nameField->setExplicitFocusOrder (1);

    awaitSaveDialog (*dialog);
    nameField->grabKeyboardFocus();
}

void TeskAudioProcessorEditor::awaitSaveDialog (juce::AlertWindow& dialog)
{
    // The editor owns the dialog (not deleted on dismissal); a window closed
    // first has taken it along, and then this callback does nothing. A name that
    // cannot be saved (or waits for the replace question) keeps it open: it goes
    // modal again, with the text as typed.
    dialog.enterModalState (true, juce::ModalCallbackFunction::create (
        [safeThis = juce::Component::SafePointer<TeskAudioProcessorEditor> (this),
         safeDialog = juce::Component::SafePointer<juce::AlertWindow> (&dialog)] (int result)
        {
            if (safeThis == nullptr || safeDialog == nullptr)
                return;

            if (safeThis->handleSaveDialogResult (result, safeDialog->getTextEditorContents ("name")))
                safeThis->closeDialog (safeDialog.getComponent());
            else if (safeThis->confirmDialog == nullptr)
                safeThis->awaitSaveDialog (*safeDialog);
        }), false);
}

void TeskAudioProcessorEditor::closeDialog (juce::AlertWindow* dialog)
{
    if (dialog == nullptr)
        return;

    if (dialog == confirmDialog.get())
    {
        dialog->setVisible (false);
        confirmDialog.reset();
    }
    else if (dialog == activeDialog.get())
    {
        dialog->setVisible (false);
        activeDialog.reset();
    }
}

void TeskAudioProcessorEditor::showSaveProblem (const juce::String& why)
{
    if (activeDialog != nullptr && activeDialog->getName() == "Save preset")
        activeDialog->setMessage (why + "\n" + kSavePrompt);
}

bool TeskAudioProcessorEditor::handleSaveDialogResult (int result, const juce::String& typedName)
{
    if (result != 1)
        return true;

    const auto name = typedName.trim();
    if (name.isEmpty())
        return true;

    if (! PresetLibrary::hasLegalFileName (name))
    {
        showSaveProblem ("\"" + name + "\" is only characters a file name cannot hold (such as / : ? *).");
        return false;
    }

    // Another name can lead to the same file (characters a file name drops, a name cut at
    // 128 characters, a folder that ignores case): replacing that file replaces another
    // preset, so it is asked first. Saving the current user preset under its own name
    // over its own file is what Return in the dialog is for, and stays silent.
    const auto target = PresetLibrary::presetFileIn (TeskAudioProcessor::getUserPresetsFolder(), name);
    const auto isOwnFile = ! processorRef.getPresetIsFactory() && name == processorRef.getPresetName()
                           && target == processorRef.getPresetFile();

    if (target.exists() && ! isOwnFile)
    {
        showReplacePresetDialog (name, target);
        return false;
    }

    return writeUserPreset (name);
}

bool TeskAudioProcessorEditor::writeUserPreset (const juce::String& name)
{
    const auto written = processorRef.saveUserPreset (name);

    if (! written.existsAsFile())
    {
        const auto target = PresetLibrary::presetFileIn (TeskAudioProcessor::getUserPresetsFolder(), name);
        showSaveProblem ("The preset could not be written to " + target.getFullPathName()
                         + " (is the folder read-only, or the disk full?).");
        return false;
    }

    refreshPresetList();
    refreshAfterPresetChange();
    return true;
}

void TeskAudioProcessorEditor::showReplacePresetDialog (const juce::String& name, const juce::File& target)
{
    auto* dialog = new juce::AlertWindow ("Replace preset",
                                          "Saving '" + name + "' replaces the preset '" + target.getFileNameWithoutExtension()
                                              + "'. Replace it?",
                                          juce::MessageBoxIconType::WarningIcon, this);
    confirmDialog.reset (dialog);
    dialog->setLookAndFeel (&editorLookAndFeel);
    dialog->addButton ("Replace", 1, juce::KeyPress (juce::KeyPress::returnKey));
    dialog->addButton ("Cancel", 0, juce::KeyPress (juce::KeyPress::escapeKey));

    dialog->enterModalState (true, juce::ModalCallbackFunction::create (
        [safeThis = juce::Component::SafePointer<TeskAudioProcessorEditor> (this),
         safeDialog = juce::Component::SafePointer<juce::AlertWindow> (dialog), name] (int result)
        {
            if (safeThis == nullptr)
                return;

            safeThis->closeDialog (safeDialog.getComponent());
            safeThis->handleReplaceDialogResult (result, name);
        }), false);
}

void TeskAudioProcessorEditor::handleReplaceDialogResult (int result, const juce::String& name)
{
    // Replaced and written: the save dialog is done. Declined, or the write failed: back
    // to the save dialog, which says why in the second case.
    if (result == 1 && writeUserPreset (name))
    {
        closeDialog (activeDialog.get());
        return;
    }

    if (activeDialog != nullptr && ! activeDialog->isCurrentlyModal())
        awaitSaveDialog (*activeDialog);
}

void TeskAudioProcessorEditor::showDeletePresetDialog()
{
    if (processorRef.getPresetIsFactory())
        return;

    // The file the preset came from, fixed now, and named as the list names it: a copy
    // of another preset's file carries that preset's name inside.
    const auto target = processorRef.getPresetFile();
    const auto name = target.getFileNameWithoutExtension();

    auto* dialog = new juce::AlertWindow ("Delete preset", "Delete '" + name + "'? This can't be undone.",
                                          juce::MessageBoxIconType::WarningIcon, this);
    activeDialog.reset (dialog);
    dialog->setLookAndFeel (&editorLookAndFeel);
    dialog->addButton ("Delete", 1, juce::KeyPress (juce::KeyPress::returnKey));
    dialog->addButton ("Cancel", 0, juce::KeyPress (juce::KeyPress::escapeKey));

    dialog->enterModalState (true, juce::ModalCallbackFunction::create (
        [safeThis = juce::Component::SafePointer<TeskAudioProcessorEditor> (this),
         safeDialog = juce::Component::SafePointer<juce::AlertWindow> (dialog), target] (int result)
        {
            if (safeThis == nullptr)
                return;

            safeThis->handleDeleteDialogResult (result, target);
            safeThis->closeDialog (safeDialog.getComponent());
        }), false);
}

void TeskAudioProcessorEditor::handleDeleteDialogResult (int result, const juce::File& target)
{
    if (result != 1 || ! processorRef.deleteUserPreset (target))
        return;

    refreshPresetList();

    if (! presetFiles.isEmpty() && processorRef.loadPreset (presetFiles.getReference (0), numFactoryPresets > 0))
        refreshAfterPresetChange();
}

//==============================================================================
float TeskAudioProcessorEditor::scaleForWidth (int width) noexcept
{
    const auto s = static_cast<float> (width) / static_cast<float> (kDesignWidth);
    return s < kMinScale ? kMinScale : std::min (s, kMaxScale);
}

void TeskAudioProcessorEditor::layoutControlGrid (juce::Component& parent,
                                                  const std::vector<juce::Component*>& controls,
                                                  const std::vector<juce::Label*>& nameLabels,
                                                  const std::vector<juce::Label*>& valueLabels,
                                                  int columns, int top, int rowPitch, int controlSize)
{
    constexpr int kBoxHeight = 22;
    constexpr int kMaxBoxWidth = 88;

    const auto count = static_cast<int> (controls.size());
    const auto width = parent.getWidth();

    for (int i = 0; i < count; ++i)
    {
        const auto row = i / columns;
        const auto column = i % columns;
        const auto itemsInRow = std::min (columns, count - row * columns);
        const auto cell = (width - 20) / itemsInRow;
        const auto y = top + rowPitch * row;
        const auto labelX = column * cell + 4;
        const auto labelWidth = cell + 12;
        const auto idx = static_cast<size_t> (i);

        nameLabels[idx]->setBounds (labelX, y, labelWidth, 13);

        if (dynamic_cast<juce::ComboBox*> (controls[idx]) != nullptr)
        {
            const auto w = std::min (labelWidth, kMaxBoxWidth);
            controls[idx]->setBounds (column * cell + 10 + cell / 2 - w / 2, y + (controlSize - kBoxHeight) / 2 + 15, w, kBoxHeight);
        }
        else
        {
            controls[idx]->setBounds (column * cell + 10 + cell / 2 - controlSize / 2, y + 15, controlSize, controlSize);
        }

        valueLabels[idx]->setBounds (labelX, y + controlSize + 17, labelWidth, 12);
    }
}

void TeskAudioProcessorEditor::resized()
{
    const auto s = scaleForWidth (getWidth());
    processorRef.uiScale.exchange (s);
    currentScale = s;

    presetPill.setBounds (174, 16, 210, 24);
    sectionPanel.setBounds (14, 58, 530, 330);
    onPill.setBounds (468, 10, 50, 20);
    mascot.setBounds (14, 32, 502, 152);
    stepsPill.setBounds (404, 10, 58, 20);
    stepView.setBounds (mascot.getBounds());     // in the mascot's place

    layoutControlGrid (sectionPanel,
                       { &rateBox, &shapeKnob, &lengthKnob, &swingKnob, &humanizeKnob, &patternBox },
                       { &rateLabel, &shapeLabel, &lengthLabel, &swingLabel, &humanizeLabel, &patternLabel },
                       { &rateValueLabel, &shapeValueLabel, &lengthValueLabel, &swingValueLabel, &humanizeValueLabel, &patternValueLabel },
                       3, 188, 68, 38);

    mixLabel.setBounds (149, 408, 90, 12);
    mixKnob.setBounds (170, 420, 48, 48);
    mixValueLabel.setBounds (149, 468, 90, 12);
    gainLabel.setBounds (319, 408, 90, 12);
    gainKnob.setBounds (340, 420, 48, 48);
    gainValueLabel.setBounds (319, 468, 90, 12);
    bypassPill.setBounds (440, 431, 84, 26);

    const auto transform = juce::AffineTransform::scale (s);
    for (auto* child : getChildren())
        if (child != cornerResizer.get())
            child->setTransform (transform);

    if (cornerResizer != nullptr)
        cornerResizer->setBounds (getWidth() - kResizerSize, getHeight() - kResizerSize, kResizerSize, kResizerSize);
}

//==============================================================================
void TeskAudioProcessorEditor::renderBackground (int pixelWidth, int pixelHeight, float pixelScale, bool withPanel)
{
    constexpr auto width = static_cast<float> (kDesignWidth);
    constexpr auto height = static_cast<float> (kDesignHeight);

    // Opaque like the window's own backing image, so the copy is a plain blit.
    backgroundImage = juce::Image (juce::Image::RGB, std::max (1, pixelWidth), std::max (1, pixelHeight), true,
                                   juce::SoftwareImageType());
    backgroundImageScale = currentScale * pixelScale;
    backgroundHasPanel = withPanel;

    juce::Graphics g (backgroundImage);
    g.addTransform (juce::AffineTransform::scale (pixelScale));

    {
        const juce::Graphics::ScopedSaveState windowState (g);
        g.addTransform (juce::AffineTransform::scale (currentScale));

        g.setGradientFill (juce::ColourGradient (Palette::backgroundTop, 0.0f, 0.0f, Palette::backgroundBottom, 0.0f, height, false));
        g.fillRect (0.0f, 0.0f, width, height);

        juce::Random speckles (kSpeckleSeed);
        for (int i = 0; i < kSpeckleCount; ++i)
        {
            const auto x = speckles.nextFloat() * width;
            const auto y = speckles.nextFloat() * height;
            const auto d = speckles.nextFloat() * 2.5f + 1.5f;
            const auto k = speckles.nextInt (3);
            const auto alpha = speckles.nextFloat() * 0.07f + 0.04f;
            const auto colour = k == 0 ? Palette::accentLime : k == 1 ? Palette::accentPink : Palette::accentViolet;
            g.setColour (colour.withAlpha (alpha));
            g.fillEllipse (x, y, d, d);
        }

        g.setColour (Palette::textBright);
        g.setFont (boldFont (26.0f));
        g.drawText ("TESK", juce::Rectangle<int> (24, 10, 240, 28), juce::Justification::centredLeft, true);

        g.setColour (Palette::textMuted);
        g.setFont (boldFont (9.0f));
        g.drawText ("BEATGULPER", juce::Rectangle<int> (24, 38, 240, 12), juce::Justification::centredLeft, true);

        g.setFont (boldFont (10.0f));
        g.drawText ("VELMORA", juce::Rectangle<int> (238, 20, 296, 14), juce::Justification::centredRight, true);

        g.setColour (Palette::surface.withAlpha (0.72f));
        g.fillRoundedRectangle (14.0f, 400.0f, 530.0f, 88.0f, 12.0f);
        g.setColour (Palette::outline.withAlpha (0.8f));
        g.drawRoundedRectangle (14.5f, 400.5f, 529.0f, 87.0f, 12.0f, 1.0f);
    }

    // The panel is the window's first child, so its surface comes right after the
    // window's own drawing. It is drawn through the transform, clip and origin the
    // framework gives a child, so its pixels are the ones it would paint itself.
    if (withPanel)
    {
        g.addTransform (sectionPanel.getTransform());

        if (g.reduceClipRegion (sectionPanel.getBounds()))
        {
            g.setOrigin (sectionPanel.getPosition());
            sectionPanel.paintSurface (g);
        }
    }
}

void TeskAudioProcessorEditor::paint (juce::Graphics& g)
{
    // Everything the window paints itself (gradient, speckles, header, bottom plate)
    // changes only with its size: it is painted once per size into an image at the
    // real pixel scale and copied pixel for pixel, so it looks exactly as if it were
    // painted here. The children (panel, knobs, mascot, pills) paint fresh on top.
    const auto pixelScale = g.getInternalContext().getPhysicalPixelScaleFactor();
    const auto pixelWidth = juce::roundToInt (static_cast<float> (getWidth()) * pixelScale);
    const auto pixelHeight = juce::roundToInt (static_cast<float> (getHeight()) * pixelScale);

    // The panel's surface can be part of the image only while the panel is fully
    // opaque: dimmed (bypassed), the framework draws it through a translucent layer.
    const auto withPanel = juce::exactlyEqual (sectionPanel.getAlpha(), 1.0f) && sectionPanel.isVisible();

    if (backgroundImage.getWidth() != pixelWidth || backgroundImage.getHeight() != pixelHeight
        || ! juce::exactlyEqual (backgroundImageScale, currentScale * pixelScale) || backgroundHasPanel != withPanel)
        renderBackground (pixelWidth, pixelHeight, pixelScale, withPanel);

    sectionPanel.surfaceDrawnByOwner = withPanel;

    const juce::Graphics::ScopedSaveState unscaled (g);
    g.addTransform (juce::AffineTransform::scale (1.0f / pixelScale));
    g.drawImageAt (backgroundImage, 0, 0);
}
