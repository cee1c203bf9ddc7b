"""Shared pieces of the real-host checks (Ardour, jalv): reading exports, finding
where the gate opens in a gated steady signal, where the tempo says it should
open, and what a host sent the time-logging plug-in."""
import os
import re
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "scripts"))
from wavdiff import read_wav  # noqa: E402  (the repository's own WAV reader)

ROOT = os.path.abspath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))

# An opening shows as the output starting to rise: the gate's 2 ms smoother moves
# a steady input of 0.5 by about 0.005 on an opening's first sample, while between
# openings the output only falls (the envelope decays, then the gate closes).
RISE = 1e-3


class Failures:
    """Collects failed checks so that one run reports all of them."""

    def __init__(self):
        self.messages = []
        self.passed = 0

    def check(self, ok, message):
        if ok:
            self.passed += 1
        else:
            self.messages.append(message)
            print(f"FAIL: {message}", flush=True)
        return ok

    def finish(self, name):
        print(f"{name}: {self.passed} passed, {len(self.messages)} failed", flush=True)
        return 0 if not self.messages else 1


def channel(path, index=0):
    rate, channels, values = read_wav(path)
    return rate, list(values[index::channels])


def openings(samples):
    """Sample indices where the gate opens: where the output starts to rise. The
    first sample counts when the output rises from it."""
    found = []
    rising = False
    for n in range(len(samples) - 1):
        now = samples[n + 1] - samples[n] > RISE
        if now and not rising:
            found.append(n if n == 0 else n + 1)
        rising = now
    return found


