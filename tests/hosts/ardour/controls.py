#!/usr/bin/env python3
"""Ardour's own controls of Tesk, in both formats, against Tesk's own values, in a
real Ardour 7, under the display scripts/with-display.sh gives:

    controls.py BUILD_DIR WORK_DIR

What Ardour shows is what it saves for each of the plug-in's controls: for the LV2
its control ports (the session's <Port symbol=... value=...>), for the VST3 each
parameter's <Controllable value=...>, normalised, which the parameters' ranges turn
into Tesk's own units. What Tesk holds is the state it saves itself at the same
moment. They must be equal for every parameter, in each format:

- right after insert (ardour7-lua);
- after Ardour's own preset menu loaded "Swing Snack" (ardour7-lua; the LV2 only:
  the VST3 keeps one unnamed program, so Ardour lists no presets for it);
- after the next preset was chosen with the arrow of Tesk's preset pill and MIX was
  dragged in Tesk's window (Ardour's GUI, transport stopped);
- after a Touch pass: with Output's lane in Touch, the transport rolling, OUT dragged
  down in Tesk's window and let go. The lane must hold the movement (Tesk's window
  touches the control while the mouse is down), and an export of the session
  reopened must play it back: every gate opening's level follows the lane.
"""
import math
import os
import re
import shutil
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
import hostcheck  # noqa: E402
from check import RATE, Ardour, saved_states  # noqa: E402
from window import ArdourGui, gui_ready, settle, wait_until  # noqa: E402

NEXT_PRESET = (376, 28)      # design coordinates: the preset pill's right arrow
MIX_KNOB = (194, 444)        # the knobs' centres
OUT_KNOB = (364, 444)
TICKS_PER_BEAT = 1920        # Ardour's beat time
BPM = 120

# Tesk's parameters in their order (README's table): ID, the name a host shows, and
# the range a VST3's normalised value spans: a choice's number of entries (index /
# (entries - 1)) or a float's (low, high). Each is linear.
PARAMETERS = [
    ("rate", "Rate", 6), ("shape", "Shape", (0.0, 1.0)), ("length", "Length", (0.0, 1.0)),
    ("swing", "Swing", (0.0, 1.0)), ("humanize", "Humanize", (0.0, 1.0)), ("pattern", "Pattern", 5),
    ("mix", "Mix", (0.0, 1.0)), ("gain", "Output", (-24.0, 12.0)), ("bypass", "Bypass", 2),
    ("anchor", "Anchor", 2), ("rateExtra", "Rate Extra", 6), ("custom", "Custom Pattern", 2),
]


def from_normalised(span, value):
    if isinstance(span, int):
        return value * (span - 1)
    return span[0] + value * (span[1] - span[0])


class Lv2:
    name, plugin, marker, has_presets = "LV2", "LV2:urn:velmora:tesk", 'unique-id="urn:velmora:tesk"', True

    @staticmethod
    def host_values(xml):
        """Ardour's own control of each of the plug-in's parameter ports, as it saved them."""
        ports = dict(re.findall(r'<Port symbol="(\w+)" value="([^"]*)"/>', xml))
        return {k: float(v) for k, v in ports.items() if k not in ("freeWheeling", "enabled")}

    @staticmethod
    def output_lane(xml):
        """Output's parameter number, and its lane's values in dB (the port's own unit)."""
        return re.search(r'<Controllable [^>]*parameter="(\d+)" symbol="gain"', xml).group(1), lambda v: v


class Vst3:
    name, plugin, marker, has_presets = "VST3", "VST3:Tesk", 'type="vst3"', False

    @staticmethod
    def host_values(xml):
        """Ardour's own control of each parameter, as it saved them (normalised), in Tesk's units."""
        saved = {n: float(v) for n, v in re.findall(r'<Controllable name="([^"]*)" [^>]*value="([^"]*)"', xml)}
        return {pid: from_normalised(span, saved[name]) for pid, name, span in PARAMETERS if name in saved}

    @staticmethod
    def output_lane(xml):
        """Output's parameter number, and its lane's (normalised) values turned into dB."""
        _, _, span = next(p for p in PARAMETERS if p[0] == "gain")
        return (re.search(r'<Controllable name="Output" [^>]*parameter="(\d+)"', xml).group(1),
                lambda v: from_normalised(span, v))


def processor_xml(fmt, session_file):
    with open(session_file) as f:
        text = f.read()
    at = text.index(fmt.marker)
    return text[at:text.index("</Processor>", at)]


def host_values(fmt, session_dir):
    return fmt.host_values(processor_xml(fmt, os.path.join(session_dir, "tesk.ardour")))


