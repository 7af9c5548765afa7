#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Builds and runs every test, a short soak of the shipped program, then the unit tests
# again under AddressSanitizer with UndefinedBehaviorSanitizer, and the threaded ones
# under ThreadSanitizer.
set -euo pipefail
PELLIX_ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
source "$PELLIX_ROOT/scripts/deps.sh"

pellix_install_deps test

jobs="$(nproc)"
status=0

run_ctest() {
    # run_ctest <build dir> [ctest args...]
    local dir="$1"
    shift
    if [ -z "${DISPLAY:-}" ]; then
        (cd "$dir" && xvfb-run -a -s "-screen 0 1280x1024x24" ctest --output-on-failure "$@") || status=1
    else
        (cd "$dir" && ctest --output-on-failure "$@") || status=1
    fi
}

echo "== Release build and all tests"
pellix_configure "$PELLIX_ROOT/build"
cmake --build "$PELLIX_ROOT/build" -j"$jobs"
run_ctest "$PELLIX_ROOT/build" -j"$jobs"

echo "== Soak: 50 cycles of plugging, power cycles and slider moves"
# Fails on a crash, a sanitizer report or a lost gain report.
PELLIX_BUILD_DIR="$PELLIX_ROOT/build" "$PELLIX_ROOT/scripts/soak.sh" 50 || status=1

echo "== Unit tests under AddressSanitizer and UndefinedBehaviorSanitizer"
pellix_configure "$PELLIX_ROOT/build-asan" -DPELLIX_ASAN=ON -DPELLIX_UNIT_ONLY=ON -DPELLIX_BUILD_BENCHMARKS=OFF
cmake --build "$PELLIX_ROOT/build-asan" -j"$jobs"
ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 run_ctest "$PELLIX_ROOT/build-asan" -j"$jobs" -L unit

echo "== Threaded tests under ThreadSanitizer"
pellix_configure "$PELLIX_ROOT/build-tsan" -DPELLIX_TSAN=ON -DPELLIX_UNIT_ONLY=ON -DPELLIX_BUILD_BENCHMARKS=OFF
cmake --build "$PELLIX_ROOT/build-tsan" -j"$jobs"
# Newer kernels randomise more address bits than this runtime's layout allows.
TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" setarch "$(uname -m)" -R \
    bash -c "$(declare -f run_ctest); status=0; run_ctest '$PELLIX_ROOT/build-tsan' -j$jobs -L tsan; exit \$status" || status=1

if [ "$status" -ne 0 ]; then
    echo "Some tests failed." >&2
fi
exit "$status"
