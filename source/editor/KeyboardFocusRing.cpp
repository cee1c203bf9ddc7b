#include "KeyboardFocusRing.h"

#include <style/Palette.h>

#if JUCE_LINUX || JUCE_BSD
#include <dlfcn.h>
#endif

namespace
{
#if JUCE_LINUX || JUCE_BSD
    /*  JUCE's X11 windows take the X keyboard focus on every click (the window brings
        itself to the front, active, before the click reaches any component), and keys
        no component uses go nowhere: JUCE on Linux cannot hand them back to the host.
        Inside a host's window (Ardour's plug-in window, jalv) a click therefore
        silenced the host's own shortcuts (Space for the transport, Ctrl+S) until the
        user clicked the host again. So the window notes where the keyboard is when the
        pointer comes in, and a click inside a host's window gives it straight back.

        Xlib is loaded at run time, as JUCE itself loads it, so the plug-in links
        nothing new; its few types and constants are spelled out here because its
        header's macros (KeyPress, None, Bool, ...) collide with the framework's names.
        Everything here runs on the message thread.

        The windows asked about may be gone by the time the server hears of it (the
        host closes its window, a remembered window is destroyed), and the server
        answers with an error. Xlib gives every error to the process's one handler,
        which inside a plug-in is the host's, and a host toolkit's (GDK's) exits on
        any error it did not trap itself. Before that handler Xlib hands each error
        to the connection's own converter, and one that returns false drops it: set
        for every error code on this connection alone, errors end here, and the
        host's connection and handler stay as they were. */
    class HostKeyboard
    {
        using XDisplay = struct _XDisplay;
        using XWindow = unsigned long;
        using XAtom = unsigned long;
        static constexpr XWindow noWindow = 0, pointerRoot = 1;
        static constexpr int revertToParent = 2, success = 0, xFalse = 0;
        static constexpr unsigned long currentTime = 0, anyPropertyType = 0;

        using WireToError = int (*) (XDisplay*, void*, void*);
        static int dropError (XDisplay*, void*, void*) { return xFalse; }

    public:
        static HostKeyboard& instance()
        {
            static HostKeyboard keyboard;
            return keyboard;
        }

        /** Notes where the keyboard is, unless it is already in the window. */
        void remember (juce::Component& window)
        {
            const auto own = windowOf (window);
            if (own == 0)
                return;

            XWindow focus = 0;
            int revert = 0;
            getInputFocus (display, &focus, &revert);
            if (focus == noWindow || focus == pointerRoot)
                remembered = 0;
            else if (! isInside (focus, own))
                remembered = focus;
        }

        /** Gives the keyboard back to where it was, when the window lives inside a host's window. */
        void handBack (juce::Component& window)
        {
            const auto own = windowOf (window);
            if (own == 0 || remembered == 0 || ! isEmbedded (own))
                return;

            // A window that has gone since is refused by the server; the error ends on
            // this connection (above), and nothing else happens.
            setInputFocus (display, remembered, revertToParent, currentTime);
            flush (display);
        }

        /** Where the keyboard is when it is outside the window and the window lives
            inside a host's (whose window then sends its keys on to ours), or 0. */
        unsigned long focusOutside (juce::Component& window)
        {
            const auto own = windowOf (window);
            if (own == 0 || ! isEmbedded (own))
                return 0;

            XWindow focus = 0;
            int revert = 0;
            getInputFocus (display, &focus, &revert);
            return focus == noWindow || focus == pointerRoot || isInside (focus, own) ? 0 : focus;
        }

        /** Gives the keyboard to `host` if the window holds it now. */
        void returnTo (juce::Component& window, unsigned long host)
        {
            const auto own = windowOf (window);
            if (own == 0 || host == 0)
                return;

            XWindow focus = 0;
            int revert = 0;
            getInputFocus (display, &focus, &revert);
            if (focus != noWindow && focus != pointerRoot && isInside (focus, own))
            {
                // A round trip, not a flush: the framework asks the server where the
                // keyboard is on its own connection as soon as it sees its focus
                // event, and must hear the host's window, or it drops the focus it
                // just gave a control.
                setInputFocus (display, host, revertToParent, currentTime);
                sync (display, xFalse);
            }
        }