def lane(fmt, session_dir):
    """Output's automation lane: (state, [(sample, dB)])."""
    xml = processor_xml(fmt, os.path.join(session_dir, "tesk.ardour"))
    parameter, to_db = fmt.output_lane(xml)
    found = re.search(rf'<AutomationList automation-id="parameter-{parameter}"[^>]*state="(\w+)"'
                      rf'(?:/>|>\s*<events>([^<]*)</events>)', xml)
    events = []
    for when, value in re.findall(r"([ab]-?\d+)\s+(\S+)", found.group(2) or ""):
        if when[0] == "b":   # beat time, in ticks
            events.append((round(int(when[1:]) / TICKS_PER_BEAT * 60.0 / BPM * RATE), to_db(float(value))))
        else:                # audio time, in superclock units
            events.append((round(int(when[1:]) / 282240000 * RATE), to_db(float(value))))
    # Ardour closes a lane with a guard point at the end of time: not part of what was played.
    return found.group(1), [(n, v) for n, v in events if n < 3600 * RATE]


def compare(failures, fmt, what, session_dir, table):
    shown = host_values(fmt, session_dir)
    states = saved_states(session_dir)
    held = states[-1] if states else {}
    what = f"{fmt.name} {what}"
    table.append(f"{what:<39} Ardour {format_values(shown)}")
    table.append(f"{'':<39} Tesk   {format_values(held)}")
    apart = {k: (shown.get(k), v) for k, v in held.items() if shown.get(k) is None or abs(shown[k] - v) > 1e-4}
    failures.check(held and not apart, f"{what}: Ardour's controls differ from Tesk's values: {apart or 'no state'}")
    return shown, held


def format_values(values):
    # A VST3's normalised 0 dB (2/3 in single precision) comes back as 7e-07 dB: shown as 0.
    return " ".join(f"{k}={round(v, 5) + 0.0:g}" for k, v in sorted(values.items()))


def drag(env, x, y, pixels, steps, seconds):
    """A knob dragged with the mouse held down, `pixels` down over `steps` moves."""
    hostcheck.run(["xdotool", "mousemove", str(x), str(y)], env=env)
    time.sleep(0.3)
    hostcheck.run(["xdotool", "mousedown", "1"], env=env)
    for step in range(1, steps + 1):
        time.sleep(seconds / steps)
        hostcheck.run(["xdotool", "mousemove", str(x), str(y + round(pixels * step / steps))], env=env)
    time.sleep(0.3)
    hostcheck.run(["xdotool", "mouseup", "1"], env=env)


def save_and_quit(gui, session_dir):
    """Ctrl+S in the session's window, waited for, then Ardour ended."""
    session_file = os.path.join(session_dir, "tesk.ardour")
    before = os.path.getmtime(session_file)
    hostcheck.run(["xdotool", "windowactivate", "--sync", gui.main_window, "key", "ctrl+s"], env=gui.env)
    saved = wait_until(lambda: os.path.getmtime(session_file) > before, 30)
    settle(gui.gui.pid, timeout=20)
    gui.stop()
    return saved


def level_at(samples, start, length):
    return max(samples[start:start + length], default=0.0)


