#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

/**
    A slider whose popup-menu click (the right button, or any button with Ctrl held, on
    every platform) calls onInitMenu instead of starting a drag.

    From the keyboard: the arrow keys move it by keyboardFineStep, Page Up / Page Down by
    keyboardCoarseStep (both landing on multiples of the step), Home and End to the ends,
    and Delete or Backspace to its double-click value. Each key press that changes the
    value is one drag gesture, so a host records it as one automation gesture.
*/
class InitSlider final : public juce::Slider
{
public:
    ~InitSlider() override;

    void mouseDown (const juce::MouseEvent& e) override;
    bool keyPressed (const juce::KeyPress& key) override;

    std::function<void()> onInitMenu;

    double keyboardFineStep = 0.01;     // in the slider's own units: 1 % of a 0..1 range
    double keyboardCoarseStep = 0.1;

private:
    /** The value one step up (direction +1) or down (-1) on the grid of multiples of step. */
    double steppedValue (int direction, double step) const;
    void moveByKeyboard (double target);
};

/**
    A combo box whose popup-menu click (as InitSlider's) calls onInitMenu instead of opening its item list.
    From the keyboard, the arrows step the choices and Space or Return opens the list.
*/
class InitComboBox final : public juce::ComboBox
{
public:
    InitComboBox();
    ~InitComboBox() override;

    void mouseDown (const juce::MouseEvent& e) override;
    bool keyPressed (const juce::KeyPress& key) override;

    std::function<void()> onInitMenu;
};
