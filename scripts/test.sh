#!/usr/bin/env bash
# Sets up, builds everything and runs every test (ctest).
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/build.sh -DTESK_TESTS=ON

# Tests that open windows need a display; give them a virtual one when there is none.
run=(ctest --test-dir "${BUILD_DIR:-build}" --output-on-failure)
if [ -z "${DISPLAY:-}" ] && command -v xvfb-run >/dev/null; then
    run=(xvfb-run -a -s "-screen 0 1280x1024x24" "${run[@]}")
fi
"${run[@]}"
