#!/usr/bin/env bash
# A person's check, automated: opens the real Tesk window under a virtual
# display (or yours, if DISPLAY is set), clicks through the preset browser
# with xdotool and keeps screenshots in docs/ (or the folder given).
# Runs with a fresh, temporary preset folder: your presets are never touched.
set -euo pipefail
cd "$(dirname "$0")/.."

out_dir=$(realpath -m "${1:-docs}")
TARGETS="tesk-window" bash scripts/build.sh >/dev/null

home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT
HOME="$home" OUT_DIR="$out_dir" bash scripts/with-display.sh bash -c '
    set -euo pipefail
    log=$(mktemp)
    build/tesk-window > "$log" & app=$!
    trap "kill $app 2>/dev/null || true" EXIT

    win=""
    for _ in $(seq 50); do
        win=$(xdotool search --name "^Tesk$" 2>/dev/null | head -n 1 || true)
        [ -n "$win" ] && break
        sleep 0.2
    done
    [ -n "$win" ] || { echo "screenshots: the Tesk window did not appear" >&2; exit 1; }
    for _ in $(seq 50); do
        grep -q "editor at" "$log" && break
        sleep 0.2
    done
    read -r X Y WIDTH HEIGHT < <(sed -n "s/^tesk-window: editor at //p" "$log")
    [ -n "${HEIGHT:-}" ] || { echo "screenshots: the window did not report its position" >&2; exit 1; }
    sleep 1

    shot() {  # the window, cropped from the screen
        import -window root -crop "${WIDTH}x${HEIGHT}+${X}+${Y}" +repage "$OUT_DIR/$1"
        echo "screenshots: wrote $OUT_DIR/$1"
    }

    # The preset menu: a click on the middle of the preset pill (design 279, 28).
    xdotool mousemove --window "$win" 279 28 click 1
    sleep 1
    shot preset-menu.png
    xdotool key Escape
    sleep 0.5

    # "Save preset...": the first key up reaches the last enabled item ("Delete preset" is
    # disabled on a factory preset).
    xdotool mousemove --window "$win" 279 28 click 1
    sleep 1
    xdotool key Up Return
    sleep 1
    dialog=$(xdotool search --name "^Save preset$" | head -n 1)
    eval "$(xdotool getwindowgeometry --shell "$dialog" | sed "s/^/DIALOG_/")"
    xdotool mousemove --window "$dialog" $((DIALOG_WIDTH / 2)) 118 click 1   # into the name field
    xdotool type --delay 40 "Late Night"
    sleep 0.5
    shot save-dialog.png
    xdotool key Return
    sleep 1

    # The menu again, now with a user preset ticked.
    xdotool mousemove --window "$win" 279 28 click 1
    sleep 1
    shot preset-menu-user.png
    xdotool key Escape
'
