#!/usr/bin/env bash
# Tests the Windows build under Wine against the Linux build, in a Wine prefix
# (and a HOME) of this run's own, removed at the end:
#   - the demo rendered by tesk-render.exe through the Windows Tesk.vst3 matches
#     the Linux render within 1e-5, over the table of settings the LV2
#     comparison uses (rates, patterns, swing, humanize, shape/length
#     extremes, mix, gain, bypass);
#   - a state saved by one build restores in the other (parameters, preset name
#     and kind, window scale): saved again by the first, it comes back identical;
#   - a preset file written by the Linux build loads in the Windows build;
#   - the Windows build's window, opened and closed by the render host, installs
#     the factory presets under %APPDATA% (inside the prefix);
#   - the window, painted by tesk-snapshot.exe, looks as the Linux one does,
#     text included (at most WINDOW_TOLERANCE pixels differ by more than 10 %).
# Builds what is missing first (scripts/build.sh, scripts/build-windows.sh).
# LINUX_BUILD_DIR (default: build), WINDOWS_BUILD_DIR (default: build-windows).
set -euo pipefail
cd "$(dirname "$0")/.."

# Wine needs a display for the windows JUCE opens (its message window too).
if [ -z "${DISPLAY:-}" ]; then
    exec bash scripts/with-display.sh bash "$0" "$@"
fi

linux_build="${LINUX_BUILD_DIR:-build}"
windows_build="${WINDOWS_BUILD_DIR:-build-windows}"
TOLERANCE=1e-5
# Pixels of the window that may differ by more than 10 % between the Linux and
# Wine snapshots. Both draw the same font family (the window picks the family
# JUCE's Linux build picks) through the same outlines and software renderer:
# measured 0 of 280116 (one pixel differs at all, by 1/255). The smallest text
# in the window, a "0 %" readout, is 37 such pixels; the window without any
# text is 3786.
WINDOW_TOLERANCE=20

log() { echo "[test-windows] $*" >&2; }

BUILD_DIR="$windows_build" bash scripts/build-windows.sh
BUILD_DIR="$linux_build" TARGETS="Tesk_VST3 tesk-render tesk-snapshot" bash scripts/build.sh >/dev/null

linux_render="$PWD/$linux_build/tesk-render"
linux_snapshot="$PWD/$linux_build/tesk-snapshot"
linux_vst3="$PWD/$linux_build/Tesk_artefacts/Release/VST3/Tesk.vst3"
windows_render="$PWD/$windows_build/tesk-render.exe"
windows_snapshot="$PWD/$windows_build/tesk-snapshot.exe"
windows_vst3="$PWD/$windows_build/Tesk_artefacts/Release/VST3/Tesk.vst3"

