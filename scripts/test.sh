#!/usr/bin/env bash
# Sets up, builds everything and runs every test (ctest).
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/build.sh -DTESK_TESTS=ON

# Menus and dialogs open real windows: give the tests a display when there is none.
bash scripts/with-display.sh ctest --test-dir "${BUILD_DIR:-build}" --output-on-failure
