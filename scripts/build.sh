#!/usr/bin/env bash
# Configures and builds Tesk (Release, Ninja, ccache when present).
#   scripts/build.sh [extra cmake -D options...]
# BUILD_DIR (default: build) and TARGETS (default: all) can be set in the
# environment.
set -euo pipefail
cd "$(dirname "$0")/.."

juce_dir=$(bash scripts/setup.sh | tail -n 1)

# Paths inside the clone become relative for ccache, so a fresh clone elsewhere
# (as CI makes) reuses what an earlier build compiled.
export CCACHE_BASEDIR="$PWD"
build_dir="${BUILD_DIR:-build}"

cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=Release \
      -DTESK_JUCE_DIR="$juce_dir" "$@"

if [ -n "${TARGETS:-}" ]; then
    # shellcheck disable=SC2086
    cmake --build "$build_dir" --target $TARGETS
else
    cmake --build "$build_dir"
fi
