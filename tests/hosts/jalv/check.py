#!/usr/bin/env python3
"""Tesk's LV2 in a real jalv (jalv.gtk3 1.6.6 on JACK's dummy driver), under the
display scripts/with-display.sh gives:

    check.py BUILD_DIR WORK_DIR

- jalv's own preset list (console jalv's "presets" command) names the eleven
  factory presets;
- the patch:Get jalv sends when it starts is answered with a patch:Set for each
  of the parameters;
- Tesk's window opens inside jalv's window;
- a control set from jalv reaches the window (the MIX knob drawn differently);
- a knob dragged in the window reaches jalv (jalv's dump of UI => plug-in messages),
  and jalv's own controls (the plug-in's control ports, as jalv saves them with
  "Save State") equal Tesk's values (the state Tesk saves beside them), at the
  start and after the drag;
- a state with the step view open and a CUSTOM pattern (jalv's --preset) opens the
  window with the step view in the mascot's place (step-view.png);
- the keyboard: jalv's own shortcut (Ctrl+S, "Save State") works before and after
  a click in Tesk's window, and what Tab and the other keys do there is measured;
- the gate: a tests-only LV2 in a second jalv feeds Tesk a steady 0.5 and marks
  on a second channel when the transport rolls; jack_rec records both, so the
  openings can be placed against the transport at 120 and 97 BPM (JACK's
  transport with jack_transport as its timebase master). The same plug-in logs
  every time:Position jalv sends.
"""
import os
import re
import shutil
import signal
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
import hostcheck  # noqa: E402
import teskstate  # noqa: E402

URI = "urn:velmora:tesk"
RATE = 48000
FACTORY = ["Init", "Nibble", "Machine Gun", "Gentle Hiccup", "Gallop", "Chomp", "Triplet Bite", "Swing Snack",
           "Three Three Two", "Offbeat Munch", "Feral"]
MIX_AREA = (140, 404, 110, 80)   # MIX's name, knob and readout, design coordinates (x, y, w, h)
MIX_KNOB = (194, 444)
HEADER = (120, 40)           # the header's lettering: nothing there takes a click
STEP_AREA = (28, 90, 502, 152)   # the mascot's place, where the step view opens (design coordinates)
STEP_VIEW_PRESET = "urn:velmora:tesk-test:preset:step-view"
PARAMETERS = ["rate", "shape", "length", "swing", "humanize", "pattern", "mix", "gain", "bypass", "anchor", "rateExtra", "custom"]


class Jalv:
    def __init__(self, env, uri, name, log, extra=()):
        self.log = log
        self.out = open(log, "w")
        # jalv writes its dump with stdio: unbuffered, so it can be read while it runs.
        self.proc = subprocess.Popen(["stdbuf", "-o0", "jalv.gtk3", "--jack-name", name, "-x", *extra, uri], env=env,
                                     stdout=self.out, stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL)
        self.env = env
        self.name = name

    def window(self, title, timeout=30):
        end = time.time() + timeout
        while time.time() < end:
            r = hostcheck.run(["xdotool", "search", "--onlyvisible", "--pid", str(self.proc.pid), "--name", title],
                    env=self.env)
            ids = r.stdout.split()
            if ids:
                return ids[0]
            time.sleep(0.2)
        return None

    def windows(self):
        r = hostcheck.run(["xdotool", "search", "--onlyvisible", "--pid", str(self.proc.pid)], env=self.env)
        return {w: hostcheck.run(["xdotool", "getwindowname", w], env=self.env).stdout.strip() for w in r.stdout.split()}

    def output(self):
        self.out.flush()
        with open(self.log, errors="replace") as f:
            return f.read()

    def stop(self):
        if self.proc.poll() is None:
            self.proc.send_signal(signal.SIGINT)
            try:
                self.proc.wait(timeout=10)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
        self.out.close()


def parameter_sets(output, parameter):
    """How many patch:Set messages for a parameter jalv's --dump shows. Tesk's
    window changes its plug-in directly (it runs in the same process), and the
    plug-in tells the host with a patch:Set ("Plugin => UI" in jalv's dump)."""
    blocks = output.split("## ")[1:]
    return sum(1 for block in blocks if "a patch:Set" in block and f"<{URI}:{parameter}>" in block)


