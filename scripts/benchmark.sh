#!/usr/bin/env bash
# Builds the benchmarks and runs them: Google Benchmark for the engine, the
# whole plug-in through the render host (60 s of stereo 48 kHz audio in
# 512-sample blocks, timed as a whole, three runs), and the render host as a
# batch tool (scripts/benchmark-render.sh).
set -euo pipefail
cd "$(dirname "$0")/.."

TARGETS="tesk_benchmarks Tesk_VST3 tesk-render" bash scripts/build.sh -DTESK_BENCHMARKS=ON

echo "== machine"
lscpu | grep -E "Model name|^CPU\(s\)" || true

echo "== GateEngine::process"
build/tesk_benchmarks --benchmark_repetitions=3 --benchmark_report_aggregates_only=true

echo "== whole plug-in through the VST3 host: 60 s stereo 48 kHz, 512-sample blocks"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
for run in 1 2 3; do
    build/tesk-render --seconds 60 --sample-rate 48000 --block 512 --out "$tmp/bench.wav"
done

bash scripts/benchmark-render.sh build/tesk-render