def expected_openings(start_sample, rate, bpm, step_beats, count):
    """Where a STRAIGHT gate opens when the transport rolls from start_sample at a
    steady tempo: on the first sample (rolling makes the clock jump there, which
    starts the step it lands in), then on the first sample of every later step."""
    samples_per_beat = 60.0 * rate / bpm
    start_beats = start_sample / samples_per_beat
    result = [0]
    k = int(start_beats // step_beats) + 1
    while len(result) < count:
        n = (k * step_beats - start_beats) * samples_per_beat
        result.append(int(-(-n // 1)))  # the first sample at or after the boundary
        k += 1
    return result


def max_difference(a, b):
    if len(a) != len(b):
        return float("inf")
    return max((abs(x - y) for x, y in zip(a, b)), default=0.0)


def seconds(samples, rate):
    return ", ".join(f"{n / rate:.4f}" for n in samples)


POSITION = re.compile(r"position block=(\d+) frames=(\d+) offset=(\d+)(.*)")


def read_timelog(path):
    """The time:Position objects the logging plug-in saw: (block, fields) with
    fields {name: "Type:value"}."""
    events = []
    if not os.path.exists(path):
        return events
    with open(path) as f:
        for line in f:
            m = POSITION.match(line.strip())
            if m:
                fields = dict(item.split("=", 1) for item in m.group(4).split())
                events.append((int(m.group(1)), fields))
    return events


def describe_timelog(events):
    """A few lines saying which fields came, of which types, and how often while
    rolling (speed not 0) and while stopped."""
    if not events:
        return ["no time:Position at all"]
    fields = {}
    for _, f in events:
        for key, value in f.items():
            fields.setdefault(key, value.split(":", 1)[0])
    rolling = [b for b, f in events if not f.get("speed", "Float:0").endswith(":0")]
    stopped = [b for b, f in events if f.get("speed", "Float:0").endswith(":0")]
    lines = ["fields: " + ", ".join(f"time:{k} ({t})" for k, t in fields.items())]
    if rolling:
        span = rolling[-1] - rolling[0] + 1
        lines.append(f"while rolling: {len(rolling)} objects over {span} blocks (blocks {rolling[0]}..{rolling[-1]})")
    lines.append(f"while stopped: {len(stopped)} objects (at blocks {', '.join(map(str, stopped[:8]))}"
                 f"{' ...' if len(stopped) > 8 else ''})")
    first = next((f for _, f in events if not f.get("speed", "Float:0").endswith(":0")), events[0][1])
    lines.append("first rolling object: " + " ".join(f"{k}={v}" for k, v in first.items()))
    return lines


def build_timelog(out_dir):
    """Compiles the time-logging LV2 plug-in into out_dir/timelog.lv2."""
    source = os.path.join(ROOT, "tests", "hosts", "timelog")
    bundle = os.path.join(out_dir, "timelog.lv2")
    os.makedirs(bundle, exist_ok=True)
    subprocess.run(["cc", "-std=c99", "-O2", "-Wall", "-shared", "-fPIC", "-o", os.path.join(bundle, "timelog.so"),
                    os.path.join(source, "timelog.c")], check=True)
    for name in ("manifest.ttl", "timelog.ttl"):
        with open(os.path.join(source, name)) as src, open(os.path.join(bundle, name), "w") as dst:
            dst.write(src.read())
    return out_dir


JUCE_BASE64 = ".ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+"


def juce_states(turtle):
    """Tesk's own states in an LV2 state file a host wrote (JUCE's LV2 state: a
    "size.data" string in JUCE's own base64 holding Tesk's state XML), as
    {parameter ID: value}, in the file's order."""
    states = [tesk_values(juce_base64_decode(text)) for text in re.findall(r'"(\d+\.[^"]*)"', turtle)]
    return [s for s in states if s]


def juce_base64_decode(text):
    """The framework's "size.data" base64: six bits a character, least significant first."""
    size, data = text.split(".", 1)
    bits = 0
    for i, ch in enumerate(data):
        bits |= JUCE_BASE64.index(ch) << (6 * i)
    return bits.to_bytes(int(size) + 8, "little")[:int(size)]


def tesk_values(xml):
    """The parameters in Tesk's state XML (bytes), as {parameter ID: value}."""
    return {k.decode(): float(v) for k, v in re.findall(rb'<PARAM id="([^"]*)" value="([^"]*)"', xml)}


def port_values(turtle):
    """The control ports' values in an LV2 state or preset file, as {symbol: value}."""
    return {k: float(v) for k, v in re.findall(r'lv2:symbol "(\w+)" ;\s*pset:value (\S+)', turtle)}


# --- Hosts with windows: a private JACK server, and X through xdotool, xwininfo and ImageMagick.

DESIGN = (558, 502)          # Tesk's window at scale 1.0


def run(args, **kwargs):
    return subprocess.run(args, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True, **kwargs)


class Jack:
    """A private JACK server on the dummy driver."""

    def __init__(self, env, period=512):
        # A long client timeout: on a busy machine a late cycle must not cost a
        # client its connection.
        self.env = env
        self.proc = subprocess.Popen(["jackd", "--no-realtime", "-t", "20000", "-n", env["JACK_DEFAULT_SERVER"],
                                      "-d", "dummy", "-r", "48000", "-p", str(period)], env=env,
                                     stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        for _ in range(100):
            if run(["jack_lsp"], env=env).returncode == 0:
                return
            time.sleep(0.1)
        raise RuntimeError("jackd did not start")

    def stop(self):
        # A server still waiting on a client that went away may not end at once.
        self.proc.terminate()
        try:
            self.proc.wait(timeout=10)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()


def plugin_area(env, toplevel):
    """The screen rectangle of the plug-in's own X window inside jalv's: the child
    of the window's tree whose size is the editor's."""
    tree = run(["xwininfo", "-tree", "-id", toplevel], env=env).stdout
    best = None
    for m in re.finditer(r"(0x[0-9a-f]+) .*?: \(.*?\)\s+(\d+)x(\d+)\+-?\d+\+-?\d+\s+\+(-?\d+)\+(-?\d+)", tree):
        w, h = int(m.group(2)), int(m.group(3))
        if abs(w * DESIGN[1] - h * DESIGN[0]) <= 2 * DESIGN[0] and w >= 300:
            if best is None or w * h < best[2] * best[3]:
                best = (int(m.group(4)), int(m.group(5)), w, h)
    return best


def grab(env, area, path):
    x, y, w, h = area
    run(["import", "-window", "root", "-crop", f"{w}x{h}+{x}+{y}", "+repage", path], env=env, check=True)
    return path


def differing_pixels(env, a, b):
    r = run(["compare", "-metric", "AE", a, b, "null:"], env=env)
    try:
        return int(float(r.stdout.strip().split()[0]))
    except (ValueError, IndexError):
        return -1


def distinct_colours(env, path):
    r = run(["identify", "-format", "%k", path], env=env)
    return int(r.stdout.strip() or 0)


def to_screen(window, design_point):
    x, y, w, h = window
    return x + round(design_point[0] * w / DESIGN[0]), y + round(design_point[1] * h / DESIGN[1])


def scaled(window, rect):
    x, y, w, h = window
    sx, sy = w / DESIGN[0], h / DESIGN[1]
    return x + round(rect[0] * sx), y + round(rect[1] * sy), round(rect[2] * sx), round(rect[3] * sy)


def key(env, *keys):
    for k in keys:
        run(["xdotool", "key", "--clearmodifiers", k], env=env)
        time.sleep(0.25)




def click_like_a_hand(env, x, y):
    """Moves the pointer to (x, y) in a few steps, as a hand does, then clicks."""
    for step in (3, 2, 1, 0):
        run(["xdotool", "mousemove", str(x + 20 * step), str(y + 10 * step)], env=env)
        time.sleep(0.1)
    run(["xdotool", "click", "1"], env=env)
