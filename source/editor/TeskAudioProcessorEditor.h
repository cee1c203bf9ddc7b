#pragma once

#include "InitControls.h"
#include "KeyboardFocusRing.h"
#include "StepView.h"

#include <processor/TeskAudioProcessor.h>
#include <style/Pills.h>
#include <style/PokkoMascot.h>
#include <style/TeskLookAndFeel.h>

#include <array>
#include <limits>

/**
    The plug-in window: a fixed 558 x 502 design scaled uniformly between 0.6 and
    1.3. Every child sits at its design position with a scale transform; the
    background is painted in design coordinates under the same scale.

    Member order matters: attachments are declared after (so destroyed before)
    the controls they attach to, and the look-and-feel before (so destroyed
    after) every child.
*/
class TeskAudioProcessorEditor final : public juce::AudioProcessorEditor,
                                       public juce::Timer
{
public:
    explicit TeskAudioProcessorEditor (TeskAudioProcessor& processor);
    ~TeskAudioProcessorEditor() override;

    void paint (juce::Graphics& g) override;
    void resized() override;

    /** The keyboard focus ring, only while the keyboard is in use. */
    void paintOverChildren (juce::Graphics& g) override;

    /** Tab with the window itself focused: into the first control (Shift-Tab: the last). */
    bool keyPressed (const juce::KeyPress& key) override;

    /** One 30 Hz refresh: bypass display, mascot animation, readouts, preset pill. */
    void timerCallback() override;

   #if JUCE_WINDOWS
    /** Under Wine, the window's peer switches to the software renderer once it exists. */
    void parentHierarchyChanged() override;
   #endif

    static constexpr int kDesignWidth = 558;
    static constexpr int kDesignHeight = 502;
    static constexpr float kMinScale = 0.6f;
    static constexpr float kMaxScale = 1.3f;
    static constexpr double kAspectRatio = 558.0 / 502.0;
    static constexpr int kMinWidth = 335, kMinHeight = 301;     // design size x 0.6, rounded
    static constexpr int kMaxWidth = 725, kMaxHeight = 653;     // design size x 1.3, rounded
    static constexpr int kResizerSize = 16;
    static constexpr int kRefreshHz = 30;

    /** The scale a window of this width shows: width / 558, clamped to 0.6 .. 1.3. */
    static float scaleForWidth (int width) noexcept;

    /**
        Places six controls in a grid of columns inside their parent: name label on
        top, control (knob of size controlSize, or a box 22 high) under it, value
        label below. Integer arithmetic throughout, in the parent's coordinates.
    */
    static void layoutControlGrid (juce::Component& parent,
                                   const std::vector<juce::Component*>& controls,
                                   const std::vector<juce::Label*>& nameLabels,
                                   const std::vector<juce::Label*>& valueLabels,
                                   int columns, int top, int rowPitch, int controlSize);

    float getCurrentScale() const noexcept { return currentScale; }

    /** Shows the step view in the mascot's place (or the mascot again), and remembers
        which in the processor's state. */
    void setStepViewOpen (bool open);
    bool isStepViewOpen() const noexcept { return stepView.isVisible(); }

    //==============================================================================
    // Controls and readouts.

    /** Gives the six knobs their double-click (and Alt-click) value: the current preset's value. */
    void refreshResetValues();

    /** Rewrites the eight value readouts from the controls. */
    void updateReadouts();

    /** Selects the RATE and PATTERN items their parameter pairs stand for, without notification. */
    void syncChoiceBoxes();

    /** A RATE or PATTERN item chosen: sets both parameters of its pair, each as one gesture. */
    void applyRateItem (int itemId);
    void applyPatternItem (int itemId);

    /** Opens the one-item "INIT" menu at a control; choosing it returns the parameter to its preset value. */
    void showInitMenu (const juce::String& parameterId, juce::Component& target);

    /** What choosing from the INIT menu does (result 1 = "INIT"; anything else = dismissed). */
    void handleInitMenuResult (int result, const juce::String& parameterId);

    /** Pushes the preset name (upper case) and the snapshot-match flag into the preset pill. */
    void syncPresetDisplay();

    //==============================================================================
    // Preset browser.

    void refreshPresetList();
    void loadPresetAt (int index);

    /** The list entry of the current preset: the file it came from, else (that file is
        not listed) the first entry of its legal name and kind, else of its name; -1 if none. */
    int currentPresetIndex() const;
    void stepPreset (int step);
    void showPresetMenu();
    void showSavePresetDialog();
    void showDeletePresetDialog();

    /** The preset menu as showPresetMenu shows it, from the list as it stands. */
    juce::PopupMenu buildPresetMenu();

    /** What a preset menu choice does (0 = dismissed). */
    void handlePresetMenuResult (int result);

    /** What the save dialog's result does with the text that was typed: true when the
        dialog is done (saved, cancelled, or an empty name); false when it stays open,
        because the name has no legal file name or the write failed (the dialog then says
        why), or because the name's file holds another preset and the "Replace preset"
        question is open. */
    bool handleSaveDialogResult (int result, const juce::String& typedName);

    /** What the "Replace preset" answer does (1 = replace): writes the preset and closes
        the save dialog, or returns to it. */
    void handleReplaceDialogResult (int result, const juce::String& name);

    /** What the delete dialog's result does with the file fixed when it opened. */
    void handleDeleteDialogResult (int result, const juce::File& target);

    /** Menu item IDs of the two actions: above any preset's ID, so no list size can reach them. */
    static constexpr int kSavePresetItemId = std::numeric_limits<int>::max() - 1;
    static constexpr int kDeletePresetItemId = std::numeric_limits<int>::max();

private:
    friend struct TeskEditorInspector;     // lets tests reach the children by name

    void setUpPanelKnob (juce::Component& parent, InitSlider& knob, juce::Label& nameLabel, juce::Label& valueLabel,
                         const juce::String& nameText, const juce::String& parameterId, juce::Colour accent);
    void setUpChoiceBox (juce::Component& parent, InitComboBox& box, juce::Label& nameLabel, juce::Label& valueLabel,
                         const juce::String& nameText, const juce::StringArray& items, juce::Colour accent);
    void setUpOutputKnob (InitSlider& knob, juce::Label& nameLabel, juce::Label& valueLabel,
                          const juce::String& nameText, const juce::String& parameterId);
    void setUpLabels (juce::Component& parent, juce::Label& nameLabel, juce::Label& valueLabel, const juce::String& nameText);
    void wireInitMenus();

    /** Titles, reading and Tab order, what is hidden from screen readers, keyboard steps. */
    void setUpKeyboardAndAccessibility();

    /** The six knobs with their parameter IDs, in the order shape, length, swing, humanize, mix, gain. */
    std::array<std::pair<InitSlider*, const char*>, 6> knobsWithParameters();
    void toggleBypassFromOnPill();
    void refreshAfterPresetChange();

    //==============================================================================
    TeskAudioProcessor& processorRef;
    TeskLookAndFeel editorLookAndFeel;

    PresetPill presetPill;
    juce::Array<juce::File> presetFiles;
    int numFactoryPresets = 0;
    bool shownPresetMatches = true;
    juce::String shownPresetName;

    SectionPanel sectionPanel;
    PokkoMascot mascot;
    OnPill onPill;
    StepsPill stepsPill;
    StepView stepView { processorRef };

    /** A click on the mascot (which lets clicks through to the panel) opens the step view. */
    struct MascotClick final : juce::MouseListener
    {
        explicit MascotClick (TeskAudioProcessorEditor& e) : editor (e) {}
        void mouseUp (const juce::MouseEvent& e) override;
        TeskAudioProcessorEditor& editor;
    };
    MascotClick mascotClick { *this };

    InitComboBox rateBox, patternBox;
    juce::Label rateLabel, patternLabel, rateValueLabel, patternValueLabel;

    InitSlider shapeKnob, lengthKnob, swingKnob, humanizeKnob, mixKnob, gainKnob;
    juce::Label shapeLabel, lengthLabel, swingLabel, humanizeLabel, mixLabel, gainLabel;
    juce::Label shapeValueLabel, lengthValueLabel, swingValueLabel, humanizeValueLabel, mixValueLabel, gainValueLabel;

    BypassPill bypassPill;

    std::vector<std::unique_ptr<juce::AudioProcessorValueTreeState::SliderAttachment>> sliderAttachments;
    // RATE and PATTERN each show two parameters (rate and rateExtra, pattern and custom):
    // one attachment per parameter, and the boxes follow whichever of them changes.
    std::unique_ptr<juce::ParameterAttachment> rateAttachment, rateExtraAttachment, patternAttachment, customAttachment;
    std::unique_ptr<juce::AudioProcessorValueTreeState::ButtonAttachment> bypassAttachment;
    std::unique_ptr<juce::ParameterAttachment> anchorAttachment;      // anchor -> the step view's choice

    // Mascot animation (the refresh timer moves these).
    float mouthLevel = 0.6f;
    float mouthVelocity = 0.0f;
    float swayPhase = 0.0f;
    juce::Random jitterRandom;

    float currentScale = 1.0f;      // used by paint and given to the children as a transform

    /** Paints what the window itself draws (background gradient, speckles, header,
        bottom plate) and, when withPanel, the section panel's surface, into
        backgroundImage in the window's real pixels, for paint to copy. */
    void renderBackground (int pixelWidth, int pixelHeight, float pixelScale, bool withPanel);

    // What the window itself draws, and the panel's surface, change only with the
    // size, so they are painted once per size and copied on every paint; the image
    // is in real pixels.
    juce::Image backgroundImage;
    float backgroundImageScale = 0.0f;  // currentScale x pixel scale it was painted at; 0 = none yet
    bool backgroundHasPanel = false;    // the panel's surface is in the image (only while it is fully opaque)
    std::unique_ptr<juce::ResizableCornerComponent> cornerResizer;

    /** Hides and deletes the save, delete or replace dialog once its result has been handled. */
    void closeDialog (juce::AlertWindow* dialog);

    /** Makes the open save dialog modal again, its result going to handleSaveDialogResult. */
    void awaitSaveDialog (juce::AlertWindow& dialog);

    /** Asks before a save replaces another preset's file. */
    void showReplacePresetDialog (const juce::String& name, const juce::File& target);

    /** Saves and refreshes the browser; on failure the save dialog says why. True when written. */
    bool writeUserPreset (const juce::String& name);

    /** Puts why a name could not be saved above the save dialog's prompt. */
    void showSaveProblem (const juce::String& why);

    static constexpr const char* kSavePrompt = "Name your tesk:";

    // The save or delete dialog while one is open. Owned here, not self-deleting:
    // it draws with editorLookAndFeel, so it must go with the window, before that.
    std::unique_ptr<juce::AlertWindow> activeDialog;

    // The "Replace preset" question, open over the save dialog; owned the same way.
    std::unique_ptr<juce::AlertWindow> confirmDialog;

    // Last, so it lets go of the controls it listens to before they are destroyed.
    KeyboardFocusRing focusRing { *this };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (TeskAudioProcessorEditor)
};
