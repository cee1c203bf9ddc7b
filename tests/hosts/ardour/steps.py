"""Tesk's step patterns in a real Ardour 7, headless (driven by check.py through
session.lua, in both formats):

- the BAR anchor in 6/8: 3-3-2 at 1/8T (eight steps against a bar of nine), exported
  from the middle of the first bar; every bar must open on the same steps from its
  bar line, and with SONG, the same session reopened, the pattern runs on across the
  bar lines instead;
- a CUSTOM pattern with levels, handed to the LV2 as a user's preset (chosen as
  Ardour's preset menu does) and to the VST3 inside a saved session's file (Ardour
  7.3 hangs loading a .vstpreset of it), saved by the plug-in, reopened in a new
  process and exported: the gate opens on the pattern's steps, each to its step's
  level, and the state Ardour saved again still holds the same steps.
"""
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
import hostcheck  # noqa: E402
import teskstate  # noqa: E402

RATE = 48000
LV2_PROPERTY = "property-urn:velmora:tesk:"

# The meter session: 6/8 from the start at 120 quarter notes a minute, 3-3-2 at 1/8T.
BAR_QUARTERS = 3.0
TRIPLET = 1.0 / 3.0                  # 1/8T in quarter notes
BAR = round(BAR_QUARTERS * 60.0 * RATE / 120)                 # 72000 samples
STEP = round(TRIPLET * 60.0 * RATE / 120)                     # 8000 samples
ANCHOR_START = BAR // 2             # inside the first bar, half way through its fifth step
ANCHOR_BARS = 5

