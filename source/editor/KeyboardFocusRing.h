#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

/**
    Shows which control has keyboard focus, as a ring in the accent colour around
    it, but only while the keyboard is in use: a key press on the window or any of
    its controls shows the ring, a mouse press anywhere in the window hides it. A
    mouse user therefore never sees it.

    When the keyboard lands on a component that contains the owner (a host's
    wrapper or a standalone window), the owner takes it, so that Tab can enter the
    controls. A click never takes the keyboard: on Linux, where the framework's
    window grabs it on every click and cannot pass the keys it does not use on to
    the host, a click inside a host's window hands it straight back to where it
    was, so the host's shortcuts keep working.

    Some hosts keep the keyboard on a window of their own and send the keys they
    do not use themselves on to the plug-in's window (Ardour with its plug-in
    window's keyboard button on). Such a key comes while the X keyboard is
    outside the window: it is handled whole, the owner taking focus first when
    nothing inside has it, and the X keyboard, which the framework takes for
    every focus change, goes straight back to the host's window, which keeps
    deciding where keys go.

    The owner (the window) calls attach() once its controls exist, calls paint()
    from its paintOverChildren, and declares this object after its controls, so
    that it is destroyed first.
*/
class KeyboardFocusRing final : private juce::KeyListener,
                                private juce::MouseListener,
                                private juce::FocusChangeListener,
                                private juce::ComponentListener
{
public:
    explicit KeyboardFocusRing (juce::Component& owner);
    ~KeyboardFocusRing() override;

    /** Starts watching key presses on the owner and every control Tab reaches, mouse presses and focus changes. */
    void attach();

    /** Draws the ring in the owner's coordinates; draws nothing while the mouse is in use. */
    void paint (juce::Graphics& g) const;

    /** The control the ring is drawn around right now, or nullptr when none is shown. */
    juce::Component* getShownTarget() const;

    /** Gap between a control and its ring, and the ring's width, in the control's own units. */
    static constexpr float kGap = 3.0f;
    static constexpr float kThickness = 1.5f;

private:
    bool keyPressed (const juce::KeyPress& key, juce::Component* origin) override;
    void mouseEnter (const juce::MouseEvent& e) override;
    void mouseMove (const juce::MouseEvent& e) override;
    void mouseDown (const juce::MouseEvent& e) override;
    void mouseUp (const juce::MouseEvent& e) override;
    void globalFocusChanged (juce::Component* focused) override;
    void componentParentHierarchyChanged (juce::Component&) override;

    void watchTopLevel();
    bool takeForwardedKey (const juce::KeyPress& key, unsigned long host);
    void returnForwardingHost();

    juce::Component* focusedInsideOwner() const;
    juce::Rectangle<float> ringArea() const;
    void update (bool newKeyboardInUse, juce::Component* newTarget);

    juce::Component& owner;
    std::vector<juce::Component::SafePointer<juce::Component>> watched;   // components carrying our key listener
    juce::Component::SafePointer<juce::Component> target;                 // the focused control inside the owner
    bool keyboardInUse = false;                                           // a key came after the last mouse press
    juce::uint32 lastClick = 0;                                           // millisecond counter at the last mouse press
    juce::Component::SafePointer<juce::Component> topLevel;               // the outermost component, when it is not the owner
    unsigned long forwardingHost = 0;                                     // the host's X window that sends us its keys, or 0
    bool dispatching = false;                                             // a key sent on by the host is being handled

    // Focus that arrives this soon after a click came from the click, not the host.
    static constexpr juce::uint32 kClickFocusMs = 1000;
};
