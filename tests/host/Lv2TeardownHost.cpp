// An LV2 host, on lilv and Xlib alone, that deletes one plug-in instance from a
// worker thread while its UI thread waits for that worker, with another instance's
// window open.
//
// While any window of a JUCE-built LV2 is open, JUCE's wrapper makes the host's UI
// thread the plug-in's message thread and services it only from the UI's idle
// callback. An instance whose destruction waits for the message thread then waits
// for the UI thread; if the UI thread is waiting for the deleting thread (hosts join
// their workers), neither ever moves. This host waits a bounded time instead of for
// ever, then reports what it saw:
//
//   tesk-lv2-teardown-host PLUGIN-URI
//
// exit 0: the instance was deleted while the UI thread waited;
// exit 1: the deletion needed the UI thread (it finished only once idle ran again);
// exit 2 and up: the host could not set the scene up (message on stderr).

#include <lv2host/HostFeatures.h>
#include "Lv2PluginWindow.h"

#include <lilv/lilv.h>
#include <lv2/atom/atom.h>
#include <lv2/buf-size/buf-size.h>
#include <lv2/instance-access/instance-access.h>
#include <lv2/options/options.h>
#include <lv2/parameters/parameters.h>
#include <lv2/ui/ui.h>
#include <lv2/urid/urid.h>

#include <X11/Xlib.h>
#include <dlfcn.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace
{
    int fail (const std::string& message, int code)
    {
        std::fprintf (stderr, "tesk-lv2-teardown-host: %s\n", message.c_str());
        return code;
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
} // namespace

int main (int argc, char** argv)
{
    if (argc != 2)
        return fail ("usage: tesk-lv2-teardown-host PLUGIN-URI", 2);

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

    auto* withWindow = lilv_plugin_instantiate (plugin, sampleRate, features);
    auto* deleted = lilv_plugin_instantiate (plugin, sampleRate, features);
    if (withWindow == nullptr || deleted == nullptr)
        return fail ("could not instantiate the plug-in twice", 4);

    // The window: the UI's descriptor from the plug-in's binary, embedded in a window of ours.
    auto* display = XOpenDisplay (nullptr);
    if (display == nullptr)
        return fail ("no X display", 5);
    const auto parent = XCreateSimpleWindow (display, DefaultRootWindow (display), 0, 0, 600, 600, 0, 0, 0);
    XMapWindow (display, parent);
    XFlush (display);

    tesk::testhost::Lv2PluginWindow window (plugin, withWindow, features, parent, argv[1]);
    if (window.descriptor == nullptr)
        return fail ("the plug-in's binary has no UI descriptor", 6);
    if (window.ui == nullptr || window.idle == nullptr)
        return fail ("could not open the plug-in's window", 7);
    auto* const ui = window.ui;
    const auto* const idle = window.idle;

    runIdle (idle, ui, std::chrono::milliseconds (300));

    // The worker deletes the second instance; the UI thread waits for it, servicing nothing.
    std::mutex lock;
    std::condition_variable finished;
    bool done = false;
    std::thread worker ([&]
                        {
        lilv_instance_free (deleted);
        const std::lock_guard<std::mutex> held (lock);
        done = true;
        finished.notify_all(); });

    bool deletedWhileWaiting = false;
    {
        std::unique_lock<std::mutex> held (lock);
        deletedWhileWaiting = finished.wait_for (held, std::chrono::seconds (5), [&]
                                                 { return done; });
    }

    if (! deletedWhileWaiting)
    {
        // What a real host would never get to do: run idle so the worker can finish.
        std::fprintf (stderr, "tesk-lv2-teardown-host: deleting an instance waited for the UI thread, which was waiting for it\n");
        for (;;)
        {
            runIdle (idle, ui, std::chrono::milliseconds (50));
            const std::lock_guard<std::mutex> held (lock);
            if (done)
                break;
        }
    }
    worker.join();

    runIdle (idle, ui, std::chrono::milliseconds (100));
    window.close();
    // Closing the window leaves the plug-in's own message thread (restarted by the
    // UI's cleanup) a fake mouse move to deliver. Freeing the last instance at once
    // can shut JUCE down with it still queued: harmless in a release build (the
    // message is dropped), but a framework assertion in the sanitizer builds, and
    // not what this host is here to test: it lets that thread deliver it first.
    std::this_thread::sleep_for (std::chrono::milliseconds (250));
    lilv_instance_free (withWindow);
    XDestroyWindow (display, parent);
    XCloseDisplay (display);
    lilv_node_free (uri);
    lilv_world_free (world);

    std::printf ("%s\n", deletedWhileWaiting ? "deleted while the UI thread waited" : "deleted only after the UI thread ran idle");
    return deletedWhileWaiting ? 0 : 1;
}
