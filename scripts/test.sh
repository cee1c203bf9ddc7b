#!/usr/bin/env bash
# Sets up, builds everything and runs every test (ctest).
set -euo pipefail
cd "$(dirname "$0")/.."

# With Debian's x42, SWH and LSP plug-ins installed beside Tesk, as on a
# producer's machine, and Debian's lv2file (a minimal LV2 host); the tests that
# render through them may not skip.
# The benchmarks are built too (not run): they link like the shipped binaries,
# and a build nobody runs is where a link error hides.
TESK_SETUP_THIRD_PARTY_PLUGINS=1 bash scripts/build.sh -DTESK_TESTS=ON -DTESK_BENCHMARKS=ON
export TESK_REQUIRE_THIRD_PARTY_PLUGINS=1

# Menus and dialogs open real windows: give the tests a display when there is none.
bash scripts/with-display.sh ctest --test-dir "${BUILD_DIR:-build}" --output-on-failure
