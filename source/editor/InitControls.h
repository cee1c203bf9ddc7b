#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

/** A slider whose popup-menu click (right button or Ctrl) calls onInitMenu instead of starting a drag. */
class InitSlider final : public juce::Slider
{
public:
    ~InitSlider() override;

    void mouseDown (const juce::MouseEvent& e) override;

    std::function<void()> onInitMenu;
};

/** A combo box whose popup-menu click calls onInitMenu instead of opening its item list. */
class InitComboBox final : public juce::ComboBox
{
public:
    InitComboBox();
    ~InitComboBox() override;

    void mouseDown (const juce::MouseEvent& e) override;

    std::function<void()> onInitMenu;
};
