#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Builds the libFuzzer harnesses (clang, AddressSanitizer, UndefinedBehaviorSanitizer)
# in build-fuzz and runs them, one process a core at a time (PELLIX_FUZZ_JOBS sets how many).
#   scripts/fuzz.sh [seconds per harness, default 300] [harness...]
# PELLIX_FUZZ_RUNS=<n> also ends each run after n executions.
# A crash, a leak, undefined behaviour or a failed property fails the script; the
# input that did it is kept in build-fuzz/fuzz-artifacts/<harness>/.
set -euo pipefail
PELLIX_ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
source "$PELLIX_ROOT/scripts/lib.sh"
source "$PELLIX_ROOT/scripts/deps.sh"

pellix_install_deps test

seconds="${1:-300}"
shift || true
harnesses=("$@")
if [ ${#harnesses[@]} -eq 0 ]; then
    harnesses=(frames gaintext codec firmware name windowstate utf8 dbus inputs osc)
fi

build="$PELLIX_ROOT/build-fuzz"
pellix_configure "$build" -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DPELLIX_FUZZ=ON \
    -DPELLIX_UNIT_ONLY=ON -DPELLIX_BUILD_TESTS=OFF -DPELLIX_BUILD_BENCHMARKS=OFF
cmake --build "$build" -j"$(nproc)" --target pellix_fuzzers

export ASAN_OPTIONS="detect_leaks=1:abort_on_error=0"
export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1"

# One harness a core at a time: each is a single process.
parallel="${PELLIX_FUZZ_JOBS:-$(nproc)}"
fuzz_one() {
    local h="$1"
    local exe="$build/fuzz/fuzz_$h"
    local seeds="$PELLIX_ROOT/fuzz/corpus/$h"
    # New inputs go to a corpus of the build's own; the seeds in the tree stay as they are.
    local work="$build/fuzz-corpus/$h"
    local artifacts="$build/fuzz-artifacts/$h"
    local log="$build/fuzz-logs/$h.log"
    mkdir -p "$work" "$artifacts" "$(dirname "$log")"
    local args=(-max_total_time="$seconds" -timeout=30 -rss_limit_mb=2048 -print_final_stats=1
                -artifact_prefix="$artifacts/" "$work" "$seeds")
    if [ -n "${PELLIX_FUZZ_RUNS:-}" ]; then
        args=(-runs="$PELLIX_FUZZ_RUNS" "${args[@]}")
    fi
    local run=("$exe" "${args[@]}")
    # The window state goes through the framework's displays.
    if [ "$h" = windowstate ] && [ -z "${DISPLAY:-}" ]; then
        run=(xvfb-run -a -s "$PELLIX_XVFB_SCREEN" "${run[@]}")
    fi
    local rc=0
    "${run[@]}" >"$log" 2>&1 || rc=$?
    echo "$rc" > "$build/fuzz-logs/$h.rc"
}

for h in "${harnesses[@]}"; do
    while [ "$(jobs -rp | wc -l)" -ge "$parallel" ]; do
        wait -n || true
    done
    echo "== fuzz_$h for up to ${seconds}s"
    rm -f "$build/fuzz-logs/$h.rc"
    fuzz_one "$h" &
done
wait

status=0
summary=()
for h in "${harnesses[@]}"; do
    artifacts="$build/fuzz-artifacts/$h"
    log="$build/fuzz-logs/$h.log"
    rc="$(cat "$build/fuzz-logs/$h.rc" 2>/dev/null || echo 1)"
    # The last status line of libFuzzer: executions, coverage, features, speed.
    line="$(grep -E '^#[0-9]+' "$log" | tail -1 || true)"
    execs="$(grep -E '^stat::number_of_executed_units:' "$log" | awk '{print $2}' || true)"
    speed="$(grep -E '^stat::average_exec_per_sec:' "$log" | awk '{print $2}' || true)"
    cov="$(sed -nE 's/.* cov: ([0-9]+) ft: ([0-9]+).*/cov \1 ft \2/p' <<<"$line")"
    if [ "$rc" -ne 0 ]; then
        status=1
        echo "fuzz_$h FAILED (exit $rc); the end of $log:" >&2
        tail -40 "$log" >&2
        summary+=("fuzz_$h: FAILED, input in $artifacts")
    else
        summary+=("fuzz_$h: ${execs:-?} executions, ${speed:-?} exec/s, ${cov:-no coverage line}")
    fi
done

echo "== Fuzzing summary"
printf '%s\n' "${summary[@]}"
exit "$status"