    private:
        HostKeyboard()
        {
            if (library == nullptr)
                return;
            const auto load = [this] (auto& function, const char* name)
            { function = reinterpret_cast<std::remove_reference_t<decltype (function)>> (dlsym (library, name)); };
            load (openDisplay, "XOpenDisplay");
            load (closeDisplay, "XCloseDisplay");
            load (getInputFocus, "XGetInputFocus");
            load (setInputFocus, "XSetInputFocus");
            load (queryTree, "XQueryTree");
            load (internAtom, "XInternAtom");
            load (getWindowProperty, "XGetWindowProperty");
            load (freeData, "XFree");
            load (flush, "XFlush");
            load (sync, "XSync");
            load (setWireToError, "XESetWireToError");
            if (openDisplay && closeDisplay && getInputFocus && setInputFocus && queryTree && internAtom && getWindowProperty && freeData && flush
                && sync && setWireToError)
                display = openDisplay (nullptr);
            if (display != nullptr)
            {
                for (int code = 1; code < 256; ++code)
                    setWireToError (display, code, dropError);
                wmState = internAtom (display, "WM_STATE", xFalse);
            }
        }

        ~HostKeyboard()
        {
            if (display != nullptr)
                closeDisplay (display);
            // The library stays loaded: JUCE holds it too.
        }

        XWindow windowOf (juce::Component& window) const
        {
            auto* peer = window.getPeer();
            return display != nullptr && peer != nullptr ? (XWindow)peer->getNativeHandle() : 0;
        }

        XWindow parentOf (XWindow w) const
        {
            XWindow root = 0, parent = 0, *children = nullptr;
            unsigned int count = 0;
            if (queryTree (display, w, &root, &parent, &children, &count) == 0)
                return 0;
            if (children != nullptr)
                freeData (children);
            return parent == root ? 0 : parent;
        }

        bool isInside (XWindow w, XWindow ancestor) const
        {
            for (; w != 0; w = parentOf (w))
                if (w == ancestor)
                    return true;
            return false;
        }

        // A window manager marks each application's top-level window with WM_STATE;
        // a window below one that is not its own lives inside another application's
        // (a host's) window. A window of its own sits below its frame, which has none.
        bool isEmbedded (XWindow own) const
        {
            for (auto w = parentOf (own); w != 0; w = parentOf (w))
            {
                XAtom type = 0;
                int format = 0;
                unsigned long items = 0, remaining = 0;
                unsigned char* data = nullptr;
                const auto status = getWindowProperty (display, w, wmState, 0, 1, xFalse, anyPropertyType, &type, &format,
                                                       &items, &remaining, &data);
                if (data != nullptr)
                    freeData (data);
                if (status == success && type != 0)
                    return true;
            }
            return false;
        }

        void* library = dlopen ("libX11.so.6", RTLD_LAZY | RTLD_LOCAL);
        XDisplay* (*openDisplay) (const char*) = nullptr;
        int (*closeDisplay) (XDisplay*) = nullptr;
        int (*getInputFocus) (XDisplay*, XWindow*, int*) = nullptr;
        int (*setInputFocus) (XDisplay*, XWindow, int, unsigned long) = nullptr;
        int (*queryTree) (XDisplay*, XWindow, XWindow*, XWindow*, XWindow**, unsigned int*) = nullptr;
        XAtom (*internAtom) (XDisplay*, const char*, int) = nullptr;
        int (*getWindowProperty) (XDisplay*, XWindow, XAtom, long, long, int, XAtom, XAtom*, int*, unsigned long*,
                                  unsigned long*, unsigned char**) = nullptr;
        int (*freeData) (void*) = nullptr;
        int (*flush) (XDisplay*) = nullptr;
        int (*sync) (XDisplay*, int) = nullptr;
        WireToError (*setWireToError) (XDisplay*, int, WireToError) = nullptr;
        XDisplay* display = nullptr;
        XAtom wmState = 0;
        XWindow remembered = 0;
    };

    void rememberHostKeyboard (juce::Component& window)
    {
        HostKeyboard::instance().remember (window);
    }
    void handBackHostKeyboard (juce::Component& window)
    {
        HostKeyboard::instance().handBack (window);
    }
    unsigned long hostKeyboardOutside (juce::Component& window)
    {
        return HostKeyboard::instance().focusOutside (window);
    }
    void returnHostKeyboard (juce::Component& window, unsigned long host)
    {
        HostKeyboard::instance().returnTo (window, host);
    }
#else
    // Elsewhere nothing more is needed than taking nothing on a click.
    void rememberHostKeyboard (juce::Component&) {}
    void handBackHostKeyboard (juce::Component&) {}
    unsigned long hostKeyboardOutside (juce::Component&) { return 0; }
    void returnHostKeyboard (juce::Component&, unsigned long) {}
#endif
} // namespace

KeyboardFocusRing::KeyboardFocusRing (juce::Component& ownerToWatch) : owner (ownerToWatch) {}

