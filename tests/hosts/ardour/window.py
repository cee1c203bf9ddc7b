#!/usr/bin/env python3
"""Tesk's window in Ardour 7's own window, and the keyboard, under the display
scripts/with-display.sh gives:

    window.py BUILD_DIR WORK_DIR [CYCLES [FORMATS]]

For each format (FORMATS, default "LV2,VST3"), a session made by ardour7-lua (a
stereo track with the tests' time-logging LV2 and Tesk) is opened in Ardour's GUI
on Ardour's own None (Dummy) backend, the one the session was made with: no
outside server whose timing a slow or busy machine could upset, and no engine
dialog to answer. The GUI knows the VST3 from the scan cache made for ardour7-lua,
as the Lua session does. Tesk's window is opened from the mixer strip. Every step
waits for what Ardour does (a window shown, the process gone quiet, a position
logged), never a fixed time alone, so a slow machine takes longer but sees the
same run. Space is Ardour's transport key: in both formats it must start the
transport (seen by the time-logging plug-in, to which Ardour sends time:Position
with time:speed 1 while rolling) with Tesk's window active, and after each of 20
clicks in Tesk's window with the pointer left over it. With the keyboard button
of Ardour's plug-in window on (Ardour then sends its keys on to the plug-in's
window), Tab must reach Tesk (the focus ring appears) and Tab to SHAPE and Up must
change SHAPE's readout, with the X keyboard still on Ardour's window; with the
button off again Space must start the transport.

Then, in each format, CYCLES times (default 20): a click in Tesk's window, the
window closed through the window manager, Space (which must start the transport)
and the window opened again from the mixer. Closing and reopening a plug-in's
window is where a host destroys windows the plug-in may still be talking to the X
server about; Ardour must be alive after every cycle.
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


def cpu_seconds(pid):
    """The processor time a process has used so far, all its threads."""
    try:
        with open(f"/proc/{pid}/stat") as f:
            fields = f.read().rsplit(")", 1)[1].split()
        return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")
    except (OSError, IndexError, ValueError):
        return 0.0


def settle(pid, timeout=90, quiet=0.25):
    """Waits until a process has gone quiet: less than `quiet` of a processor over
    a whole second (Ardour idling with a plug-in window open uses a few per cent),
    so what it was building (a window, a mixer) is on the screen, however slow
    the machine."""
    end = time.time() + timeout
    before = cpu_seconds(pid)
    while time.time() < end:
        time.sleep(1.0)
        now = cpu_seconds(pid)
        if now - before < quiet:
            return True
        before = now
    return False


def wait_until(predicate, timeout, interval=0.25):
    end = time.time() + timeout
    while time.time() < end:
        if predicate():
            return True
        time.sleep(interval)
    return predicate()


def close_and_reopen(env, gui, main_window, plugin_window, opener, area, cycles, space_rolls, work, fmt):
    """Tesk's window closed through the window manager (as its close button does)
    and opened again from the mixer, `cycles` times, a click in it each time it
    is open and Space after each close: Ardour must live through all of it and
    its transport still answer. Returns (cycles done, seconds taken, failures)."""
    problems = []
    started = time.time()
    done = 0
    for cycle in range(1, cycles + 1):
        hostcheck.click_like_a_hand(env, *hostcheck.to_screen(area, HEADER))
        hostcheck.run(["wmctrl", "-i", "-c", plugin_window], env=env)
        closed = wait_until(lambda: plugin_window not in windows(env) or gui.poll() is not None, 15)
        if gui.poll() is not None or not closed:
            problems.append(f"cycle {cycle}: " + ("Ardour died as Tesk's window closed" if gui.poll() is not None
                                                  else "Tesk's window did not close"))
            break
        hostcheck.run(["xdotool", "windowactivate", "--sync", main_window], env=env)
        if not space_rolls():
            problems.append(f"cycle {cycle}: Space did not start the transport after Tesk's window closed"
                            + (" (Ardour died)" if gui.poll() is not None else ""))
            break
        plugin_window = opener()
        if plugin_window is None:
            problems.append(f"cycle {cycle}: Tesk's window did not open again"
                            + (" (Ardour died)" if gui.poll() is not None else ""))
            break
        if not wait_until(lambda: hostcheck.plugin_area(env, plugin_window) is not None or gui.poll() is not None, 30) \
                or gui.poll() is not None:
            problems.append(f"cycle {cycle}: no Tesk inside the reopened window"
                            + (" (Ardour died)" if gui.poll() is not None else ""))
            break
        area = hostcheck.plugin_area(env, plugin_window)
        done = cycle
    if problems:
        hostcheck.grab(env, (0, 0, 1280, 1024), os.path.join(work, f"cycles-{fmt}.png"))
    return done, time.time() - started, problems


def gui_ready(ardour):
    """Ardour's GUI set up in the tests' home: no first-run wizard, no locked-memory
    warning, the engine on the Dummy backend. It finds the VST3 in the scan cache
    made for ardour7-lua."""
    config = os.path.join(ardour.home, ".config", "ardour7")
    os.makedirs(config, exist_ok=True)
    open(os.path.join(config, ".a7"), "w").close()
    with open(os.path.join(config, "instant.xml"), "w") as f:
        f.write("<instant><no-memory-warning/></instant>\n")
    shutil.copy(os.path.join(HERE, "gui", "config"), os.path.join(config, "config"))
    return ardour


class ArdourGui:
    """Ardour's GUI on a session ardour7-lua saved (WORK/sessions/SESSION), and Tesk's
    window opened from the mixer strip. No dialog is expected on the way in (the
    engine's settings are the session's, the memory warning is off); one that
    still comes is named and answered with its default button."""

    def __init__(self, ardour, session, work, tag):
        self.env = dict(ardour.env, DISPLAY=os.environ.get("DISPLAY", ""))
        self.env.pop("LD_LIBRARY_PATH", None)
        self.work, self.tag = work, tag
        self.log = open(os.path.join(work, f"ardour-gui-{tag}.log"), "w")
        self.gui = subprocess.Popen(["ardour", os.path.join(work, "sessions", session, "tesk.ardour")], env=self.env,
                                    stdout=self.log, stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL,
                                    start_new_session=True)
        self.main_window = None
        self.opened_at = []

    def alive(self):
        return self.gui.poll() is None

    def wait_for_session(self, failures):
        """Until the session's window is there alone and Ardour has finished building it."""
        env, gui = self.env, self.gui
        answered = []
        end = time.time() + 180
        while time.time() < end and self.main_window is None:
            time.sleep(1)
            if gui.poll() is not None:
                break
            shown = windows(env)
            sessions = [w for w, n in shown.items() if n == "tesk - Ardour"]
            others = {w: n for w, n in shown.items() if n != "tesk - Ardour"}
            if sessions and not others:
                if settle(gui.pid) and not any(n != "tesk - Ardour" for n in windows(env).values()):
                    self.main_window = sessions[0]
            elif others and settle(gui.pid, timeout=20):
                # Only a window still there once Ardour has gone quiet is waiting
                # for an answer (the splash screen goes by itself).
                for w, n in others.items():
                    if w in windows(env):
                        shot = hostcheck.grab(env, (0, 0, 1280, 1024),
                                              os.path.join(self.work, f"dialog-{self.tag}-{len(answered)}.png"))
                        answered.append(f"{n!r} (see {shot})")
                        hostcheck.run(["xdotool", "windowactivate", "--sync", w, "key", "Return"], env=env)
        for name in answered:
            print(f"[ardour window] {self.tag}: answered a dialog on the way in: {name}", flush=True)
        failures.check(self.main_window is not None,
                       f"{self.tag}: Ardour's session window did not come up (Ardour"
                       f" {'exited' if gui.poll() is not None else 'runs'}; see {self.log.name})")
        return self.main_window

    def open_tesk(self, rows):
        """A double-click on Tesk in the track's strip, trying the rows given; the
        window of Tesk's that opened, or None."""
        env = self.env
        for y in rows:
            hostcheck.run(["xdotool", "mousemove", "336", str(y), "click", "--repeat", "2", "--delay", "80", "1"],
                          env=env)
            found = wait_for(env, lambda shown: next((w for w, n in shown.items() if "Tesk (by" in n), None), 8)
            if found:
                self.opened_at[:] = [y]
                return found
            if self.gui.poll() is not None:
                return None
            # A click that opened something else (a menu, Ardour's own editor of
            # another plug-in) is closed before the next try.
            for w, n in windows(env).items():
                if n != "tesk - Ardour":
                    hostcheck.run(["xdotool", "key", "Escape"], env=env)
                    break
        return None

    def open_tesk_from_mixer(self, failures, rows):
        """The mixer (Alt+M), then Tesk's window from the strip: (window, its area) or None."""
        env = self.env
        hostcheck.run(["xdotool", "windowactivate", "--sync", self.main_window, "key", "alt+m"], env=env)
        settle(self.gui.pid)
        strip = hostcheck.grab(env, (0, 0, 1280, 1024), os.path.join(self.work, f"mixer-{self.tag}.png"))
        plugin_window = self.open_tesk(rows)
        failures.check(plugin_window is not None,
                       f"{self.tag}: Tesk's window did not open from Ardour's mixer (see {strip})")
        if plugin_window is None:
            return None
        settle(self.gui.pid, timeout=20)   # Tesk's window animates: it may never go fully quiet
        wait_until(lambda: hostcheck.plugin_area(env, plugin_window) is not None, 30)
        area = hostcheck.plugin_area(env, plugin_window)
        failures.check(area is not None, f"{self.tag}: no plug-in window of Tesk's shape inside Ardour's plug-in window")
        if area is None:
            return None
        hostcheck.grab(env, area, os.path.join(self.work, f"tesk-in-ardour-{self.tag}.png"))
        return plugin_window, area

    def stop(self):
        if self.gui.poll() is None:
            os.killpg(self.gui.pid, 15)
        try:
            self.gui.wait(timeout=20)
        except subprocess.TimeoutExpired:
            os.killpg(self.gui.pid, 9)
            self.gui.wait()
        self.log.close()


