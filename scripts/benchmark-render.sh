#!/usr/bin/env bash
# tesk-render as a batch tool, timed as a whole: throughput for a folder of
# stems at -j 1 and -j 2, and the peak resident memory for one 2-hour file
# (the render streams, so memory must not grow with the file's length).
# Inputs are generated with sox into a temporary folder and deleted after.
#   scripts/benchmark-render.sh [path to tesk-render]   (default: build/tesk-render)
set -euo pipefail
cd "$(dirname "$0")/.."

render="${1:-build/tesk-render}"
[ -x "$render" ] || { echo "no $render: build it first (scripts/build.sh)" >&2; exit 1; }
command -v sox >/dev/null || { echo "sox is missing: run scripts/setup.sh" >&2; exit 1; }

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

stems=16
stem_seconds=30
long_seconds=7200

# Runs tesk-render under /usr/bin/time; prints wall seconds and peak RSS in KB.
timed() {
    /usr/bin/time -f "%e %M" -o "$tmp/time" "$render" "$@" --quiet
    cat "$tmp/time"
}

echo "== batch: $stems stereo 48 kHz stems of $stem_seconds s, gated (rate 1/16, swing 0.6)"
mkdir -p "$tmp/stems"
for i in $(seq 1 "$stems"); do
    sox -n -r 48000 -c 2 -b 24 "$tmp/stems/stem$i.wav" synth "$stem_seconds" pinknoise vol 0.5
done
for jobs in 1 2; do
    for run in 1 2 3; do
        read -r wall kb < <(timed --in "$tmp/stems" --out-dir "$tmp/out" -j "$jobs" --set rate=3 --set swing=0.6)
        awk -v w="$wall" -v n="$stems" -v s="$((stems * stem_seconds))" -v kb="$kb" -v j="$jobs" 'BEGIN {
            printf "-j %d: %.2f s wall, %.1f files/s, %.0f s of audio per second, peak RSS %.0f MB\n", j, w, n / w, s / w, kb / 1024 }'
        rm -rf "$tmp/out"
    done
done

echo "== one 2-hour stereo 48 kHz file (FLAC in, FLAC out): peak resident memory"
sox -n -r 48000 -c 2 -b 16 "$tmp/long.flac" synth "$long_seconds" sine 110 sine 165 tremolo 2 60
for extra in "" "--png $tmp/long.png"; do
    # shellcheck disable=SC2086
    read -r wall kb < <(timed --in "$tmp/long.flac" --out "$tmp/long-out.flac" $extra)
    awk -v w="$wall" -v kb="$kb" -v s="$long_seconds" -v x="${extra:+ with the picture}" 'BEGIN {
        printf "2 h file%s: %.1f s wall (%.0fx real time), peak RSS %.0f MB\n", x, w, s / w, kb / 1024 }'
    rm -f "$tmp/long-out.flac"
done
