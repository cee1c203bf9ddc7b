#!/usr/bin/env python3
"""Tesk in a real Ardour 7, headless: ardour7-lua runs tests/hosts/ardour/session.lua
with the None (Dummy) backend feeding a stereo track a steady +0.5.

    check.py BUILD_DIR WORK_DIR

For 120 and 97 BPM and for each format (VST3, LV2): the master exported while the
transport rolls from a bar start and from the middle of a bar, and once more with
Ardour's own bypass (the plug-in deactivated). Checks that the gate opens where
the tempo puts it (Tesk's defaults: 1/8 notes, STRAIGHT), that the LV2's openings
lie within one of Ardour's ticks of the VST3's, and that the bypassed export is the
input exactly. A session holding every meter case (6/8, 2/2, 7/8, 9/8, 12/8, a tempo
in eighth notes) is exported whole and from the middle of a 6/8 bar in each format.
Then a session saved with a non-default setting is reopened in each format and
must show it again. The step patterns (tests/hosts/ardour/steps.py): the BAR anchor
against SONG in 6/8, and a CUSTOM pattern with levels kept through a save and a
reopening. A small LV2 of the tests' own logs the time:Position objects
Ardour sends, while rolling in real time and while exporting; the run prints what
it saw, and the gate openings beside the expected ones.
"""
import os
import re
import shutil
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
import hostcheck  # noqa: E402
import teskstate  # noqa: E402
import steps  # noqa: E402  (the step patterns' checks, beside this file)

RATE = 48000
LENGTH = 4 * RATE
STEP_BEATS = 0.5              # Tesk's default rate, 1/8
TOLERANCE = 1e-5              # LV2 against VST3
LV2_URI = "urn:velmora:tesk"
SCRIPT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "session.lua")
SCANNER = "/usr/lib/ardour7/ardour-vst3-scanner"


def tolerance(bpm):
    """Ardour hands a VST3 its position in its own ticks (1920 a beat), so an opening
    may land up to one tick (15 samples at 97 BPM) off the exact sample."""
    return int(60.0 * RATE / bpm / 1920) + 3


def starts(bpm):
    """Export starts: the start of bar 3, and bar 2 at beat 2 and a third (inside
    a 1/8 step, so the first opening comes from the jump, the next from the tempo)."""
    samples_per_beat = 60.0 * RATE / bpm
    return {"bar": round(8 * samples_per_beat), "mid": round((4 + 1 + 1 / 3) * samples_per_beat)}


# One session whose tempo map holds every meter case, rolled through whole by one
# export (the LV2 follows each meter change while rolling, as a listener does) and
# entered once by a jump into the middle of a 6/8 bar. Sections of two bars each, at
# 120 quarter notes a minute unless said otherwise; (first sample, beats, unit,
# quarter notes a minute, the tempo's note value when it changes there).
METER_SECTIONS = [
    (0, 4, 4, 120, None),
    (192000, 6, 8, 120, None),
    (336000, 2, 2, 120, None),
    (528000, 7, 8, 120, None),
    (696000, 9, 8, 120, None),
    (912000, 12, 8, 120, None),
    (1200000, 4, 4, 60, 8),       # 120 eighth notes a minute
]
METER_END = 1584000
METER_MID = 192000 + round(1.75 * 24000)   # 6/8, bar 3, an eighth and a half past its third eighth
METER_SWING = 0.6                        # odd steps 0.192 of a step late, so a wrong step parity shows


def meter_tempo_map():
    items = []
    for start, beats, unit, qpm, note in METER_SECTIONS[1:]:
        items.append(f"meter:{start}:{beats}:{unit}")
        if note:
            items.append(f"tempo:{start}:{qpm * note // 4}:{note}")
    return " ".join(items)