def check_format(ardour, fmt, work, failures, table):
    """One format through every step; prints the lane and its playback."""
    tag = f"[ardour controls] {fmt.name}:"
    session_name = "controls" if fmt is Lv2 else f"controls-{fmt.name}"
    session = os.path.join(work, "sessions", session_name)
    if fmt.has_presets:
        ardour.run(f"preset-{fmt.name}", plugin=fmt.plugin, steps="preset:Swing_Snack", save=1)
        compare(failures, fmt, "after Ardour's preset Swing Snack",
                os.path.join(work, "sessions", f"preset-{fmt.name}"), table)
    else:
        print(f"{tag} Ardour lists no presets for it (it keeps one unnamed program): no preset menu step", flush=True)
    ardour.run(session_name, plugin=fmt.plugin, automate="Output=Touch", save=1)
    _, inserted = compare(failures, fmt, "after insert", session, table)

    gui = ArdourGui(ardour, session_name, work, session_name)
    try:
        if gui.wait_for_session(failures) is None:
            return
        opened = gui.open_tesk_from_mixer(failures, range(224, 300, 6))
        if opened is None:
            return
        plugin_window, area = opened
        env = gui.env
        # The next preset from Tesk's own browser, then MIX down, the transport stopped.
        hostcheck.click_like_a_hand(env, *hostcheck.to_screen(area, NEXT_PRESET))
        time.sleep(1)
        drag(env, *hostcheck.to_screen(area, MIX_KNOB), pixels=60, steps=10, seconds=1.0)
        time.sleep(1)

        # The Touch pass: rolling from the session's start, OUT down for two seconds.
        hostcheck.run(["xdotool", "windowactivate", "--sync", gui.main_window, "key", "Home", "space"], env=env)
        time.sleep(1.5)
        hostcheck.run(["xdotool", "windowactivate", "--sync", plugin_window], env=env)
        drag(env, *hostcheck.to_screen(area, OUT_KNOB), pixels=90, steps=30, seconds=2.0)
        time.sleep(1.5)
        hostcheck.run(["xdotool", "windowactivate", "--sync", gui.main_window, "key", "space"], env=env)
        time.sleep(1.0)
        failures.check(gui.alive(), f"{fmt.name}: Ardour ended during the Touch pass")
        failures.check(save_and_quit(gui, session), f"{fmt.name}: Ardour did not save the session (Ctrl+S)")
    finally:
        gui.stop()

    shown, held = compare(failures, fmt, "after a preset, MIX, a Touch pass", session, table)
    failures.check(held.get("mix", 1.0) < 0.95,
                   f"{fmt.name}: MIX dragged in Tesk's window did not move (Tesk holds {held.get('mix')})")
    moved = [k for k in ("rate", "shape", "length", "swing", "humanize", "pattern") if held.get(k) != inserted.get(k)]
    failures.check(bool(moved), f"{fmt.name}: the next preset chosen in Tesk's window changed nothing")
    state, events = lane(fmt, session)
    values = [v for _, v in events]
    print(f"{tag} Output's lane ({state}): {len(events)} events, "
          + (f"{min(values):.2f} to {max(values):.2f} dB over samples {events[0][0]}..{events[-1][0]}" if events else "empty"))
    failures.check(len(events) >= 5 and min(values) < -6.0 and max(values) > -1.0,
                   f"{fmt.name}: the Touch pass recorded no movement of OUT in Output's lane")

    # Played back: the session reopened, exported from its start; each gate opening's
    # level (the input's 0.5 times the gain) against the lane at that sample.
    if len(events) >= 5:
        end = events[-1][0] + RATE
        _, files = ardour.run(session_name, expect_files=["played"], open="load", automate="Output=Play",
                              steps=f"export:played:0:{end}")
        _, left = hostcheck.channel(files["played"])
        step = round(60.0 * RATE / BPM / 2)

        def lane_at(n):
            if n <= events[0][0]:
                return events[0][1]
            for (a, va), (b, vb) in zip(events, events[1:]):
                if a <= n <= b:
                    return va + (vb - va) * (n - a) / max(1, b - a)
            return events[-1][1]

        # An opening's peak depends on the shape too (the preset chose one): levels are
        # taken relative to the openings played at 0 dB, before the lane moves (a VST3's
        # lane holds 0 dB as a normalised 2/3, which comes back a few 1e-7 dB off).
        # Letting go ends the Touch pass with a jump back to 0 dB, which Tesk's gain
        # smoother (10 ms) takes a few hundredths of a second to follow: an opening heard
        # while it does is not one level of the lane's, and is left out.
        jumps = [b for (_, va), (b, vb) in zip(events, events[1:]) if abs(vb - va) > 3.0]
        settling = round(0.05 * RATE)
        heard = [n for n in hostcheck.openings(left) if 0 < n and n + step <= len(left)]
        levels = [(lane_at(n + step // 4), level_at(left, n, step // 2)) for n in heard
                  if not any(n - settling <= j <= n + step // 2 for j in jumps)]
        unmoved = sorted(got for want, got in levels if abs(want) < 1e-3 and got > 0)
        reference = unmoved[len(unmoved) // 2] if unmoved else 0.5
        compared, worst, wanted = 0, 0.0, []
        for want, got in levels:
            if want < -40 or got <= 0:
                continue
            apart = abs(20 * math.log10(got / reference) - want)
            worst = max(worst, apart)
            wanted.append(want)
            compared += 1
        span = max(wanted) - min(wanted) if wanted else 0.0
        print(f"{tag} played back: {compared} openings compared with the lane (which moves {span:.1f} dB"
              f" over them, {len(unmoved)} at 0 dB the reference; {len(heard) - len(levels)} left out beside a jump"
              f" of the lane's), largest difference {worst:.2f} dB")
        failures.check(compared >= 8 and span > 6.0 and worst < 1.5 and len(unmoved) >= 3,
                       f"{fmt.name}: the export does not play the recorded lane back"
                       f" ({compared} openings, {len(unmoved)} at 0 dB, {worst:.2f} dB apart)")


def main():
    build = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else "build")
    work = os.path.abspath(sys.argv[2] if len(sys.argv) > 2 else "out/host-tests/ardour-controls")
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    failures = hostcheck.Failures()
    ardour = gui_ready(Ardour(build, work))
    table = []
    started = time.time()
    for fmt in (Lv2, Vst3):
        began = time.time()
        check_format(ardour, fmt, work, failures, table)
        print(f"[ardour controls] {fmt.name}: {time.time() - began:.0f} s", flush=True)
    print(f"[ardour controls] both formats: {time.time() - started:.0f} s")
    print("[ardour controls] Ardour's controls and Tesk's values:")
    for line in table:
        print("  " + line)
    return failures.finish("ardour controls")


if __name__ == "__main__":
    sys.exit(main())
