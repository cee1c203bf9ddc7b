#!/usr/bin/env bash
# The sanitizer and fuzz configurations:
#   1. AddressSanitizer + UndefinedBehaviorSanitizer (clang), the whole test
#      suite (the real-time guard test excepted: it replaces the allocator the
#      sanitizer needs), then each libFuzzer target for FUZZ_SECONDS (default
#      60) from the committed seed corpus;
#   2. ThreadSanitizer (gcc), the tests that run threads against each other (those
#      registered with the ctest label "threaded", cmake/Tests.cmake), with its
#      lock-order (deadlock) detection on for all but the hosted ones, and a check
#      that the suppressions hide no race of ours.
# Both build JUCE with its assertions and leak detector on, and a failed
# assertion or a leaked object aborts (tests/sanitizers/FatalJuceAssertions.h).
# Any report fails the run. Crashes the fuzzers find are written to
# build-asan/fuzz-crashes/ and must become regression tests.
#   scripts/sanitize.sh [--build|--run] [asan|tsan]
# With neither, builds and runs both. --build only builds (CI does it in the
# background while other stages leave a core idle); --run runs, building first
# whatever is out of date. asan or tsan picks one configuration (the fuzzers go
# with asan).
set -euo pipefail
cd "$(dirname "$0")/.."

action=run
configs="asan tsan"
for arg in "$@"; do
    case "$arg" in
        --build) action=build ;;
        --run) action=run ;;
        asan|tsan) configs=$arg ;;
        *) echo "usage: scripts/sanitize.sh [--build|--run] [asan|tsan]" >&2; exit 2 ;;
    esac
done

fuzz_seconds="${FUZZ_SECONDS:-60}"
juce_dir=$(bash scripts/setup.sh | tail -n 1)
export CCACHE_BASEDIR="$PWD"

build_asan() {
    CC=clang CXX=clang++ cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Release \
        -DTESK_JUCE_DIR="$juce_dir" -DTESK_ASAN=ON -DTESK_FUZZ=ON -DTESK_TESTS=ON >/dev/null
    cmake --build build-asan
}
build_tsan() {
    cmake -S . -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE=Release -DTESK_JUCE_DIR="$juce_dir" -DTESK_TSAN=ON -DTESK_TESTS=ON >/dev/null
    cmake --build build-tsan --target tesk_processor_tests tesk_editor_tests tesk_host_tests tesk_tsan_suppression_check
}

run_asan() {
    echo "== AddressSanitizer + UndefinedBehaviorSanitizer"
    build_asan

    # handle_abort: a failed JUCE assertion aborts; print where it came from.
    export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1:strict_string_checks=1:detect_stack_use_after_return=1:handle_abort=1"
    export LSAN_OPTIONS="suppressions=$PWD/tests/sanitizers/lsan.supp:print_suppressions=0"
    export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
    bash scripts/with-display.sh ctest --test-dir build-asan --output-on-failure

    echo "== fuzzing, ${fuzz_seconds} s per target, the targets side by side"
    mkdir -p build-asan/fuzz-crashes
    # Each libFuzzer run is one process on one core: the targets run side by side, each
    # for its full time (on two cores the third shares them, and still gets its time).
    fuzz_target() {
        local target=$1 corpus="build-asan/fuzz-corpus/$1"
        mkdir -p "$corpus"
        cp -n tests/fuzz/corpus/"$target"/* "$corpus"/ 2>/dev/null || true
        # libFuzzer's own runtime comes first in these binaries; the shared sanitizer runtime is still the one in use.
        # The dictionary holds the XML and numeric tokens (and malformed UTF-8) that reach
        # the readers' corners far sooner than random bytes do.
        ASAN_OPTIONS="$ASAN_OPTIONS:verify_asan_link_order=0:detect_leaks=0" \
        build-asan/tesk_fuzz_"$target" -max_total_time="$fuzz_seconds" -max_len=8192 -timeout=10 \
            -dict=tests/fuzz/"$target".dict \
            -artifact_prefix=build-asan/fuzz-crashes/"$target"- -print_final_stats=1 "$corpus" \
            > build-asan/fuzz-"$target".log 2>&1
}
declare -A fuzz_pids
for target in state preset xml; do
    fuzz_target "$target" &
    fuzz_pids[$target]=$!
done
fuzz_failed=0
for target in state preset xml; do
    status=0
    wait "${fuzz_pids[$target]}" || status=$?
    grep -E "^(stat::number_of_executed_units|stat::peak_rss_mb|#[0-9]+ *DONE|==[0-9]+==ERROR|SUMMARY)" \
        build-asan/fuzz-"$target".log | sed "s/^/[$target] /" || true
    if [ "$status" -ne 0 ]; then
        echo "[$target] the fuzzer exited with status $status (whole log: build-asan/fuzz-$target.log)" >&2
        tail -n 40 build-asan/fuzz-"$target".log >&2
        fuzz_failed=1
    fi
done
[ "$fuzz_failed" -eq 0 ] || exit 1

}

run_tsan() {
    echo "== ThreadSanitizer"
    build_tsan
    # Lock-order inversions (a lock taken while holding another, and the two taken the other
    # way round elsewhere: a deadlock waiting to happen) are reported and fail the run, as
    # data races do: the processor's and editor's threaded tests (state calls against preset
    # operations, the host that locks in its parameter callback) and the suppression check.
    tsan_options="halt_on_error=1:handle_abort=1:suppressions=$PWD/tests/sanitizers/tsan.supp"
    TSAN_OPTIONS="$tsan_options:detect_deadlocks=1:second_deadlock_stack=1" \
        bash scripts/with-display.sh ctest --test-dir build-tsan --output-on-failure -L threaded -LE '^host'
    # The hosted conformance tests still run without it: JUCE's MessageManagerLock, which its
    # VST3 wrapper's factory takes for every new instance, leaves TSan believing the lock is
    # held after it is gone, and over dozens of instances that trips the detector's own limit
    # on locks held at once. Data races are still reported and fail the run.
    # history_size=7: the suppressions for JUCE's LV2 hosting match through the audio
    # thread's side of a report, which the default history once failed to restore.
    TSAN_OPTIONS="$tsan_options:detect_deadlocks=0:history_size=7" \
        bash scripts/with-display.sh ctest --test-dir build-tsan --output-on-failure -L '^host-threaded'
}

for config in $configs; do
    case "$action" in
        build)
            echo "== building the $config configuration"
            "build_$config" ;;
        *) "run_$config" ;;
    esac
done