work=$(mktemp -d "${TMPDIR:-/tmp}/tesk-windows-test.XXXXXX")
export WINEPREFIX="$work/wine" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
cleanup() {
    /usr/lib/wine/wineserver -k 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT
mkdir -p "$work/home" "$work/out"

linux() { HOME="$work/home" "$@"; }
# A hung Windows program fails its check instead of the whole run.
windows() { timeout 300 /usr/lib/wine/wine64 "$@"; }

failures=0
fail() { echo "[test-windows] FAIL: $*" >&2; failures=$((failures + 1)); }

log "making the Wine prefix"
started=$(date +%s)
windows wineboot --init >/dev/null 2>&1
/usr/lib/wine/wineserver -w
log "prefix ready in $(( $(date +%s) - started )) s"

# --- The demo through both builds, setting by setting -----------------------
cases=(
    "defaults|"
    "rate 1/4|rate=0"
    "rate 1/8T|rate=2"
    "rate 1/16|rate=3"
    "rate 1/16T|rate=4"
    "rate 1/32|rate=5"
    "OFFBEAT|pattern=1"
    "3-3-2|pattern=2"
    "GALLOP|pattern=3"
    "RANDOM, humanize|pattern=4 humanize=1"
    "swing|swing=1 rate=3"
    "shape and length at 0|shape=0 length=0"
    "shape and length at 1|shape=1 length=1"
    "mix and gain down|mix=0.3 gain=-24"
    "gain up, limiter|gain=12"
    "bypass|bypass=1"
)
# Same result, or a failure naming the case; prints the largest difference.
compare_renders() {
    local name=$1 a=$2 b=$3 report
    if report=$(python3 scripts/wavdiff.py "$a" "$b" "$TOLERANCE"); then
        echo "[test-windows]   $name: ${report##*max |difference| }"
    else
        fail "$name: Linux and Windows renders differ ($report)"
    fi
}

echo "[test-windows] largest |Linux - Windows| per setting (demo, 3 s, tolerance $TOLERANCE):"
for entry in "${cases[@]}"; do
    name=${entry%%|*}
    sets=()
    for s in ${entry#*|}; do sets+=(--set "$s"); done
    slug=${name//[^A-Za-z0-9]/_}
    linux "$linux_render" --quiet --plugin "$linux_vst3" --seconds 3 "${sets[@]}" --out "$work/out/$slug-linux.wav" \
        || { fail "$name: the Linux render failed"; continue; }
    windows "$windows_render" --quiet --plugin "$windows_vst3" --seconds 3 "${sets[@]}" --out "$work/out/$slug-windows.wav" \
        || { fail "$name: the Windows render failed"; continue; }
    compare_renders "$name" "$work/out/$slug-linux.wav" "$work/out/$slug-windows.wav"
done

# --- Presets: the Windows build's folders live under %APPDATA% ---------------
# The plug-in's first window installs the factory presets: the render host
# opens and closes it through the VST3 interface, as a user would (a window
# that hangs on closing under Wine fails here, by the timeout).
windows "$windows_render" --plugin "$windows_vst3" --open-editor --list-presets factory \
    > "$work/windows-presets.txt" || fail "the Windows build could not open its window and list its presets"
tr -d '\r' < "$work/windows-presets.txt" > "$work/windows-presets.unix"
count=$(grep -c . "$work/windows-presets.unix" || true)
if [ "$count" -eq 0 ]; then
    fail "the Windows build listed no factory presets"
elif grep -qv -i '^C:\\users\\[^\\]*\\AppData\\Roaming\\' "$work/windows-presets.unix"; then
    fail "a Windows preset lies outside %APPDATA%: $(grep -v -i '^C:\\users\\[^\\]*\\AppData\\Roaming\\' "$work/windows-presets.unix" | head -n 1)"
else
    first=$(head -n 1 "$work/windows-presets.unix")
    unix_first="$WINEPREFIX/drive_c/$(echo "${first#C:\\}" | tr '\\' '/')"
    # Wine's prefix keeps the user folder's real case; the listing may not.
    if [ -f "$unix_first" ] || find "$WINEPREFIX/drive_c/users" -ipath "*${first##*\\}" | grep -q .; then
        log "$count factory presets under %APPDATA% in the prefix (first: $first)"
    else
        fail "the listed preset $first is not in the prefix"
    fi
fi

# A preset file the Linux build wrote loads in the Windows build, by path, and
# sounds the same there.
linux "$linux_render" --plugin "$linux_vst3" --open-editor --list-presets factory > "$work/linux-presets.txt" \
    || fail "the Linux build could not open its window and list its presets"
linux_preset=$(grep -m 1 "Swing Snack" "$work/linux-presets.txt" || true)
if [ -z "$linux_preset" ]; then
    fail "the Linux build did not write the \"Swing Snack\" preset"
else
    preset_copy="$work/out/$(basename "$linux_preset")"
    cp "$linux_preset" "$preset_copy"
    linux "$linux_render" --quiet --plugin "$linux_vst3" --seconds 3 --preset "$preset_copy" --out "$work/out/preset-linux.wav" \
        && windows "$windows_render" --quiet --plugin "$windows_vst3" --seconds 3 --preset "$preset_copy" \
               --out "$work/out/preset-windows.wav" \
        && compare_renders "Linux preset file on Windows" "$work/out/preset-linux.wav" "$work/out/preset-windows.wav" \
        || fail "the Linux preset file did not load in the Windows build"
    # By name, from %APPDATA%, as the plug-in's browser finds it.
    windows "$windows_render" --quiet --plugin "$windows_vst3" --seconds 3 --preset "Swing Snack" \
        --out "$work/out/preset-by-name-windows.wav" \
        && compare_renders "\"Swing Snack\" by name on Windows" "$work/out/preset-linux.wav" "$work/out/preset-by-name-windows.wav" \
        || fail "the Windows build did not find \"Swing Snack\" by name"
fi

# --- The window -----------------------------------------------------------------
if windows "$windows_snapshot" --real-presets --out "$work/out/window-windows.png" >/dev/null \
    && linux "$linux_snapshot" --out "$work/out/window-linux.png" >/dev/null; then
    differing=$(compare -metric AE -fuzz 10% "$work/out/window-linux.png" "$work/out/window-windows.png" null: 2>&1 || true)
    total=$(identify -format '%[fx:w*h]' "$work/out/window-linux.png")
    echo "[test-windows] window: $differing of $total pixels differ by more than 10% between the Linux and Wine snapshots"
    if ! [[ "$differing" =~ ^[0-9]+$ ]]; then
        fail "the window snapshots could not be compared: $differing"
    elif [ "$differing" -gt "$WINDOW_TOLERANCE" ]; then
        fail "the Wine window differs from the Linux one in $differing pixels (at most $WINDOW_TOLERANCE; missing text is thousands)"
    fi
    if [ -n "${TESK_WINDOWS_SNAPSHOT_DIR:-}" ]; then
        mkdir -p "$TESK_WINDOWS_SNAPSHOT_DIR"
        cp "$work/out/window-linux.png" "$work/out/window-windows.png" "$TESK_WINDOWS_SNAPSHOT_DIR/"
    fi
else
    fail "no window snapshot (a snapshot tool failed)"
fi

# --- State blocks across the two builds ---------------------------------------
# One build saves; the other restores and saves; the first restores that and
# saves again: anything the second lost or changed (a parameter, the preset's
# name or kind, the window scale) shows as a difference from the original. Each
# way runs with a factory preset's state as saved and with one edited to a user
# preset whose name needs escaping and is not ASCII, at a window scale other than
# the default (as a project saved with a larger window has).
state_round_trip() {
    local first=$1 second=$2 label=$3 kind=$4
    # Windows refuses ">" in file names.
    local f="$work/out/${label//[^A-Za-z0-9]/_}-$kind"
    local a="$f-a.state" b="$f-b.state" c="$f-c.state" origin="$f-origin.state" edited="$f-edited.state"
    "${first}_run" --seconds 0.1 --preset "Swing Snack" --set rate=4 --set gain=-3.5 --set mix=0.7 --save-state "$origin" \
        --out "$f-0.wav" || { fail "$label, $kind: the first save failed"; return; }
    local edits=(uiScale=1.25) expected='presetIsFactory="1" uiScale="1.25"'
    if [ "$kind" = user ]; then
        edits+=(presetIsFactory=0 'presetName=Späti & "Co"')
        expected='presetName="Sp&#228;ti &amp; &quot;Co&quot;" presetIsFactory="0" uiScale="1.25"'
    fi
    python3 scripts/tesk_state.py set "$origin" "$edited" "${edits[@]}" || { fail "$label, $kind: cannot edit the state"; return; }
    # The first build writes the edited state in its own form (JUCE escapes non-ASCII).
    "${first}_run" --seconds 0.1 --load-state "$edited" --save-state "$a" --out "$f-1.wav" \
        || { fail "$label, $kind: the first build could not restore the edited state"; return; }
    python3 scripts/tesk_state.py show "$a" | grep -qF "$expected" \
        || { fail "$label, $kind: the first build did not keep the edit ($expected)"; return; }
    "${second}_run" --seconds 0.1 --load-state "$a" --save-state "$b" --out "$f-2.wav" \
        || { fail "$label, $kind: the other build could not restore the state"; return; }
    "${first}_run" --seconds 0.1 --load-state "$b" --save-state "$c" --out "$f-3.wav" \
        || { fail "$label, $kind: the state did not come back"; return; }
    if cmp -s "$a" "$c"; then
        echo "[test-windows]   $label: identical after the round trip ($(python3 scripts/tesk_state.py show "$c" | grep -o 'presetName="[^"]*" presetIsFactory="[^"]*" uiScale="[^"]*"'))"
    else
        fail "$label, $kind: the state changed on the way"
        diff <(python3 scripts/tesk_state.py show "$a" | tr ' ' '\n') <(python3 scripts/tesk_state.py show "$c" | tr ' ' '\n') >&2 || true
    fi
}
linux_run() { linux "$linux_render" --quiet --plugin "$linux_vst3" "$@"; }
windows_run() { windows "$windows_render" --quiet --plugin "$windows_vst3" "$@"; }
echo "[test-windows] state blocks:"
for kind in factory user; do
    state_round_trip linux windows "Linux -> Windows -> Linux" "$kind"
    state_round_trip windows linux "Windows -> Linux -> Windows" "$kind"
done

if [ "$failures" -ne 0 ]; then
    log "$failures failed"
    exit 1
fi
log "all passed"
