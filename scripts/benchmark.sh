#!/usr/bin/env bash
# Builds the benchmarks and runs them: Google Benchmark for the engine (against
# the direct per-sample evaluation and a one-pole smoothed-gain baseline) and
# the editor; then the whole plug-in through JUCE's VST3 hosting (60 s of stereo
# 48 kHz audio in 512-sample blocks, in memory) beside a pass-through VST3 hosted
# the same way (the floor that hosting costs), and the LV2 build of the same
# code through JUCE's LV2 hosting; then the render host as a batch tool, files
# and all (scripts/benchmark-render.sh).
set -euo pipefail
cd "$(dirname "$0")/.."

TARGETS="tesk_benchmarks tesk_host_benchmarks Tesk_VST3 Tesk_LV2 TeskFloor_VST3 tesk-render" bash scripts/build.sh -DTESK_BENCHMARKS=ON

echo "== machine"
lscpu | grep -E "Model name|^CPU\(s\)" || true

echo "== GateEngine::process, editor and state"
build/tesk_benchmarks --benchmark_repetitions=3 --benchmark_report_aggregates_only=true

echo "== whole plug-in through JUCE's VST3 and LV2 hosting: 60 s stereo 48 kHz, 512-sample blocks, in memory"
# Seven repetitions of each module; the median stands for it. The floor is a
# pass-through VST3 hosted the same way, so Tesk / floor is what Tesk adds.
build/tesk_host_benchmarks --benchmark_repetitions=7 --benchmark_report_aggregates_only=true

bash scripts/benchmark-render.sh build/tesk-render