def answered_get(output):
    """The parameters the plug-in sent a patch:Set for ("Plugin => UI") after jalv's
    first patch:Get ("UI => Plugin"), as {parameter: value text}; None when jalv
    sent no patch:Get."""
    blocks = output.split("## ")[1:]
    asked = next((n for n, b in enumerate(blocks) if b.startswith("UI => Plugin") and "a patch:Get" in b), None)
    if asked is None:
        return None
    answered = {}
    for block in blocks[asked + 1:]:
        if block.startswith("Plugin => UI") and "a patch:Set" in block:
            found = re.search(rf"patch:property <{re.escape(URI)}:(\w+)>\s*;\s*patch:value \"([^\"]*)\"", block)
            if found:
                answered.setdefault(found.group(1), found.group(2))
    return answered


def check_presets(env, failures):
    """Console jalv's own preset list; returns jalv's names for Tesk's controls."""
    r = subprocess.run(["jalv", "-n", "presets", URI], env=env, input="controls\npresets\n", text=True,
                       stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=60)
    symbols = re.findall(r"^(?:> )*(\w+) = ", r.stdout, re.MULTILINE)
    labels = re.findall(r"\(([^()]*)\)\s*$", r.stdout, re.MULTILINE)
    names = [line.strip() for line in r.stdout.splitlines()]
    listed = [n for n in FACTORY if any(n == label for label in labels) or any(line.endswith(n) for line in names)]
    print(f"[jalv] presets jalv lists: {len(listed)} of the eleven factory presets: {', '.join(listed)}")
    failures.check(len(listed) == len(FACTORY),
                   f"jalv lists {len(listed)} of Tesk's eleven factory presets (missing: "
                   f"{', '.join(n for n in FACTORY if n not in listed)})")
    return symbols


def check_window(env, work, failures, symbols):
    """The window inside jalv, both directions of control, and the keyboard."""
    results = {}
    plain = Jalv(env, URI, "tesk", os.path.join(work, "jalv-plain.log"), ["--dump"])
    try:
        top = plain.window("Tesk")
        failures.check(top is not None, "jalv shows no window for Tesk")
        if top is None:
            return results
        time.sleep(2)
        answered = answered_get(plain.output())
        print(f"[jalv] jalv's patch:Get at start: {'not sent' if answered is None else 'answered with ' + ', '.join(f'{k} {v}' for k, v in answered.items())}")
        failures.check(answered is not None, "jalv sent no patch:Get at start")
        missing = [p for p in PARAMETERS if p not in (answered or {})]
        failures.check(not missing, f"jalv's patch:Get at start got no patch:Set for: {', '.join(missing)}")
        area = hostcheck.plugin_area(env, top)
        failures.check(area is not None, "no plug-in window of Tesk's shape inside jalv's window")
        if area is None:
            return results
        shot = hostcheck.grab(env, area, os.path.join(work, "window.png"))
        colours = hostcheck.distinct_colours(env, shot)
        print(f"[jalv] Tesk's window inside jalv at {area}, {colours} colours")
        failures.check(colours > 50, f"Tesk's window inside jalv looks empty ({colours} colours)")

        mix = hostcheck.scaled(area, MIX_AREA)
        before = hostcheck.grab(env, mix, os.path.join(work, "mix-default.png"))
        time.sleep(1)
        again = hostcheck.grab(env, mix, os.path.join(work, "mix-default-again.png"))
        steady = hostcheck.differing_pixels(env, before, again)
        failures.check(steady == 0, f"the MIX area changes by itself ({steady} pixels): it cannot show a change")

        compare_controls(env, plain, top, os.path.join(work, "saved-at-start"), failures, "at the start",
                         lambda held: held.get("mix") == 1.0)

        # The keyboard, measured as a user meets it: jalv's window active, then a
        # click in Tesk's window.
        results.update(keyboard(env, plain, top, area, work))

        # A knob dragged in the window reaches jalv.
        sent_before = parameter_sets(plain.output(), "mix")
        x, y = hostcheck.to_screen(area, MIX_KNOB)
        hostcheck.run(["xdotool", "mousemove", str(x), str(y), "mousedown", "1"], env=env)
        for step in range(1, 9):
            hostcheck.run(["xdotool", "mousemove", str(x), str(y + 6 * step)], env=env)
            time.sleep(0.05)
        hostcheck.run(["xdotool", "mouseup", "1"], env=env)
        time.sleep(1)
        sent = parameter_sets(plain.output(), "mix") - sent_before
        print(f"[jalv] MIX dragged in the window: {sent} patch:Set messages for mix from the window to the plug-in")
        failures.check(sent > 0, "a knob dragged in Tesk's window does not reach jalv")
        compare_controls(env, plain, top, os.path.join(work, "saved-after-drag"), failures, "after MIX was dragged",
                         lambda held: held.get("mix", 1.0) < 0.95)
    finally:
        plain.stop()

    # A control set from jalv reaches the window: MIX at 0.25 instead of 1.
    symbol = next((s for s in symbols if s.endswith("mix")), "mix")
    changed = Jalv(env, URI, "tesk", os.path.join(work, "jalv-control.log"), ["-c", f"{symbol}=0.25"])
    try:
        top = changed.window("Tesk")
        time.sleep(2)
        area2 = hostcheck.plugin_area(env, top) if top else None
        if area2 is not None:
            after = hostcheck.grab(env, hostcheck.scaled(area2, MIX_AREA), os.path.join(work, "mix-from-jalv.png"))
            moved = hostcheck.differing_pixels(env, before, after)
            print(f"[jalv] MIX set to 0.25 from jalv (-c {symbol}=0.25): {moved} pixels of the MIX area differ")
            failures.check(moved > 20, "a control set from jalv does not show in Tesk's window")
        else:
            failures.check(False, "jalv with a control set shows no Tesk window")
    finally:
        changed.stop()
    return results