SPACE_TRIES = 20   # clicks in Tesk's open window, each followed by Space, per format


def space_after_clicks(env, plugin_window, area, space_rolls, tries, fmt, work, results):
    """The host's shortcuts with Tesk's window open: Space with Tesk's window
    active, then `tries` times a click in Tesk's window (which hands the X
    keyboard back to the window that had it) followed by Space, with the pointer
    still over Tesk. Each must start the transport. Where the keyboard was after
    each failed click is printed (the window that had it, or one of Tesk's)."""
    hostcheck.run(["xdotool", "windowactivate", "--sync", plugin_window], env=env)
    time.sleep(0.5)
    results[f"{fmt}: Space with Tesk's window active"] = space_rolls()
    rolled = 0
    for attempt in range(1, tries + 1):
        hostcheck.run(["xdotool", "windowactivate", "--sync", plugin_window], env=env)
        time.sleep(0.5)
        hostcheck.click_like_a_hand(env, *hostcheck.to_screen(area, HEADER))
        time.sleep(0.7)
        focus = hostcheck.run(["xdotool", "getwindowfocus", "-f"], env=env).stdout.strip()
        if space_rolls():
            rolled += 1
        else:
            print(f"[ardour window] {fmt}: click {attempt}: Space did nothing; the X keyboard was on {focus}"
                  f" (Tesk's window is {plugin_window})", flush=True)
            hostcheck.grab(env, (0, 0, 1280, 1024), os.path.join(work, f"space-{fmt}-{attempt}.png"))
    print(f"[ardour window] {fmt}: Space started the transport after {rolled} of {tries} clicks in Tesk's window",
          flush=True)
    results[f"{fmt}: Space after each of {tries} clicks in Tesk's window"] = rolled == tries


