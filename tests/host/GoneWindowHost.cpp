// An LV2 host, on lilv and Xlib alone, that destroys windows under Tesk's open
// window the way a host closing its plug-in window does, with an X error handler
// like a host toolkit's: GDK's handler, which every GTK host (Ardour among them)
// has, exits the process on any X error it did not trap itself, and Xlib hands
// that one handler the errors of every connection in the process.
//
//   tesk-gone-window-host PLUGIN-URI SCENE
//
// SCENE "embedding": the window Tesk's is embedded in gets the XEmbed messages a
//   toolkit's socket sends (embedded, activated, focus in) and is destroyed at once,
//   with Tesk's window inside it, before the plug-in has seen the messages; the
//   plug-in then handles them, paints and closes its window, all on windows gone.
// SCENE "focus": the pointer enters Tesk's window while the keyboard is on the
//   host's focus window (which the window notes, to hand the keyboard back after
//   a click), that focus window is destroyed, and then Tesk's window is clicked.
// SCENE "keys": the keyboard stays on the host's focus window and the host sends
//   keys on to Tesk's window as synthetic X key events, as Ardour's wrappers do
//   with their keyboard button on: a Tab must draw the focus ring around the first
//   control, five more and an Up must change SHAPE's readout, and the keyboard
//   must still be on the host's focus window after all of them.
//
// Then the host makes an X error of its own inside a trap of its own, which its
// handler must still see: the plug-in must neither swallow the host's errors nor
// replace its handler.
//
// exit 0: the host survived and its own error handling is intact (and, for
//         "keys", the keys did all of the above);
// exit 1: the host's handler was handed an error of the plug-in's (as GDK's would
//         be, it exits; the error is named on stderr);
// exit 2 and up: the scene could not be set up, or the host's own errors no longer
//         reached its handler (message on stderr).

#include <lv2host/HostFeatures.h>
#include "Lv2PluginWindow.h"

#include <lilv/lilv.h>
#include <lv2/instance-access/instance-access.h>
#include <lv2/ui/ui.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>
#include <dlfcn.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace
{
    Display* hostDisplay = nullptr;
    bool hostTrapping = false;
    int hostTrapped = 0;

    int fail (const std::string& message, int code)
    {
        std::fprintf (stderr, "tesk-gone-window-host: %s\n", message.c_str());
        return code;
    }

    /** What GDK's handler does: an error the host trapped itself is noted, any other ends the process. */
    int hostErrorHandler (Display* display, XErrorEvent* error)
    {
        if (display == hostDisplay && hostTrapping)
        {
            ++hostTrapped;
            return 0;
        }

        char text[128] = {};
        XGetErrorText (display, error->error_code, text, sizeof (text));
        std::fprintf (stderr, "tesk-gone-window-host: the host's X error handler got \"%s\" (request %d) on %s; ending the process as GDK does\n",
                      text, error->request_code, display == hostDisplay ? "the host's connection" : "another connection");
        std::fflush (stderr);
        // GDK calls exit (1). Exit handlers run inside Xlib's error call can hang or
        // crash (in Ardour a real-time thread crashed during that exit): the process
        // ends here without them, which is what the test needs to see.
        std::_Exit (1);
    }

    /** The URID table behind a lock: the plug-in maps from its own threads too. */
    void runIdle (const LV2UI_Idle_Interface* idle, LV2UI_Handle ui, std::chrono::milliseconds duration)
    {
        const auto end = std::chrono::steady_clock::now() + duration;
        while (std::chrono::steady_clock::now() < end)
        {
            idle->idle (ui);
            std::this_thread::sleep_for (std::chrono::milliseconds (5));
        }
    }

    void waitForMap (Display* display, Window window)
    {
        for (XEvent event; ! XCheckTypedWindowEvent (display, window, MapNotify, &event);)
            std::this_thread::sleep_for (std::chrono::milliseconds (5));
    }

    void sendXEmbed (Display* display, Window to, long message, long detail, long data1)
    {
        XEvent event{};
        event.xclient.type = ClientMessage;
        event.xclient.window = to;
        event.xclient.message_type = XInternAtom (display, "_XEMBED", False);
        event.xclient.format = 32;
        event.xclient.data.l[0] = CurrentTime;
        event.xclient.data.l[1] = message;
        event.xclient.data.l[2] = detail;
        event.xclient.data.l[3] = data1;
        event.xclient.data.l[4] = 0;
        XSendEvent (display, to, False, NoEventMask, &event);
    }

    /** A key as a host's toolkit sends it on to a plug-in's window: a synthetic
        press and release, to the window's own client only. */
    void sendKey (Display* display, Window to, KeySym key)
    {
        for (const auto type : { KeyPress, KeyRelease })
        {
            XEvent event{};
            event.xkey.type = type;
            event.xkey.window = to;
            event.xkey.root = DefaultRootWindow (display);
            event.xkey.keycode = XKeysymToKeycode (display, key);
            event.xkey.same_screen = True;
            XSendEvent (display, to, False, NoEventMask, &event);
        }
        XSync (display, False);
    }

    struct Area
    {
        int x, y, width, height;
    };

    /** The pixels of a window's area as the server has them (0 for each pixel when it cannot say). */
    std::vector<unsigned long> pixels (Display* display, Window window, Area area)
    {
        std::vector<unsigned long> result;
        if (auto* image = XGetImage (display, window, area.x, area.y, (unsigned) area.width, (unsigned) area.height, AllPlanes, ZPixmap))
        {
            for (int y = 0; y < area.height; ++y)
                for (int x = 0; x < area.width; ++x)
                    result.push_back (XGetPixel (image, x, y));
            XDestroyImage (image);
        }
        return result;
    }

    /** How many pixels of the area are near the accent colour (0xb8f43a) on a 24-bit visual. */
    int limePixels (Display* display, Window window, Area area)
    {
        int count = 0;
        for (const auto pixel : pixels (display, window, area))
        {
            const auto r = (int) ((pixel >> 16) & 0xff), g = (int) ((pixel >> 8) & 0xff), b = (int) (pixel & 0xff);
            count += std::abs (r - 0xb8) < 40 && std::abs (g - 0xf4) < 40 && std::abs (b - 0x3a) < 60;
        }
        return count;
    }

    void sendClick (Display* display, Window to, int x, int y)
    {
        for (const auto type : { ButtonPress, ButtonRelease })
        {
            XEvent event{};
            event.xbutton.type = type;
            event.xbutton.window = to;
            event.xbutton.root = DefaultRootWindow (display);
            event.xbutton.x = x;
            event.xbutton.y = y;
            event.xbutton.button = Button1;
            event.xbutton.state = type == ButtonRelease ? Button1Mask : 0;
            event.xbutton.same_screen = True;
            XSendEvent (display, to, True, type == ButtonPress ? ButtonPressMask : ButtonReleaseMask, &event);
        }
    }
} // namespace