def compare_controls(env, jalv, top, folder, failures, when, moved):
    """jalv's "Save State" (Ctrl+S, the folder's path typed into its dialog): the
    control ports' values jalv saves against the parameters in Tesk's own state."""
    hostcheck.run(["xdotool", "windowactivate", "--sync", top], env=env)
    time.sleep(0.5)
    hostcheck.key(env, "ctrl+s")
    dialog = None
    end = time.time() + 10
    while dialog is None and time.time() < end:
        dialog = next((w for w, n in jalv.windows().items() if n == "Save State"), None)
        time.sleep(0.25)
    if dialog is not None:
        hostcheck.run(["xdotool", "windowactivate", "--sync", dialog], env=env)
        hostcheck.run(["xdotool", "type", "--delay", "20", folder], env=env)
        time.sleep(0.5)
        hostcheck.run(["xdotool", "key", "Return"], env=env)
    state = os.path.join(folder, "state.ttl")
    end = time.time() + 10
    while not os.path.exists(state) and time.time() < end:
        time.sleep(0.25)
    if not failures.check(os.path.exists(state), f"{when}: jalv saved no state into {folder}"):
        return
    time.sleep(0.5)
    with open(state) as f:
        turtle = f.read()
    shown = hostcheck.port_values(turtle)
    states = hostcheck.juce_states(turtle)
    held = states[-1] if states else {}
    print(f"[jalv] {when}: jalv's controls " + " ".join(f"{k}={shown.get(k)}" for k in PARAMETERS))
    print(f"[jalv] {when}: Tesk's values   " + " ".join(f"{k}={held.get(k)}" for k in PARAMETERS))
    apart = {k: (shown.get(k), v) for k, v in held.items() if shown.get(k) is None or abs(shown[k] - v) > 1e-4}
    failures.check(held and not apart, f"{when}: jalv's controls differ from Tesk's values: {apart or 'no state'}")
    failures.check(moved(held), f"{when}: Tesk holds {held}")