# Design rectangles the keyboard check watches; nothing else draws in them.
PILL_RING = (160, 6, 238, 44)          # the preset pill with room for the ring around its first button
SHAPE_READOUT = (188, 299, 182, 16)    # SHAPE's value under its knob (the panel sits at 14, 58)
TABS_TO_SHAPE = 7                       # previous preset, preset menu, next preset, ON, STEPS, RATE, SHAPE
# Measured: the ring around the first arrow changes about 200 pixels of PILL_RING,
# one digit of the readout about 30; with nothing drawn, at most 24 and 0 differ.
RING_PIXELS = 100
DIGIT_PIXELS = 10


def keyboard_button(area):
    """Ardour 7's plug-in window toolbar, above Tesk: its last button, at the right
    end, is the keyboard toggle that has Ardour send its keys on to the plug-in."""
    return area[0] + area[2] - 23, area[1] - 19


def changes(env, area, rect, before, work, name, least, timeout=10):
    """Waits until more than `least` pixels of a design rectangle of Tesk's
    window differ from the picture `before`; returns how many differ then."""
    after = os.path.join(work, name)
    found = [0]

    def differs():
        hostcheck.grab(env, hostcheck.scaled(area, rect), after)
        found[0] = max(hostcheck.differing_pixels(env, before, after), 0)
        return found[0] > least
    wait_until(differs, timeout, interval=0.5)
    return found[0]