KeyboardFocusRing::~KeyboardFocusRing()
{
    juce::Desktop::getInstance().removeFocusChangeListener (this);
    owner.removeMouseListener (this);
    owner.removeComponentListener (this);
    if (topLevel != nullptr)
        topLevel->removeKeyListener (this);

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
    owner.addComponentListener (this);
    juce::Desktop::getInstance().addFocusChangeListener (this);
    target = focusedInsideOwner();
    watchTopLevel();
}

void KeyboardFocusRing::componentParentHierarchyChanged (juce::Component&)
{
    // The host's wrapper takes the window in after it is built.
    watchTopLevel();
}

void KeyboardFocusRing::watchTopLevel()
{
    auto* top = owner.getTopLevelComponent();
    if (top == topLevel.getComponent())
        return;
    if (topLevel != nullptr)
        topLevel->removeKeyListener (this);
    topLevel = top != &owner ? top : nullptr;
    if (topLevel != nullptr)
        topLevel->addKeyListener (this);
}

juce::Component* KeyboardFocusRing::focusedInsideOwner() const
{
    auto* focused = juce::Component::getCurrentlyFocusedComponent();
    return owner.isParentOf (focused) ? focused : nullptr;
}

bool KeyboardFocusRing::keyPressed (const juce::KeyPress& key, juce::Component*)
{
    // A key that comes while the X keyboard is outside the window was sent on by
    // the host (or reached us through the host's window under the pointer).
    if (! dispatching)
        if (const auto host = hostKeyboardOutside (owner); host != 0)
            return takeForwardedKey (key, host);

    update (true, focusedInsideOwner());
    return false;   // only watching: the key goes on to the control
}

bool KeyboardFocusRing::takeForwardedKey (const juce::KeyPress& key, unsigned long host)
{
    auto* peer = owner.getPeer();
    if (peer == nullptr)
        return false;

    // The framework gives a component focus only with the X keyboard in its own
    // window, and takes it for that (for the window, for the next control on
    // Tab, for a menu). So the key is handled here, whole, and the keyboard goes
    // back to the host's window right after: the framework then never hears that
    // it had it, which would make it drop the focus it just gave.
    forwardingHost = host;
    auto* focused = juce::Component::getCurrentlyFocusedComponent();
    if (focused != &owner && ! owner.isParentOf (focused) && owner.isShowing() && owner.getWantsKeyboardFocus())
    {
        // Nothing of ours has focus yet: the window takes it, from where Tab
        // enters the controls.
        owner.grabKeyboardFocus();
        returnForwardingHost();
    }

    // What the key does may close the window, and this object with it.
    const juce::Component::SafePointer<juce::Component> safeOwner (&owner);
    dispatching = true;
    peer->handleKeyPress (key);
    if (safeOwner != nullptr)
    {
        dispatching = false;
        returnForwardingHost();
    }
    return true;
}

void KeyboardFocusRing::returnForwardingHost()
{
    returnHostKeyboard (owner, forwardingHost);
}

void KeyboardFocusRing::mouseEnter (const juce::MouseEvent&)
{
    rememberHostKeyboard (owner);
}

void KeyboardFocusRing::mouseMove (const juce::MouseEvent&)
{
    // Hosts move the keyboard within their own window too (a toolkit activates its
    // window first, then hands the keyboard to its own focus window).
    rememberHostKeyboard (owner);
}

void KeyboardFocusRing::mouseDown (const juce::MouseEvent&)
{
    update (false, target.getComponent());
    forwardingHost = 0;

    // A click never takes the keyboard: the host's shortcuts keep working after
    // it. (The keyboard reaches the window when the host gives it, and Tab goes
    // on from there.) The framework reacts to the focus it took on the click a
    // little later, and may take it again then, so it is handed back once more
    // after that, when the button goes up, and when focus arrives from the click.
    lastClick = juce::Time::getMillisecondCounter();
    handBackHostKeyboard (owner);
    juce::MessageManager::callAsync ([safeOwner = juce::Component::SafePointer<juce::Component> (&owner)]
                                     {
        if (safeOwner != nullptr)
            handBackHostKeyboard (*safeOwner); });
}

void KeyboardFocusRing::mouseUp (const juce::MouseEvent&)
{
    handBackHostKeyboard (owner);
}

void KeyboardFocusRing::globalFocusChanged (juce::Component* focused)
{
    returnForwardingHost();

    const auto inOrAroundOwner = focused != nullptr && (focused == &owner || owner.isParentOf (focused) || focused->isParentOf (&owner));
    if (inOrAroundOwner && juce::Time::getMillisecondCounter() - lastClick < kClickFocusMs)
    {
        handBackHostKeyboard (owner);
        update (keyboardInUse, owner.isParentOf (focused) ? focused : nullptr);
        return;
    }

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