# CUSTOM: five steps (they divide no bar), one of them off, at 1/8 in 4/4, 120 BPM.
CUSTOM_LEVELS = [1.0, 0.5, 1.0, 0.25, 0.8]
CUSTOM_ON = [1, 1, 0, 1, 1]
CUSTOM_START = 192000                # bar 3
CUSTOM_LENGTH = 2 * RATE
CUSTOM_PRESET = "Tesk Steps Check"
CUSTOM_PRESET_URI = "urn:velmora:tesk-test:preset:steps-check"
INPUT = 0.5                          # the Dummy backend's steady input
TICK = int(-(-(60.0 * RATE / 120 / 1920) // 1))   # one of Ardour's ticks at 120 BPM, rounded up


def three_three_two(position):
    return 1.0 if position % 8 in (0, 3, 6) else 0.0


def custom_level(position):
    i = position % len(CUSTOM_LEVELS)
    return CUSTOM_LEVELS[i] if CUSTOM_ON[i] else 0.0


def step_grid(start, end, qpm, step_quarters, level_at, bar_quarters=None):
    """(sample after start, level) of every opening strictly between two samples of a
    roll from `start`, at a steady tempo: the pattern counted from the song's start,
    or with bar_quarters from every bar line (the BAR anchor; a bar need not hold a
    whole number of steps)."""
    per_quarter = 60.0 * RATE / qpm
    grid = []
    if bar_quarters is None:
        k = int(start / per_quarter / step_quarters)
        while k * step_quarters * per_quarter < end:
            grid.append((k * step_quarters * per_quarter, level_at(k)))
            k += 1
    else:
        bar = int(start / per_quarter / bar_quarters)
        while bar * bar_quarters * per_quarter < end:
            j = 0
            while j * step_quarters < bar_quarters - 1e-9:
                grid.append(((bar * bar_quarters + j * step_quarters) * per_quarter, level_at(j)))
                j += 1
            bar += 1
    return [(int(-(-(at - start) // 1)), level) for at, level in grid if start < at < end and level > 0]


def peaks(samples, at, span):
    """The output's highest value in each step from an opening on."""
    return [max(samples[n:n + span]) for n in at]


def matches(found, want, within):
    return len(found) == len(want) and all(abs(a - b) <= within for a, b in zip(found, want))


def same_steps(saved, expected):
    """CUSTOM chosen and the same steps (levels as the plug-in writes them, in floats)."""
    return (saved is not None and saved[:2] == expected[:2] and saved[3] == expected[3]
            and all(abs(a - b) < 1e-6 for a, b in zip(saved[2], expected[2])) and len(saved[2]) == len(expected[2]))


def bar_steps(openings, start, bar):
    """The openings of one bar (0-based), as steps from its bar line."""
    first = bar * BAR - start
    return [round((n - first) / STEP, 2) + 0.0 for n in openings if first - STEP / 2 <= n < first + BAR - STEP / 2]


def check_anchor(ardour, failures, plugins):
    """The same 6/8 session with BAR, then reopened with SONG, in each format."""
    # A VST3's choice takes its normalised value in Ardour, an LV2's property its index.
    settings = {
        "VST3": lambda anchor: f"Pattern={2 / 4};Rate={2 / 5};Anchor={anchor}",
        "LV2": lambda anchor: f"{LV2_PROPERTY}pattern=2;{LV2_PROPERTY}rate=2;{LV2_PROPERTY}anchor={anchor}",
    }
    length = ANCHOR_BARS * BAR
    found = {}
    for fmt, plugin in plugins.items():
        name = f"{fmt}-anchor"
        # Each run's exports go before the next run of the session.
        for anchor, value, extra in (("BAR", 1, {"bpm": 120, "plugin": plugin, "tempo_map": "meter:0:6:8", "save": 1}),
                                     ("SONG", 0, {"open": "load"})):
            _, files = ardour.run(name, expect_files=[anchor], set=settings[fmt](value),
                                  steps=f"export:{anchor}:{ANCHOR_START}:{length}", **extra)
            _, left = hostcheck.channel(files[anchor])
            found[fmt, anchor] = [n for n in hostcheck.openings(left) if n > 0]

    end = ANCHOR_START + length
    want = {"BAR": [n for n, _ in step_grid(ANCHOR_START, end, 120, TRIPLET, three_three_two, BAR_QUARTERS)],
            "SONG": [n for n, _ in step_grid(ANCHOR_START, end, 120, TRIPLET, three_three_two)]}
    for (fmt, anchor), openings in found.items():
        failures.check(matches(openings, want[anchor], TICK),
                       f"{fmt} 6/8 3-3-2 1/8T {anchor}: openings at {openings}, expected {want[anchor]}"
                       f" (within {TICK} samples)")
    for anchor in ("BAR", "SONG"):
        apart = [a - b for a, b in zip(found["LV2", anchor], found["VST3", anchor])]
        failures.check(len(found["LV2", anchor]) == len(found["VST3", anchor]) and all(abs(d) <= TICK for d in apart),
                       f"6/8 {anchor}: LV2 and VST3 openings apart by {apart} samples")

    # What the anchor changes: with BAR every whole bar opens on the same steps, with
    # SONG the eight steps run on across the bars of nine, so from the second bar on
    # each bar opens on other steps than with BAR.
    bars = range(1, ANCHOR_BARS)
    table = []
    for fmt in plugins:
        by_bar = {a: [bar_steps(found[fmt, a], ANCHOR_START, b) for b in bars] for a in ("BAR", "SONG")}
        failures.check(all(s == by_bar["BAR"][0] for s in by_bar["BAR"])
                       and all(s != b for s, b in zip(by_bar["SONG"], by_bar["BAR"])),
                       f"{fmt} 6/8: every bar should open on the same steps with BAR ({by_bar['BAR']}) and on"
                       f" others with SONG ({by_bar['SONG']})")
    for b in bars:
        row = f"bar {b + 1}"
        for anchor in ("BAR", "SONG"):
            cells = [f"{fmt} {bar_steps(found[fmt, anchor], ANCHOR_START, b)}" for fmt in plugins]
            cells.append(f"want {bar_steps(want[anchor], ANCHOR_START, b)}")
            row += f"  {anchor}: " + "  ".join(cells)
        table.append(row)
    print("[ardour] 6/8 at 120, 3-3-2 at 1/8T (nine steps a bar), exported from the middle of bar 1;"
          " the steps (from each bar line) where the gate opened:")
    for line in table:
        print("  " + line)


def check_custom(ardour, failures, plugins, build):
    """CUSTOM's steps and levels through a user preset, a save and a reopening."""
    template = teskstate.bundled_preset_xml(build, "Init")
    # Square steps, so the gate stands at each step's level for the open half of the step.
    state = teskstate.state_with_steps(template, CUSTOM_LEVELS, CUSTOM_ON, params={"shape": 1.0},
                                       root={"presetName": CUSTOM_PRESET, "presetIsFactory": "0"})
    expected = teskstate.custom_steps(state)
    presets = teskstate.write_lv2_preset(os.path.join(ardour.work, "presets"), CUSTOM_PRESET_URI, CUSTOM_PRESET,
                                         state)
    lv2_path = ardour.env["LV2_PATH"]
    ardour.env["LV2_PATH"] = lv2_path + os.pathsep + presets

    # Up to a tick before the export's end: an opening on its last samples may come a
    # tick early, with too little of it left to measure.
    last = CUSTOM_LENGTH - TICK
    grid = step_grid(CUSTOM_START, CUSTOM_START + last, 120, 0.5, custom_level)
    step = round(0.5 * 60.0 * RATE / 120)
    measured = {}
    try:
        for fmt, plugin in plugins.items():
            name = f"{fmt}-custom"
            folder = os.path.join(ardour.work, "sessions", name)
            if fmt == "LV2":
                ardour.run(name, bpm=120, plugin=plugin, preset=CUSTOM_PRESET, save=1)
                how = "from a user's preset"
            else:
                # A session saved, its file given the state, then opened and saved by the plug-in.
                ardour.run(name, bpm=120, plugin=plugin, save=1)
                teskstate.inject_vst3_state(folder, state)
                ardour.run(name, open="load", save=1)
                how = "from the session file"
            first = teskstate.custom_steps(teskstate.xml_of(teskstate.saved_states(folder)[-1]))
            # Reopened in a new process, exported, and saved again.
            _, files = ardour.run(name, expect_files=["reopened"], open="load", save=1,
                                  steps=f"export:reopened:{CUSTOM_START}:{CUSTOM_LENGTH}")
            again = teskstate.custom_steps(teskstate.xml_of(teskstate.saved_states(folder)[-1]))
            _, left = hostcheck.channel(files["reopened"])
            openings = [n for n in hostcheck.openings(left) if 0 < n < last]
            levels = [round(p / INPUT, 4) for p in peaks(left, openings, step)]
            measured[fmt] = (openings, levels)
            print(f"[ardour] {fmt}: CUSTOM {CUSTOM_LEVELS} (on {CUSTOM_ON}) {how};"
                  f" reopened: openings at {openings}, levels {levels};"
                  f" saved again: {'the same steps' if same_steps(again, expected) else again}")
            failures.check(same_steps(first, expected), f"{fmt}: the session saved with CUSTOM {how} holds"
                                                        f" {first}, not {expected}")
            failures.check(matches(openings, [n for n, _ in grid], TICK),
                           f"{fmt}: the reopened CUSTOM pattern opens at {openings}, expected {[n for n, _ in grid]}")
            failures.check(len(levels) == len(grid) and all(abs(a - b) < 0.01 for a, (_, b) in zip(levels, grid)),
                           f"{fmt}: the reopened CUSTOM pattern opens to {levels}, expected {[b for _, b in grid]}")
            failures.check(same_steps(again, expected), f"{fmt}: the reopened session saved {again}, not {expected}")
    finally:
        ardour.env["LV2_PATH"] = lv2_path
    apart = [a - b for a, b in zip(measured["LV2"][0], measured["VST3"][0])]
    failures.check(len(measured["LV2"][0]) == len(measured["VST3"][0]) and all(abs(d) <= TICK for d in apart)
                   and all(abs(a - b) < 1e-3 for a, b in zip(measured["LV2"][1], measured["VST3"][1])),
                   f"CUSTOM reopened: LV2 {measured['LV2']} and VST3 {measured['VST3']} differ")
    print(f"[ardour] CUSTOM expected: openings {[n for n, _ in grid]}, levels {[b for _, b in grid]}")
