#include "KeyboardFocusRing.h"

#include <style/Palette.h>

KeyboardFocusRing::KeyboardFocusRing (juce::Component& ownerToWatch) : owner (ownerToWatch) {}

KeyboardFocusRing::~KeyboardFocusRing()
{
    juce::Desktop::getInstance().removeFocusChangeListener (this);
    owner.removeMouseListener (this);

    for (auto& component : watched)
        if (component != nullptr)
            component->removeKeyListener (this);
}

void KeyboardFocusRing::attach()
{
    // Key listeners hear a key before the control handles it, so keys a control
    // uses itself (arrows on a knob) count as keyboard use too.
    auto components = juce::KeyboardFocusTraverser().getAllComponents (&owner);
    components.push_back (&owner);
    for (auto* component : components)
    {
        component->addKeyListener (this);
        watched.emplace_back (component);
    }

    owner.addMouseListener (this, true);
    juce::Desktop::getInstance().addFocusChangeListener (this);
    target = focusedInsideOwner();
}

juce::Component* KeyboardFocusRing::focusedInsideOwner() const
{
    auto* focused = juce::Component::getCurrentlyFocusedComponent();
    return owner.isParentOf (focused) ? focused : nullptr;
}

bool KeyboardFocusRing::keyPressed (const juce::KeyPress&, juce::Component*)
{
    update (true, focusedInsideOwner());
    return false;   // only watching: the key goes on to the control
}

void KeyboardFocusRing::mouseDown (const juce::MouseEvent&)
{
    update (false, target.getComponent());

    // A click in the window gives the window (not a control) the keyboard, so that
    // Tab can follow; the controls themselves never take it from a click.
    if (owner.getWantsKeyboardFocus() && ! owner.hasKeyboardFocus (true) && owner.isShowing())
        owner.grabKeyboardFocus();
}

void KeyboardFocusRing::globalFocusChanged (juce::Component* focused)
{
    // Some hosts' wrappers (and a standalone window) keep the keyboard on themselves
    // when their window is activated; from there Tab goes nowhere. Hand it on to
    // the owner, from which Tab enters the controls; keys the owner does not use
    // still travel up to the wrapper and the host.
    if (focused != nullptr && focused->isParentOf (&owner) && owner.isShowing() && owner.getWantsKeyboardFocus())
    {
        owner.grabKeyboardFocus();
        return;
    }

    update (keyboardInUse, owner.isParentOf (focused) ? focused : nullptr);
}

juce::Component* KeyboardFocusRing::getShownTarget() const
{
    auto* c = target.getComponent();
    return keyboardInUse && c != nullptr && owner.isParentOf (c) && c->isShowing() ? c : nullptr;
}

juce::Rectangle<float> KeyboardFocusRing::ringArea() const
{
    if (auto* c = getShownTarget())
        return owner.getLocalArea (c, c->getLocalBounds().toFloat().expanded (kGap));
    return {};
}

void KeyboardFocusRing::update (bool newKeyboardInUse, juce::Component* newTarget)
{
    const auto before = ringArea();
    keyboardInUse = newKeyboardInUse;
    target = newTarget;
    const auto after = ringArea();

    if (before != after)
    {
        owner.repaint (before.getSmallestIntegerContainer());
        owner.repaint (after.getSmallestIntegerContainer());
    }
}

void KeyboardFocusRing::paint (juce::Graphics& g) const
{
    auto* c = getShownTarget();
    if (c == nullptr)
        return;

    // The control may sit under a scale: the ring scales with it.
    const auto area = ringArea();
    const auto scale = area.getWidth() / (static_cast<float> (c->getWidth()) + 2.0f * kGap);
    const auto thickness = kThickness * scale;
    const auto ring = area.reduced (thickness * 0.5f);

    g.setColour (Palette::accentLime);
    g.drawRoundedRectangle (ring, std::min (ring.getWidth(), ring.getHeight()) * 0.5f, thickness);
}
