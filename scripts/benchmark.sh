#!/usr/bin/env bash
# Builds the benchmarks and runs them: Google Benchmark for the engine (against
# the direct per-sample evaluation and a one-pole smoothed-gain baseline) and
# the editor, then the whole plug-in through the render host (60 s of stereo
# 48 kHz audio in 512-sample blocks, timed as a whole, three runs each) beside
# a pass-through VST3 rendered the same way (the floor that hosting costs), and
# the LV2 build of the same code through JUCE's LV2 hosting; then the render host
# as a batch tool (scripts/benchmark-render.sh).
set -euo pipefail
cd "$(dirname "$0")/.."

TARGETS="tesk_benchmarks Tesk_VST3 Tesk_LV2 TeskFloor_VST3 tesk-render" bash scripts/build.sh -DTESK_BENCHMARKS=ON

echo "== machine"
lscpu | grep -E "Model name|^CPU\(s\)" || true

echo "== GateEngine::process, editor and state"
build/tesk_benchmarks --benchmark_repetitions=3 --benchmark_report_aggregates_only=true

echo "== whole plug-in through the VST3 and LV2 hosts: 60 s stereo 48 kHz, 512-sample blocks"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
floor=build/TeskFloor_artefacts/Release/VST3/TeskFloor.vst3
tesk=build/Tesk_artefacts/Release/VST3/Tesk.vst3
tesk_lv2=build/Tesk_artefacts/Release/LV2/Tesk.lv2

# Seven renders of each module, taking turns so both see the same machine. A
# render takes tens of milliseconds, so one preemption on a shared machine can
# double it: the fastest run is the least disturbed, and the median is shown too.
for run in 1 2 3 4 5 6 7; do
    for module in "$floor" "$tesk" "$tesk_lv2"; do
        build/tesk-render --plugin "$module" --seconds 60 --sample-rate 48000 --block 512 --out "$tmp/bench.wav" 2>/dev/null \
            | sed -n "s|.*in \([0-9.]*\) s (\([0-9.]*\)x real time).*|$(basename "$module" | sed 's/\.vst3$//; s/\.lv2$/LV2/') \2|p"
    done
done | tee "$tmp/speeds"

awk '{ speeds[$1] = speeds[$1] " " $2 }
     END {
         for (name in speeds) {
             n = split(substr(speeds[name], 2), v, " ")
             for (i = 1; i <= n; ++i) for (j = i + 1; j <= n; ++j) if (v[j] > v[i]) { t = v[i]; v[i] = v[j]; v[j] = t }
             best[name] = v[1]; median[name] = v[int((n + 1) / 2)]
         }
         printf "Tesk: fastest %.0fx real time, median %.0fx\n", best["Tesk"], median["Tesk"]
         printf "pass-through floor: fastest %.0fx real time, median %.0fx\n", best["TeskFloor"], median["TeskFloor"]
         printf "Tesk / floor (cost): %.2fx fastest, %.2fx median\n", best["TeskFloor"] / best["Tesk"], median["TeskFloor"] / median["Tesk"]
         printf "Tesk as LV2: fastest %.0fx real time, median %.0fx; LV2 / VST3 (cost): %.2fx fastest, %.2fx median\n", best["TeskLV2"], median["TeskLV2"], best["Tesk"] / best["TeskLV2"], median["Tesk"] / median["TeskLV2"]
     }' "$tmp/speeds"

bash scripts/benchmark-render.sh build/tesk-render