def check_step_view(env, build, work, failures):
    """Tesk's window in jalv from a state with the step view open and a CUSTOM pattern
    of 24 steps with levels (a preset of the tests' own, jalv's --preset): the step view
    must stand where the mascot stood in the plain window (window.png). The picture,
    step-view.png, is there to be looked at."""
    levels = [1, 0, .4, 1, 0, .25, 1, 0, 1, .6, 0, .35, 1, 0, .8, 0, 1, 0, .4, 1, 1, 0, .6, .3]
    state = teskstate.state_with_steps(teskstate.bundled_preset_xml(build, "Init"), levels, [x > 0 for x in levels],
                                       root={"stepViewOpen": "1"})
    presets = teskstate.write_lv2_preset(os.path.join(work, "presets"), STEP_VIEW_PRESET, "Step View Check", state)
    env = dict(env, LV2_PATH=env["LV2_PATH"] + os.pathsep + presets)
    jalv = Jalv(env, URI, "tesk", os.path.join(work, "jalv-steps.log"), ["--preset", STEP_VIEW_PRESET])
    try:
        top = jalv.window("Tesk")
        area = hostcheck.plugin_area(env, top) if top else None
        failures.check(area is not None, "jalv with the step-view state shows no Tesk window")
        if area is None:
            return
        time.sleep(2)
        shot = hostcheck.grab(env, area, os.path.join(work, "step-view.png"))
        steps = hostcheck.grab(env, hostcheck.scaled(area, STEP_AREA), os.path.join(work, "step-view-area.png"))
        # The same place in the plain window, cut from its picture.
        plain = os.path.join(work, "mascot-area.png")
        x, y, w, h = hostcheck.scaled((0, 0, area[2], area[3]), STEP_AREA)
        hostcheck.run(["convert", os.path.join(work, "window.png"), "-crop", f"{w}x{h}+{x}+{y}", "+repage", plain],
                      env=env)
        moved = hostcheck.differing_pixels(env, plain, steps)
        print(f"[jalv] the step view from a state (CUSTOM, 24 steps) in {shot}: {moved} of {w * h} pixels of the"
              f" mascot's place differ from the plain window")
        failures.check(moved > w * h // 3, f"jalv's Tesk window from a state with the step view open shows the"
                                           f" mascot's place almost unchanged ({moved} of {w * h} pixels differ)")
    finally:
        jalv.stop()


def keyboard(env, jalv, top, area, work):
    """Jalv's Ctrl+S ("Save State" dialog) before and after a click in Tesk's
    window, and whether Shift-Tab, Shift-Tab, Down reach Tesk in each case (a
    parameter moves)."""
    found = {}

    def save_dialog():
        end = time.time() + 5
        while time.time() < end:
            if any(name == "Save State" for name in jalv.windows().values()):
                return True
            time.sleep(0.25)
        return False

    def close_dialogs():
        for w, name in jalv.windows().items():
            if name == "Save State":
                hostcheck.run(["xdotool", "windowactivate", "--sync", w, "key", "Escape"], env=env)
                time.sleep(0.5)

    def keys_reach_tesk():
        # Any parameter that moves: from the window the keys lower OUT; after a click
        # they go on from the control the focus was left on (PATTERN, say).
        def sets():
            return sum(parameter_sets(jalv.output(), p) for p in PARAMETERS)
        before = sets()
        hostcheck.key(env, "shift+Tab", "shift+Tab", "Down")
        time.sleep(2)
        return sets() > before

    hostcheck.run(["xdotool", "windowactivate", "--sync", top], env=env)
    time.sleep(1.5)
    found["keys before click"] = keys_reach_tesk()
    hostcheck.key(env, "ctrl+s")
    time.sleep(1)
    found["host shortcut before click"] = save_dialog()
    close_dialogs()

    hostcheck.run(["xdotool", "windowactivate", "--sync", top], env=env)
    time.sleep(1.5)
    hostcheck.click_like_a_hand(env, *hostcheck.to_screen(area, HEADER))
    time.sleep(0.7)
    found["keys after click"] = keys_reach_tesk()
    hostcheck.key(env, "ctrl+s")
    time.sleep(1)
    found["host shortcut after click"] = save_dialog()
    close_dialogs()
    for k, v in found.items():
        print(f"[jalv] keyboard: {k}: {'yes' if v else 'no'}")
    return found