def keys_with_keyboard_button(env, gui, plugin_window, area, space_rolls, fmt, work, results):
    """Ardour's keyboard button on: Ardour keeps the X keyboard on its own window
    and sends the keys on to the plug-in's. Tab must reach Tesk (the focus ring
    appears around the first control, the previous-preset arrow), five more reach
    SHAPE and Up must raise it (its readout changes); the X keyboard must still be
    where Ardour had it. With the button off again Space must start the transport."""
    hostcheck.run(["xdotool", "windowactivate", "--sync", plugin_window], env=env)
    time.sleep(0.5)
    hostcheck.click_like_a_hand(env, *keyboard_button(area))
    settle(gui.pid, timeout=10)
    focus = hostcheck.run(["xdotool", "getwindowfocus", "-f"], env=env).stdout.strip()
    hostcheck.run(["xdotool", "mousemove", *map(str, hostcheck.to_screen(area, (300, 150)))], env=env)
    time.sleep(0.3)

    pill = hostcheck.grab(env, hostcheck.scaled(area, PILL_RING), os.path.join(work, f"keys-{fmt}-pill-before.png"))
    hostcheck.key(env, "Tab")
    ring = changes(env, area, PILL_RING, pill, work, f"keys-{fmt}-pill-after-tab.png", RING_PIXELS)
    hostcheck.key(env, *["Tab"] * (TABS_TO_SHAPE - 1))
    time.sleep(0.5)
    readout = hostcheck.grab(env, hostcheck.scaled(area, SHAPE_READOUT), os.path.join(work, f"keys-{fmt}-shape-before.png"))
    hostcheck.key(env, "Up")
    raised = changes(env, area, SHAPE_READOUT, readout, work, f"keys-{fmt}-shape-after-up.png", DIGIT_PIXELS)
    hostcheck.grab(env, area, os.path.join(work, f"keys-{fmt}.png"))
    focus_after = hostcheck.run(["xdotool", "getwindowfocus", "-f"], env=env).stdout.strip()
    print(f"[ardour window] {fmt}: keyboard button on: Tab changed {ring} pixels around the preset pill,"
          f" Up on SHAPE {raised} pixels of its readout; the X keyboard on {focus} before, {focus_after} after",
          flush=True)
    results[f"{fmt}: keyboard button on: Tab reaches Tesk (the focus ring)"] = ring > RING_PIXELS
    results[f"{fmt}: keyboard button on: Up reaches SHAPE (its readout)"] = raised > DIGIT_PIXELS
    results[f"{fmt}: keyboard button on: the X keyboard stays on Ardour's window"] = focus_after == focus

    hostcheck.click_like_a_hand(env, *keyboard_button(area))
    settle(gui.pid, timeout=10)
    hostcheck.run(["xdotool", "mousemove", *map(str, hostcheck.to_screen(area, (300, 150)))], env=env)
    results[f"{fmt}: keyboard button off again: Space"] = space_rolls()