int main (int argc, char** argv)
{
    if (argc != 3 || (std::strcmp (argv[2], "embedding") != 0 && std::strcmp (argv[2], "focus") != 0
                      && std::strcmp (argv[2], "keys") != 0))
        return fail ("usage: tesk-gone-window-host PLUGIN-URI embedding|focus|keys", 2);
    const std::string scene = argv[2];

    hostDisplay = XOpenDisplay (nullptr);
    if (hostDisplay == nullptr)
        return fail ("no X display", 5);
    XSetErrorHandler (hostErrorHandler);
    auto* const display = hostDisplay;

    auto* world = lilv_world_new();
    lilv_world_load_all (world);
    auto* uri = lilv_new_uri (world, argv[1]);
    const auto* plugin = lilv_plugins_get_by_uri (lilv_world_get_all_plugins (world), uri);
    if (plugin == nullptr)
        return fail (std::string ("plug-in <") + argv[1] + "> not found", 3);

    tesk::lv2host::LockedUridTable urids;
    const auto mapFeature = urids.mapFeature();
    const auto unmapFeature = urids.unmapFeature();
    const float sampleRate = 48000.0f;
    const tesk::lv2host::HostFeatures hostFeatures (mapFeature, unmapFeature, 512, sampleRate);
    const auto* const* features = hostFeatures.get();
    auto* instance = lilv_plugin_instantiate (plugin, sampleRate, features);
    if (instance == nullptr)
        return fail ("could not instantiate the plug-in", 4);

    // The host's plug-in window, marked as a window manager marks a top-level one
    // (so Tesk's window knows it is embedded), with the toolkit's own 1x1 focus window in it.
    const auto root = DefaultRootWindow (display);
    const auto parent = XCreateSimpleWindow (display, root, 0, 0, 700, 600, 0, 0, 0);
    const auto wmState = XInternAtom (display, "WM_STATE", False);
    const long normalState[] = { 1, 0 };
    XChangeProperty (display, parent, wmState, wmState, 32, PropModeReplace, reinterpret_cast<const unsigned char*> (normalState), 2);
    const auto focusWindow = XCreateSimpleWindow (display, parent, 0, 0, 1, 1, 0, 0, 0);
    XSelectInput (display, parent, StructureNotifyMask);
    XSelectInput (display, focusWindow, StructureNotifyMask);
    XMapWindow (display, focusWindow);
    XMapWindow (display, parent);
    waitForMap (display, parent);

    tesk::testhost::Lv2PluginWindow window (plugin, instance, features, parent, argv[1]);
    if (window.descriptor == nullptr)
        return fail ("the plug-in's binary has no UI descriptor", 6);
    if (window.ui == nullptr || window.idle == nullptr || window.widget == nullptr)
        return fail ("could not open the plug-in's window", 7);
    auto* const ui = window.ui;
    const auto* const idle = window.idle;
    const auto teskWindow = static_cast<Window> (reinterpret_cast<uintptr_t> (window.widget));

    runIdle (idle, ui, std::chrono::milliseconds (500));
    XWindowAttributes attributes{};
    if (! XGetWindowAttributes (display, teskWindow, &attributes) || attributes.map_state != IsViewable)
        return fail ("Tesk's window is not on the screen", 8);

    bool parentGone = false;
    if (scene == "embedding")
    {
        // What a toolkit's socket tells its plug: embedded, window active, focus in;
        // then the socket's window goes, and Tesk's with it, before Tesk reads a word.
        sendXEmbed (display, teskWindow, 0 /* EMBEDDED_NOTIFY */, 0, static_cast<long> (parent));
        sendXEmbed (display, teskWindow, 1 /* WINDOW_ACTIVATE */, 0, 0);
        sendXEmbed (display, teskWindow, 4 /* FOCUS_IN */, 1 /* FOCUS_FIRST */, 0);
        XDestroyWindow (display, parent);
        XSync (display, False);
        parentGone = true;
        runIdle (idle, ui, std::chrono::milliseconds (1000));
    }
    else if (scene == "keys")
    {
        XSetInputFocus (display, focusWindow, RevertToParent, CurrentTime);
        XSync (display, False);
        runIdle (idle, ui, std::chrono::milliseconds (300));

        // The design rectangles at scale 1: the first preset arrow with room for its
        // ring, and SHAPE's readout.
        const Area arrow { 160, 6, 60, 44 }, readout { 188, 299, 182, 16 };
        const auto limeBefore = limePixels (display, teskWindow, arrow);
        sendKey (display, teskWindow, XK_Tab);
        runIdle (idle, ui, std::chrono::milliseconds (500));
        const auto limeAfter = limePixels (display, teskWindow, arrow);
        const auto shapeBefore = pixels (display, teskWindow, readout);
        // From the first arrow: the preset menu, the next arrow, ON, STEPS, RATE, SHAPE.
        for (int i = 0; i < 6; ++i)
        {
            sendKey (display, teskWindow, XK_Tab);
            runIdle (idle, ui, std::chrono::milliseconds (100));
        }
        sendKey (display, teskWindow, XK_Up);
        runIdle (idle, ui, std::chrono::milliseconds (500));
        const auto shapeChanged = pixels (display, teskWindow, readout) != shapeBefore;

        Window focus = 0;
        int revert = 0;
        XGetInputFocus (display, &focus, &revert);
        std::printf ("accent pixels around the first arrow: %d before Tab, %d after; SHAPE's readout %s after Up;"
                     " the keyboard %s the host's focus window\n",
                     limeBefore, limeAfter, shapeChanged ? "changed" : "unchanged", focus == focusWindow ? "on" : "not on");
        if (limeAfter < limeBefore + 30)
            return fail ("a Tab sent on by the host drew no focus ring", 10);
        if (! shapeChanged)
            return fail ("Tab to SHAPE and Up, sent on by the host, left its readout as it was", 11);
        if (focus != focusWindow)
            return fail ("the keyboard left the host's focus window", 12);

        // Gone, for the host's own error below.
        XDestroyWindow (display, focusWindow);
        XSync (display, False);
    }
    else
    {
        // The keyboard on the host's focus window as the pointer comes in: Tesk's
        // window notes it, to give the keyboard back there after a click.
        XSetInputFocus (display, focusWindow, RevertToParent, CurrentTime);
        XSync (display, False);
        XWarpPointer (display, None, teskWindow, 0, 0, 0, 0, 120, 40);
        XSync (display, False);
        runIdle (idle, ui, std::chrono::milliseconds (400));
        XWarpPointer (display, None, teskWindow, 0, 0, 0, 0, 125, 42);
        XSync (display, False);
        runIdle (idle, ui, std::chrono::milliseconds (400));

        // The focus window goes (a toolkit rebuilds its window), then a click in Tesk's.
        XDestroyWindow (display, focusWindow);
        XSync (display, False);
        sendClick (display, teskWindow, 125, 42);
        XSync (display, False);
        runIdle (idle, ui, std::chrono::milliseconds (400));
        XWarpPointer (display, None, teskWindow, 0, 0, 0, 0, 130, 44);
        XSync (display, False);
        runIdle (idle, ui, std::chrono::milliseconds (400));
    }

    window.close();
    // As in the teardown host: let the plug-in's own message thread deliver what
    // closing its window left it before the last instance goes.
    std::this_thread::sleep_for (std::chrono::milliseconds (250));
    lilv_instance_free (instance);

    // The host's own error, in a trap of its own: its handler must see it.
    XSync (display, False);
    hostTrapping = true;
    XWindowAttributes gone{};
    XGetWindowAttributes (display, parentGone ? parent : focusWindow, &gone);
    XSync (display, False);
    hostTrapping = false;
    const auto handlerNow = XSetErrorHandler (hostErrorHandler);
    if (hostTrapped == 0 || handlerNow != hostErrorHandler)
        return fail (hostTrapped == 0 ? "the host's own X error never reached its handler"
                                      : "the host's X error handler was replaced",
                     9);

    if (! parentGone)
        XDestroyWindow (display, parent);
    XCloseDisplay (display);
    lilv_node_free (uri);
    lilv_world_free (world);

    std::printf ("the host survived: %s\n", scene.c_str());
    return 0;
}
