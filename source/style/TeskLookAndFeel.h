#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

/**
    Carries Tesk's colour scheme into the standard widgets (labels, combo boxes,
    popup menus, alert windows, text editors, buttons) and draws rotary sliders as
    Tesk's knobs. Installed on the editor, so every child inherits it.
*/
class TeskLookAndFeel final : public juce::LookAndFeel_V4
{
public:
    TeskLookAndFeel();
    ~TeskLookAndFeel() override;

    /** Body, rim, track, value arc and pointer dot, inside the box inset by 3 px. */
    void drawRotarySlider (juce::Graphics& g, int x, int y, int width, int height,
                           float sliderPosProportional, float rotaryStartAngle, float rotaryEndAngle,
                           juce::Slider& slider) override;

    /** A combo box font that fits the longest choice ("STRAIGHT") into the design's 88 px boxes. */
    juce::Font getComboBoxFont (juce::ComboBox& box) override;
};
