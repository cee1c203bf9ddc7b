#include "InitControls.h"

namespace
{
    /** Routes a popup-menu press to onInitMenu; returns false for any other press. */
    bool handledAsInitMenu (const juce::MouseEvent& e, const std::function<void()>& onInitMenu)
    {
        if (! e.mods.isPopupMenu())
            return false;

        if (onInitMenu)
            onInitMenu();
        return true;
    }
}

InitSlider::~InitSlider()
{
    onInitMenu = nullptr;
}

void InitSlider::mouseDown (const juce::MouseEvent& e)
{
    if (! handledAsInitMenu (e, onInitMenu))
        juce::Slider::mouseDown (e);
}

InitComboBox::InitComboBox() : juce::ComboBox (juce::String()) {}

InitComboBox::~InitComboBox()
{
    onInitMenu = nullptr;
}

void InitComboBox::mouseDown (const juce::MouseEvent& e)
{
    if (! handledAsInitMenu (e, onInitMenu))
        juce::ComboBox::mouseDown (e);
}
