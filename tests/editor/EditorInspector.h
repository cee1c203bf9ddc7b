/*
 * Gives the editor tests typed access to the components and state a TeskAudioProcessorEditor
 * holds. An inspector is an aggregate around one editor reference: a test builds it from an open
 * editor, drives the editor through tick() or the returned components, and reads the results back
 * through the same accessors. fixedLayout() and the two ordered child lists are the expected
 * values for the layout tests, kept apart from the editor's own layout code. Nothing is cached, so
 * each accessor reads the editor as it stands at the call.
 */
#pragma once

#include <editor/TeskAudioProcessorEditor.h>

/** Test access to the editor's children (the editor names this struct its friend). */
struct TeskEditorInspector
{
    /* A plain reference, so an inspector must not be used after its editor is closed. A test that
       reopens the window needs a new inspector. */
    TeskAudioProcessorEditor& e;

    PresetPill& presetPill() { return e.presetPill; }
    SectionPanel& sectionPanel() { return e.sectionPanel; }
    PokkoMascot& mascot() { return e.mascot; }
    OnPill& onPill() { return e.onPill; }
    StepsPill& stepsPill() { return e.stepsPill; }
    StepView& stepView() { return e.stepView; }
    juce::MouseListener& mascotClick() { return e.mascotClick; }
    BypassPill& bypassPill() { return e.bypassPill; }
    InitComboBox& rateBox() { return e.rateBox; }
    InitComboBox& patternBox() { return e.patternBox; }
    InitSlider& shapeKnob() { return e.shapeKnob; }
    InitSlider& swingKnob() { return e.swingKnob; }
    juce::Label& valueLabel (const juce::String& id)
    {
        /* The ids are the parameter ids. The last return is the fallback, so "gain" and a misspelt
           id both lead to the gain label. */
        if (id == "rate") return e.rateValueLabel;
        if (id == "shape") return e.shapeValueLabel;
        if (id == "length") return e.lengthValueLabel;
        if (id == "swing") return e.swingValueLabel;
        if (id == "humanize") return e.humanizeValueLabel;
        if (id == "pattern") return e.patternValueLabel;
        if (id == "mix") return e.mixValueLabel;
        return e.gainValueLabel;
    }
    void tick() { e.timerCallback(); }
    float mouthLevel() { return e.mouthLevel; }
    juce::AlertWindow* activeDialog() { return e.activeDialog.get(); }
    juce::AlertWindow* confirmDialog() { return e.confirmDialog.get(); }
    InitSlider& mixKnob() { return e.mixKnob; }
    InitSlider& gainKnob() { return e.gainKnob; }
    juce::ResizableCornerComponent* cornerResizer() { return e.cornerResizer.get(); }
    const juce::Array<juce::File>& presetFiles() { return e.presetFiles; }
    int numFactoryPresets() { return e.numFactoryPresets; }

    /** Every child with its expected design bounds, parent and z-order name. */
    std::vector<std::pair<juce::Component*, juce::Rectangle<int>>> fixedLayout()
    {
        /* Bounds are relative to the direct parent. The shape knob at (246, 203) inside the panel
           at (14, 58) therefore starts at (260, 261) in the unscaled window. Controls are centred
           on their labels: 246 + 19 and 174 + 91 are both 265. */
        return {
            { &e.presetPill, { 174, 16, 210, 24 } },
            { &e.sectionPanel, { 14, 58, 530, 330 } },
            { &e.onPill, { 468, 10, 50, 20 } },
            { &e.mascot, { 14, 32, 502, 152 } },
            { &e.stepsPill, { 404, 10, 58, 20 } },
            { &e.stepView, { 14, 32, 502, 152 } },
            { &e.rateLabel, { 4, 188, 182, 13 } }, { &e.rateBox, { 51, 211, 88, 22 } }, { &e.rateValueLabel, { 4, 243, 182, 12 } },
            { &e.shapeLabel, { 174, 188, 182, 13 } }, { &e.shapeKnob, { 246, 203, 38, 38 } }, { &e.shapeValueLabel, { 174, 243, 182, 12 } },
            { &e.lengthLabel, { 344, 188, 182, 13 } }, { &e.lengthKnob, { 416, 203, 38, 38 } }, { &e.lengthValueLabel, { 344, 243, 182, 12 } },
            { &e.swingLabel, { 4, 256, 182, 13 } }, { &e.swingKnob, { 76, 271, 38, 38 } }, { &e.swingValueLabel, { 4, 311, 182, 12 } },
            { &e.humanizeLabel, { 174, 256, 182, 13 } }, { &e.humanizeKnob, { 246, 271, 38, 38 } }, { &e.humanizeValueLabel, { 174, 311, 182, 12 } },
            { &e.patternLabel, { 344, 256, 182, 13 } }, { &e.patternBox, { 391, 279, 88, 22 } }, { &e.patternValueLabel, { 344, 311, 182, 12 } },
            { &e.mixLabel, { 149, 408, 90, 12 } }, { &e.mixKnob, { 170, 420, 48, 48 } }, { &e.mixValueLabel, { 149, 468, 90, 12 } },
            { &e.gainLabel, { 319, 408, 90, 12 } }, { &e.gainKnob, { 340, 420, 48, 48 } }, { &e.gainValueLabel, { 319, 468, 90, 12 } },
            { &e.bypassPill, { 440, 431, 84, 26 } },
        };
    }

    std::vector<juce::Component*> editorChildrenInOrder()
    {
        /* Back to front, as JUCE numbers children: index 0 is drawn first, and the corner resizer
           comes last, on top. */
        return { &e.sectionPanel, &e.mixKnob, &e.mixLabel, &e.mixValueLabel, &e.gainKnob, &e.gainLabel, &e.gainValueLabel,
                 &e.bypassPill, &e.presetPill, e.cornerResizer.get() };
    }

    std::vector<juce::Component*> panelChildrenInOrder()
    {
        /* The mascot and the step view share the same bounds. With the mascot first and the step
           view last, the step view lies in front. */
        return { &e.mascot, &e.onPill, &e.rateBox, &e.rateLabel, &e.rateValueLabel, &e.shapeKnob, &e.shapeLabel, &e.shapeValueLabel,
                 &e.lengthKnob, &e.lengthLabel, &e.lengthValueLabel, &e.swingKnob, &e.swingLabel, &e.swingValueLabel,
                 &e.humanizeKnob, &e.humanizeLabel, &e.humanizeValueLabel, &e.patternBox, &e.patternLabel, &e.patternValueLabel,
                 &e.stepsPill, &e.stepView };
    }
};