def meter_grid(start, end):
    """Where the gate opens between two samples of the meter session (rolled from
    `start`): every 1/8 step from the song position's grid, odd steps swung."""
    grid = []
    ppq = 0.0
    for i, (first, _, _, qpm, _) in enumerate(METER_SECTIONS):
        last = METER_SECTIONS[i + 1][0] if i + 1 < len(METER_SECTIONS) else METER_END
        if first <= start < last and start > 0:
            # Rolling from `start` starts the step it lands in, there (swung if odd).
            per_quarter = 60.0 * RATE / qpm
            n = int((ppq + (start - first) / per_quarter) // STEP_BEATS)
            if n % 2:
                grid.append(int(-(-(METER_SWING * 0.32 * STEP_BEATS * per_quarter) // 1)))
        last = METER_SECTIONS[i + 1][0] if i + 1 < len(METER_SECTIONS) else METER_END
        per_quarter = 60.0 * RATE / qpm
        quarters = (last - first) / per_quarter
        step = STEP_BEATS * per_quarter
        n = int(-(-ppq // STEP_BEATS))
        while n * STEP_BEATS < ppq + quarters - 1e-9:
            at = first + (n * STEP_BEATS - ppq) * per_quarter
            if n % 2:
                at += METER_SWING * 0.32 * step
            if start < at < end:
                grid.append(int(-(-(at - start) // 1)))
            n += 1
        ppq += quarters
    return grid


def has_audio(path):
    try:
        return len(hostcheck.channel(path)[1]) > 0
    except Exception:  # anything unreadable is a run to try again
        return False


class Ardour:
    def __init__(self, build, work):
        self.work = work
        self.home = os.path.join(work, "home")
        self.env = dict(os.environ, HOME=self.home, LD_LIBRARY_PATH="/usr/lib/ardour7",
                        XDG_CONFIG_HOME=os.path.join(self.home, ".config"),
                        XDG_CACHE_HOME=os.path.join(self.home, ".cache"))
        self.env.pop("DISPLAY", None)
        export_config = os.path.join(self.home, ".config", "ardour7", "export")
        os.makedirs(export_config, exist_ok=True)
        here = os.path.dirname(os.path.abspath(__file__))
        for name in ("tesk-float.format", "tesk-float.preset"):
            shutil.copy(os.path.join(here, "export", name), export_config)

        # Ardour's Lua session knows VST3 plug-ins only from its scan cache, and
        # trusts a cache entry only when the module is older than the cache file.
        vst3 = os.path.join(self.home, ".vst3", "Tesk.vst3")
        shutil.copytree(os.path.join(build, "Tesk_artefacts", "Release", "VST3", "Tesk.vst3"), vst3)
        past = time.time() - 600
        for folder, _, files in os.walk(vst3):
            for name in files + [""]:
                os.utime(os.path.join(folder, name), (past, past))
        subprocess.run([SCANNER, "-f", vst3], env=self.env, check=True, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL)

        self.lv2 = hostcheck.build_timelog(os.path.join(work, "lv2"))
        self.env["LV2_PATH"] = os.pathsep.join([os.path.join(build, "Tesk_artefacts", "Release", "LV2"), self.lv2])
        self.timelog = os.path.join(work, "timelog.txt")
        self.env["TESK_TIMELOG"] = self.timelog

    def run(self, name, expect_files=(), **settings):
        """One ardour7-lua process. Ardour 7.3 corrupts its own heap in some of these
        runs, with or without a plug-in on the track, and crashes during or after
        the export: what counts is that every export and step said it was done; a
        run that fell short is tried once more."""
        env = dict(self.env, TESK_SESSION_DIR=os.path.join(self.work, "sessions", name),
                   TESK_EXPORT_DIR=os.path.join(self.work, "exports", name))
        env.update({f"TESK_{k.upper()}": str(v) for k, v in settings.items()})
        for attempt in (1, 2):
            if settings.get("open", "create") == "create":
                shutil.rmtree(env["TESK_SESSION_DIR"], ignore_errors=True)
            shutil.rmtree(env["TESK_EXPORT_DIR"], ignore_errors=True)
            os.makedirs(env["TESK_EXPORT_DIR"])
            result = subprocess.run(["ardour7-lua", SCRIPT], env=env, stdout=subprocess.PIPE,
                                    stderr=subprocess.STDOUT, text=True, timeout=300)
            lines = result.stdout.splitlines()
            files = [os.path.join(env["TESK_EXPORT_DIR"], f + ".wav") for f in expect_files]
            # A file alone is not enough: a crash in the middle of an export leaves
            # one with a header and no audio.
            done = (all(has_audio(f) for f in files)
                    and not any(l.startswith("Error:") for l in lines))
            if settings.get("save") == 1:
                done = done and "saved" in lines
            if done:
                return lines, dict(zip(expect_files, files))
            print(f"[ardour] {name}: attempt {attempt} fell short (exit {result.returncode})", flush=True)
            print("\n".join(l for l in lines if "lilv" not in l and "manifest.ttl" not in l)[-3000:], flush=True)
        raise RuntimeError(f"Ardour run {name} failed twice")


def saved_states(session_dir):
    """The plug-in's own states as Ardour saved them, oldest first, as {parameter ID:
    value} (teskstate finds the blocks in the session file and the state folders)."""
    states = [hostcheck.tesk_values(blob) for blob in teskstate.saved_states(session_dir)]
    return [s for s in states if s]


def saved_swing(session_dir):
    """The swing value in the newest state the plug-in saved."""
    states = saved_states(session_dir)
    return states[-1].get("swing") if states else None


def controls(lines):
    found = {}
    for line in lines:
        if line.startswith("control ") and "=" in line:
            key, value = line[len("control "):].rsplit("=", 1)
            found[key] = float(value)
    return found


def check_meters(ardour, failures, plugins):
    """The meter session in each format (see METER_SECTIONS)."""
    # Every meter case in one session a format: rolled through from 0, and jumped into
    # the middle of a 6/8 bar. Each section's openings against the grid, and the two
    # formats' against each other, within one of Ardour's ticks (rounded up).
    swing = {"VST3": f"Swing={METER_SWING}", "LV2": f"property-{LV2_URI}:swing={METER_SWING}"}
    meters, meter_table = {}, []
    for fmt, plugin in plugins.items():
        _, meters[fmt] = ardour.run(f"{fmt}-meters", expect_files=["all", "mid"], bpm=120, plugin=plugin,
                                    tempo_map=meter_tempo_map(), set=swing[fmt],
                                    steps=f"export:all:0:{METER_END} export:mid:{METER_MID}:{4 * RATE}")
    ranges = [(f"{b}/{u}" + (f", {qpm * n // 4} notes of 1/{n} a minute" if n else ""), first,
               METER_SECTIONS[i + 1][0] if i + 1 < len(METER_SECTIONS) else METER_END, qpm)
              for i, (first, b, u, qpm, n) in enumerate(METER_SECTIONS)]
    ranges.append(("6/8 from the middle of a bar (a jump)", METER_MID, METER_MID + 4 * RATE, 120))
    for name, first, last, qpm in ranges:
        tick = int(-(-(60.0 * RATE / qpm / 1920) // 1))
        export = "mid" if first == METER_MID else "all"
        offset = METER_MID if export == "mid" else 0
        # A section's openings: those from one tick before its first sample (an opening
        # on its first sample may come a little early) to one tick before the next's.
        inside = lambda n: first - tick <= n < last - tick  # noqa: E731
        want = [n + offset for n in meter_grid(offset, METER_END) if inside(n + offset)][:8]
        found = {}
        for fmt in plugins:
            _, left = hostcheck.channel(meters[fmt][export])
            # Past the export's first sample, which starts the step it lands in.
            found[fmt] = [n + offset for n in hostcheck.openings(left) if n > 0 and inside(n + offset)][:8]
            meter_table.append(f"{name:<40} {fmt:<4} {found[fmt]}")
            failures.check(len(found[fmt]) == len(want) and all(abs(a - b) <= tick for a, b in zip(found[fmt], want)),
                           f"{fmt} {name}: openings at {found[fmt]}, expected {want} (within {tick} samples)")
        meter_table.append(f"{name:<40} grid {want}")
        apart = [a - b for a, b in zip(found["LV2"], found["VST3"])]
        failures.check(len(found["LV2"]) == len(found["VST3"]) and all(abs(d) <= tick for d in apart),
                       f"{name}: LV2 and VST3 openings apart by {apart} samples")

    ardour.run("meters-timelog", expect_files=["all"], bpm=120, plugin="LV2:urn:velmora:tesk-test:timelog",
               tempo_map=meter_tempo_map(), steps=f"export:all:0:{METER_END} export:mid:{METER_MID}:{RATE}")
    print("[ardour] what Ardour sent the time-logging LV2 in the meter session (exported from 0, then from mid-bar):")
    for line in hostcheck.describe_timelog(hostcheck.read_timelog(ardour.timelog)):
        print("  " + line)
    os.remove(ardour.timelog)   # the log is appended to: the next run's starts afresh
    print("[ardour] first eight gate openings (samples) in the meter session, 1/8 notes, swing 0.6:")
    for line in meter_table:
        print("  " + line)


def main():
    build = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else "build")
    work = os.path.abspath(sys.argv[2] if len(sys.argv) > 2 else "out/host-tests/ardour")
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    ardour = Ardour(build, work)
    failures = hostcheck.Failures()
    plugins = {"VST3": "VST3:Tesk", "LV2": "LV2:" + LV2_URI}
    # Ardour names a VST3 parameter and an LV2 control port by its name, and an LV2
    # parameter published as a property by its URI. The LV2's Swing is set both ways:
    # through its port (Ardour's own control, which must show the value again), and
    # through the property (how sessions made before the ports set it; Ardour keeps no
    # property value, but the plug-in's state must still give it back).
    swing_control = {"VST3": "Swing", "LV2": "Swing", "LV2 property": f"property-{LV2_URI}:swing"}

    table = []
    for bpm in (120, 97):
        points = starts(bpm)
        renders = {}
        for fmt, plugin in plugins.items():
            # One export a process: Ardour sometimes crashes tearing an export
            # down, and a crash must not take the next export with it.
            renders[fmt] = {}
            for where, start in points.items():
                _, files = ardour.run(f"{fmt}-{bpm}-{where}", expect_files=[where], bpm=bpm, plugin=plugin,
                                      steps=f"export:{where}:{start}:{LENGTH}")
                renders[fmt].update(files)
            _, files = ardour.run(f"{fmt}-{bpm}-bypassed", expect_files=["bypassed"], bpm=bpm, plugin=plugin,
                                  steps=f"deactivate export:bypassed:{points['bar']}:{LENGTH}")
            _, left = hostcheck.channel(files["bypassed"])
            _, right = hostcheck.channel(files["bypassed"], 1)
            failures.check(len(left) == LENGTH and all(x == 0.5 for x in left + right),
                           f"{fmt} {bpm} BPM: Ardour's bypass does not give the input (0.5) back exactly")

        for where, start in points.items():
            # The roll's first sample starts the step it lands in, but whether that
            # shows as a rise depends on where the gate stood before the roll, so
            # the openings compared are the eight after it.
            expected = hostcheck.expected_openings(start, RATE, bpm, STEP_BEATS, 9)[1:]
            outputs, found = {}, {}
            for fmt in plugins:
                rate, left = hostcheck.channel(renders[fmt][where])
                outputs[fmt] = left
                found[fmt] = [n for n in hostcheck.openings(left) if n > 0][:8]
                table.append(f"{bpm:>3} BPM  {where:<3}  {fmt:<4}  {hostcheck.seconds(found[fmt], rate)}")
                failures.check(len(found[fmt]) == 8
                               and all(abs(a - b) <= tolerance(bpm) for a, b in zip(found[fmt], expected)),
                               f"{fmt} {bpm} BPM from {where}: openings at {hostcheck.seconds(found[fmt], rate)} s,"
                               f" expected {hostcheck.seconds(expected, RATE)} s")
            table.append(f"{bpm:>3} BPM  {where:<3}  want  {hostcheck.seconds(expected, RATE)}")
            apart = [a - b for a, b in zip(found["LV2"], found["VST3"])]
            worst = hostcheck.max_difference(outputs["LV2"], outputs["VST3"])
            share = sum(1 for a, b in zip(outputs["LV2"], outputs["VST3"]) if abs(a - b) > TOLERANCE) / LENGTH
            table.append(f"{bpm:>3} BPM  {where:<3}  LV2 - VST3: openings {apart} samples apart;"
                         f" max |difference| {worst:.3g}, {100 * share:.1f} % of samples beyond {TOLERANCE:g}")
            # Ardour hands the two formats its position in different forms: a VST3 its
            # quarter notes rounded to its ticks at every block, an LV2 bar and beat,
            # which Tesk carries on exactly between Ardour's (also tick-rounded) reports.
            # The two may differ by up to a tick.
            tick = int(-(-(60.0 * RATE / bpm / 1920) // 1))
            failures.check(len(apart) == 8 and all(abs(d) <= tick for d in apart),
                           f"{bpm} BPM from {where}: LV2 and VST3 openings apart by {apart} samples")

    check_meters(ardour, failures, plugins)
    steps.check_anchor(ardour, failures, plugins)
    steps.check_custom(ardour, failures, plugins, build)

    # What Ardour hands an LV2: one session rolled in real time from the middle of
    # a bar, then relocated and exported.
    mid = starts(97)["mid"]
    ardour.run("timelog", expect_files=["log"], bpm=97, plugin="LV2:urn:velmora:tesk-test:timelog",
               steps=f"roll:{mid}:1 export:log:{starts(97)['bar']}:{RATE}")
    print("[ardour] what Ardour sent the time-logging LV2 (97 BPM; rolled in real time, then exported):")
    for line in hostcheck.describe_timelog(hostcheck.read_timelog(ardour.timelog)):
        print("  " + line)

    # A saved session reopened gives Tesk its settings back: Ardour shows the value,
    # and the plug-in plays it (swing 0.6 moves every odd 1/8 opening 0.192 of a
    # step, 2304 samples at 120 BPM, later).
    bar = starts(120)["bar"]
    for fmt, plugin in (*plugins.items(), ("LV2 property", plugins["LV2"])):
        name = f"saved-{fmt.replace(' ', '-')}"
        control = swing_control[fmt]
        before, _ = ardour.run(name, bpm=120, plugin=plugin, set=f"{control}=0.6", save=1)
        # Reopened, played and saved again: the state saved now is what the
        # plug-in itself says it restored.
        after, files = ardour.run(name, expect_files=["reopened"], open="load", save=1,
                                  steps=f"export:reopened:{bar}:{RATE}")
        shown = controls(after).get(control)
        restored = saved_swing(os.path.join(work, "sessions", name))
        _, left = hostcheck.channel(files["reopened"])
        # As above, whether the export's first sample shows as a rise depends on
        # where the gate stood before it: the openings compared are those after it.
        found = [n for n in hostcheck.openings(left) if n > 0][:3]
        step = 60.0 * RATE / 120 * STEP_BEATS
        expected = [round(step + 0.6 * 0.32 * step), round(2 * step), round(3 * step + 0.6 * 0.32 * step)]
        print(f"[ardour] {fmt}: Swing set to 0.6 and saved; reopened: the plug-in's saved state holds {restored},"
              f" Ardour's control shows {shown}; openings at {found} (swung: {expected})")
        failures.check(abs(controls(before).get(control, -1) - 0.6) < 1e-4, f"{fmt}: Swing was not set")
        if fmt != "LV2 property":
            failures.check(shown is not None and abs(shown - 0.6) < 1e-4,
                           f"{fmt}: the reopened session's Swing control shows {shown}, not 0.6")
        failures.check(restored is not None and abs(restored - 0.6) < 1e-4,
                       f"{fmt}: the reopened session's plug-in holds Swing {restored}, not 0.6")
        failures.check(len(found) == 3 and all(abs(a - b) <= tolerance(120) for a, b in zip(found, expected)),
                       f"{fmt}: the reopened session does not play swing 0.6 (openings {found}, want {expected})")

    print("[ardour] first eight gate openings (s) at Tesk's defaults, 1/8 notes:")
    for line in table:
        print("  " + line)
    return failures.finish("ardour")


if __name__ == "__main__":
    sys.exit(main())
