#include "InitControls.h"

InitSlider::~InitSlider()
{
    onInitMenu = nullptr;
}

void InitSlider::mouseDown (const juce::MouseEvent& e)
{
    if (e.mods.isPopupMenu())
    {
        if (onInitMenu)
            onInitMenu();
        return;
    }

    juce::Slider::mouseDown (e);
}

InitComboBox::InitComboBox() : juce::ComboBox (juce::String()) {}

InitComboBox::~InitComboBox()
{
    onInitMenu = nullptr;
}

void InitComboBox::mouseDown (const juce::MouseEvent& e)
{
    if (e.mods.isPopupMenu())
    {
        if (onInitMenu)
            onInitMenu();
        return;
    }

    juce::ComboBox::mouseDown (e);
}
