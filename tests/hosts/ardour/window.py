#!/usr/bin/env python3
"""Tesk's window in Ardour 7's own window, and the keyboard, under the display
scripts/with-display.sh gives:

    window.py BUILD_DIR WORK_DIR

A session made by ardour7-lua (a stereo track with the tests' time-logging LV2 and
Tesk's LV2) is opened in Ardour's GUI on a private JACK server (dummy driver).
Tesk's window is opened from the mixer strip. Space is Ardour's transport key: it
must start the transport (seen by the time-logging plug-in, to which Ardour sends
time:Position with time:speed 1 while rolling) with Tesk's window active, and
still after a click in Tesk's window.

Ardour's GUI only knows VST3 plug-ins after its own scan, which asks through a
dialog; the window check therefore uses the LV2.
"""
import os
import shutil
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
import hostcheck  # noqa: E402
from check import Ardour  # noqa: E402

HEADER = (120, 40)   # the header's lettering: nothing there takes a click
HERE = os.path.dirname(os.path.abspath(__file__))


def windows(env):
    r = hostcheck.run(["xdotool", "search", "--onlyvisible", "--name", "."], env=env)
    return {w: hostcheck.run(["xdotool", "getwindowname", w], env=env).stdout.strip() for w in r.stdout.split()}


def wait_for(env, predicate, timeout):
    end = time.time() + timeout
    while time.time() < end:
        found = predicate(windows(env))
        if found:
            return found
        time.sleep(0.5)
    return None


def rolling_positions(timelog):
    return sum(1 for _, f in hostcheck.read_timelog(timelog) if f.get("speed") == "Float:1")


def main():
    build = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else "build")
    work = os.path.abspath(sys.argv[2] if len(sys.argv) > 2 else "out/host-tests/ardour-window")
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    failures = hostcheck.Failures()

    ardour = Ardour(build, work)
    ardour.run("window", plugin="LV2:urn:velmora:tesk-test:timelog,LV2:urn:velmora:tesk", save=1)

    # Ardour's GUI: no first-run wizard, the engine on the test's JACK server.
    config = os.path.join(ardour.home, ".config", "ardour7")
    os.makedirs(config, exist_ok=True)
    open(os.path.join(config, ".a7"), "w").close()
    shutil.copy(os.path.join(HERE, "gui", "config"), os.path.join(config, "config"))
    env = dict(ardour.env, JACK_DEFAULT_SERVER=f"tesk-ardour-{os.getpid()}", JACK_NO_AUDIO_RESERVATION="1",
               DISPLAY=os.environ.get("DISPLAY", ""))
    env.pop("LD_LIBRARY_PATH", None)
    open(ardour.timelog, "w").close()

    jack = hostcheck.Jack(env)
    log = open(os.path.join(work, "ardour-gui.log"), "w")
    gui = subprocess.Popen(["ardour", os.path.join(work, "sessions", "window", "tesk.ardour")], env=env,
                           stdout=log, stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL, start_new_session=True)
    results = {}
    try:
        # Dialogs on the way in (the engine's device changed since the session was
        # made with the Dummy backend, the locked-memory warning): their default
        # button, until the session's window is there alone.
        main_window = None
        end = time.time() + 120
        while time.time() < end and main_window is None:
            time.sleep(2)
            shown = windows(env)
            sessions = [w for w, n in shown.items() if n == "tesk - Ardour"]
            others = [w for w, n in shown.items() if n != "tesk - Ardour"]
            if sessions and not others:
                main_window = sessions[0]
            elif others or not sessions:
                hostcheck.run(["xdotool", "key", "Return"], env=env)
        failures.check(main_window is not None, "Ardour's session window did not come up")
        if main_window is None:
            return failures.finish("ardour window")

        # The mixer (Alt+M), then a double-click on Tesk in the track's strip.
        time.sleep(3)
        hostcheck.run(["xdotool", "windowactivate", "--sync", main_window, "key", "alt+m"], env=env)
        time.sleep(3)
        strip = hostcheck.grab(env, (0, 0, 1280, 1024), os.path.join(work, "mixer.png"))
        plugin_window = None
        for y in range(242, 300, 6):   # the processor box's entries, below the time-logging plug-in
            hostcheck.run(["xdotool", "mousemove", "336", str(y), "click", "--repeat", "2", "--delay", "80", "1"],
                          env=env)
            plugin_window = wait_for(env, lambda shown: next((w for w, n in shown.items() if "Tesk (by" in n), None), 8)
            if plugin_window:
                break
        failures.check(plugin_window is not None, f"Tesk's window did not open from Ardour's mixer (see {strip})")
        if plugin_window is None:
            return failures.finish("ardour window")
        time.sleep(2)
        area = hostcheck.plugin_area(env, plugin_window)
        failures.check(area is not None, "no plug-in window of Tesk's shape inside Ardour's plug-in window")
        if area is None:
            return failures.finish("ardour window")
        hostcheck.grab(env, area, os.path.join(work, "tesk-in-ardour.png"))

        def space_rolls():
            before = rolling_positions(ardour.timelog)
            hostcheck.key(env, "space")
            time.sleep(1.5)
            rolled = rolling_positions(ardour.timelog) > before
            if rolled:
                hostcheck.run(["xdotool", "windowactivate", "--sync", main_window, "key", "space"], env=env)
                time.sleep(1)
            return rolled

        hostcheck.run(["xdotool", "windowactivate", "--sync", plugin_window], env=env)
        time.sleep(0.5)
        results["Space with Tesk's window active"] = space_rolls()
        hostcheck.run(["xdotool", "windowactivate", "--sync", plugin_window], env=env)
        time.sleep(0.5)
        hostcheck.click_like_a_hand(env, *hostcheck.to_screen(area, HEADER))
        time.sleep(0.7)
        results["Space after a click in Tesk's window"] = space_rolls()
    finally:
        os.killpg(gui.pid, 15)
        try:
            gui.wait(timeout=20)
        except subprocess.TimeoutExpired:
            os.killpg(gui.pid, 9)
            gui.wait()
        log.close()
        jack.stop()

    for what, rolled in results.items():
        print(f"[ardour window] {what}: {'the transport rolls' if rolled else 'nothing happens'}")
        failures.check(rolled, f"Ardour: {what}: Space does not start the transport")
    return failures.finish("ardour window")


if __name__ == "__main__":
    sys.exit(main())
