#include "InitControls.h"

#include <cmath>

namespace
{
    /** True for the right button, or Ctrl held, on every platform. (JUCE's
        isPopupMenu counts Ctrl only on macOS, where Ctrl-click is the system's
        right-click; elsewhere a Ctrl+left-click would start a drag.) */
    bool isPopupClick (const juce::ModifierKeys& mods)
    {
        return mods.isPopupMenu() || mods.isCtrlDown();
    }

    /** Routes a popup-menu press to onInitMenu; returns false for any other press. */
    bool handledAsInitMenu (const juce::MouseEvent& e, const std::function<void()>& onInitMenu)
    {
        if (! isPopupClick (e.mods))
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

bool InitSlider::keyPressed (const juce::KeyPress& key)
{
    // Keys with Ctrl, Alt or Command belong to the host's shortcuts.
    const auto mods = key.getModifiers();
    if (mods.isCtrlDown() || mods.isAltDown() || mods.isCommandDown())
        return false;

    const auto code = key.getKeyCode();

    if (code == juce::KeyPress::upKey || code == juce::KeyPress::rightKey)
        moveByKeyboard (steppedValue (1, keyboardFineStep));
    else if (code == juce::KeyPress::downKey || code == juce::KeyPress::leftKey)
        moveByKeyboard (steppedValue (-1, keyboardFineStep));
    else if (code == juce::KeyPress::pageUpKey)
        moveByKeyboard (steppedValue (1, keyboardCoarseStep));
    else if (code == juce::KeyPress::pageDownKey)
        moveByKeyboard (steppedValue (-1, keyboardCoarseStep));
    else if (code == juce::KeyPress::homeKey)
        moveByKeyboard (getMinimum());
    else if (code == juce::KeyPress::endKey)
        moveByKeyboard (getMaximum());
    else if (code == juce::KeyPress::deleteKey || code == juce::KeyPress::backspaceKey)
    {
        if (isDoubleClickReturnEnabled())
            moveByKeyboard (getDoubleClickReturnValue());
    }
    else
        return false;

    return true;
}

double InitSlider::steppedValue (int direction, double step) const
{
    // Landing on multiples of the step makes every press move the readout by one
    // whole step, even from a value the mouse left in between. The tolerance (a
    // thousandth of a step) keeps a value that is on the grid but stored as a float
    // parameter (0.6 comes back as 0.59999996) from counting as between two.
    constexpr double kOnGridTolerance = 1.0e-3;
    const auto position = getValue() / step;
    const auto index = direction > 0 ? std::floor (position + kOnGridTolerance) + 1.0
                                     : std::ceil (position - kOnGridTolerance) - 1.0;
    return index * step;
}

void InitSlider::moveByKeyboard (double target)
{
    const auto value = juce::jlimit (getMinimum(), getMaximum(), target);
    if (juce::approximatelyEqual (value, getValue()))
        return;     // at an end already: no gesture without a change

    const ScopedDragNotification gesture (*this);
    setValue (value, juce::sendNotificationSync);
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

bool InitComboBox::keyPressed (const juce::KeyPress& key)
{
    // The framework's box opens its list on Return only; Space does the same here.
    if (key == juce::KeyPress::spaceKey)
        return juce::ComboBox::keyPressed (juce::KeyPress (juce::KeyPress::returnKey));

    return juce::ComboBox::keyPressed (key);
}