def record_gate(env, work, bpm, start):
    """Tesk in console jalv fed a steady 0.5 by the time-logging LV2 in a second jalv,
    JACK's transport rolled from start at bpm (jack_transport as timebase master),
    both recorded by jack_rec: Tesk's left output and the source's marker of when
    the transport rolls. Returns the openings after the roll, counted from its
    first sample."""
    lv2 = os.path.join(work, f"gate-{bpm}")
    os.makedirs(lv2, exist_ok=True)
    wav = os.path.join(lv2, "recorded.wav")
    source_env = dict(env, TESK_TIMELOG_SOURCE="1", TESK_TIMELOG=os.path.join(work, f"timelog-{bpm}.txt"))
    holders = []
    for name, uri, e in (("src", "urn:velmora:tesk-test:timelog", source_env), ("tesk", URI, env)):
        holders.append(subprocess.Popen(["jalv", "-n", name, "-x", uri], env=e, stdin=subprocess.PIPE,
                                        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL))
    try:
        for _ in range(50):
            if "tesk:audio_in_1" in hostcheck.run(["jack_lsp"], env=env).stdout and \
               "src:out_l" in hostcheck.run(["jack_lsp"], env=env).stdout:
                break
            time.sleep(0.2)
        for port in ("tesk:audio_in_1", "tesk:audio_in_2"):
            hostcheck.run(["jack_connect", "src:out_l", port], env=env)
        transport = subprocess.Popen(["jack_transport"], env=env, stdin=subprocess.PIPE, stdout=subprocess.DEVNULL,
                                     stderr=subprocess.DEVNULL, text=True)
        transport.stdin.write(f"master\ntempo {bpm}\nlocate {start}\n")
        transport.stdin.flush()
        recorder = subprocess.Popen(["jack_rec", "-f", wav, "-d", "5", "-b", "32", "-B", "1048576",
                                     "tesk:audio_out_1", "src:out_r"], env=env, stdout=subprocess.DEVNULL,
                                    stderr=subprocess.DEVNULL)
        time.sleep(1)
        transport.stdin.write("play\n")
        transport.stdin.flush()
        recorder.wait(timeout=60)
        transport.stdin.write("stop\nexit\n")
        transport.stdin.close()
        transport.wait(timeout=10)
    finally:
        for holder in holders:
            holder.stdin.close()
            holder.terminate()
            holder.wait(timeout=10)
    _, left = hostcheck.channel(wav)
    _, marker = hostcheck.channel(wav, 1)
    rolled = next((n for n, v in enumerate(marker) if v > 0.25), None)
    if rolled is None:
        return None, []
    return rolled, [n - rolled for n in hostcheck.openings(left) if n > rolled]


def measure_gate(env, work):
    """The gate at 120 and 97 BPM, rolled from the middle of a bar: measured and
    printed, not asserted. JACK runs in real time on the dummy driver, so on a
    busy machine cycles are late or lost, the two jalv processes may see the roll
    a cycle apart, and jack_rec can drop samples; the same check in Ardour's
    freewheeling export is exact and asserted."""
    table = []
    for bpm in (120, 97):
        start = round((4 + 1 + 1 / 3) * 60.0 * RATE / bpm)
        expected = hostcheck.expected_openings(start, RATE, bpm, 0.5, 9)[1:]
        rolled, found = record_gate(env, work, bpm, start)
        found = found[:8]
        table.append(f"{bpm:>3} BPM  mid  LV2   {hostcheck.seconds(found, RATE)}")
        table.append(f"{bpm:>3} BPM  mid  want  {hostcheck.seconds(expected, RATE)}")
        steps = [b - a for a, b in zip(found, found[1:])]
        table.append(f"{bpm:>3} BPM  mid  LV2   samples between openings: {steps}")
        print(f"[jalv] what jalv sent the time-logging LV2 at {bpm} BPM (JACK transport with a timebase master):")
        for line in hostcheck.describe_timelog(hostcheck.read_timelog(os.path.join(work, f"timelog-{bpm}.txt"))):
            print("  " + line)
    print("[jalv] first eight gate openings (s after the roll started) at Tesk's defaults, 1/8 notes:")
    for line in table:
        print("  " + line)


def main():
    build = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else "build")
    work = os.path.abspath(sys.argv[2] if len(sys.argv) > 2 else "out/host-tests/jalv")
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    lv2 = hostcheck.build_timelog(os.path.join(work, "lv2"))
    home = os.path.join(work, "home")
    os.makedirs(home)
    env = dict(os.environ, HOME=home, JACK_DEFAULT_SERVER=f"tesk-hosts-{os.getpid()}",
               JACK_NO_AUDIO_RESERVATION="1",
               LV2_PATH=os.pathsep.join([os.path.join(build, "Tesk_artefacts", "Release", "LV2"), lv2]))
    failures = hostcheck.Failures()
    jack = hostcheck.Jack(env, period=2048)   # fewer, longer cycles: fewer come late
    try:
        symbols = check_presets(env, failures)
        print(f"[jalv] Tesk's controls as jalv names them: {', '.join(symbols)}")
        measure_gate(env, work)
        results = check_window(env, work, failures, symbols)
        check_step_view(env, build, work, failures)
        failures.check(results.get("host shortcut after click", False),
                       "after a click in Tesk's window jalv's own shortcut (Ctrl+S) no longer works")
        failures.check(results.get("host shortcut before click", False),
                       "jalv's own shortcut (Ctrl+S) does not work with jalv's window active")
    finally:
        jack.stop()
    return failures.finish("jalv")


if __name__ == "__main__":
    sys.exit(main())