def check_format(ardour, fmt, plugin, cycles, failures, work, results):
    """Ardour's GUI on a session with the time-logging LV2 and Tesk in the given
    format: Tesk's window from the mixer strip, the Space checks, then the
    close-and-reopen cycles."""
    session = f"window-{fmt}"
    ardour.run(session, plugin="LV2:urn:velmora:tesk-test:timelog," + plugin, save=1)
    open(ardour.timelog, "w").close()

    ardour_gui = ArdourGui(ardour, session, work, fmt)
    env, gui = ardour_gui.env, ardour_gui.gui
    try:
        main_window = ardour_gui.wait_for_session(failures)
        if main_window is None:
            return
        # The processor box's entries, below the time-logging plug-in.
        opened = ardour_gui.open_tesk_from_mixer(failures, range(242, 300, 6))
        if opened is None:
            return
        plugin_window, area = opened

        def stopped():
            events = hostcheck.read_timelog(ardour.timelog)
            return not events or events[-1][1].get("speed") != "Float:1"

        def space_rolls():
            before = rolling_positions(ardour.timelog)
            hostcheck.key(env, "space")
            # Ardour sends a position with speed 1 within a cycle of rolling; a
            # busy machine may take a few seconds to get there.
            rolled = wait_until(lambda: rolling_positions(ardour.timelog) > before, 10)
            if rolled:
                hostcheck.run(["xdotool", "windowactivate", "--sync", main_window, "key", "space"], env=env)
                wait_until(stopped, 10)
            return rolled

        space_after_clicks(env, plugin_window, area, space_rolls, SPACE_TRIES, fmt, work, results)
        keys_with_keyboard_button(env, gui, plugin_window, area, space_rolls, fmt, work, results)

        done, seconds, problems = close_and_reopen(env, gui, main_window, plugin_window,
                                                   lambda: ardour_gui.open_tesk(ardour_gui.opened_at),
                                                   area, cycles, space_rolls, work, fmt)
        alive = gui.poll() is None
        print(f"[ardour window] {fmt}: {done} of {cycles} close/reopen cycles in {seconds:.0f} s"
              f" ({seconds / max(done, 1):.1f} s a cycle), Space rolled after each close;"
              f" Ardour {'still running' if alive else f'exited with {gui.returncode}'}", flush=True)
        for problem in problems:
            failures.check(False, f"{fmt}: {problem} (see {ardour_gui.log.name})")
        failures.check(alive, f"{fmt}: Ardour did not survive Tesk's window closing and reopening (exit {gui.returncode})")
    finally:
        ardour_gui.stop()


def main():
    build = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else "build")
    work = os.path.abspath(sys.argv[2] if len(sys.argv) > 2 else "out/host-tests/ardour-window")
    cycles = int(sys.argv[3]) if len(sys.argv) > 3 else 20
    formats = sys.argv[4].split(",") if len(sys.argv) > 4 else ["LV2", "VST3"]
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    failures = hostcheck.Failures()

    ardour = gui_ready(Ardour(build, work))

    results = {}
    for fmt, plugin in (("LV2", "LV2:urn:velmora:tesk"), ("VST3", "VST3:Tesk")):
        if fmt in formats:
            check_format(ardour, fmt, plugin, cycles, failures, work, results)

    for what, ok in results.items():
        print(f"[ardour window] {what}: {'yes' if ok else 'no'}")
        failures.check(ok, f"Ardour: {what}: no")
    return failures.finish("ardour window")


if __name__ == "__main__":
    sys.exit(main())
