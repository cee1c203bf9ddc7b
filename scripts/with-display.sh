#!/usr/bin/env bash
# Runs a command with a display: the current one if there is one, otherwise a
# virtual X server with a window manager. Popup menus and dialogs need a
# window manager (JUCE's X11 windows expect the EWMH atoms one provides).
set -euo pipefail

if [ -n "${DISPLAY:-}" ]; then
    exec "$@"
fi

exec xvfb-run -a -s "-screen 0 1280x1024x24 -nolisten tcp" \
    bash -c 'openbox >/dev/null 2>&1 & wm=$!; sleep 1; "$@"; rc=$?; kill "$wm" 2>/dev/null || true; exit $rc' \
    with-display "$@"
