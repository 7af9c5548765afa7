#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Builds and runs every test, one short run of each benchmark and a short soak of the
# shipped program, then the unit and display tests again under AddressSanitizer with
# UndefinedBehaviorSanitizer, the threaded ones under ThreadSanitizer, and each fuzz
# harness for a short while.
set -euo pipefail
PELLIX_ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
PELLIX_BUILD_DIR="$PELLIX_ROOT/build" source "$PELLIX_ROOT/scripts/lib.sh"
source "$PELLIX_ROOT/scripts/deps.sh"

pellix_install_deps test

jobs="$(nproc)"
status=0

# Always on an X server of our own: the caller's desktop (its window manager, its
# focus, its file dialogs) has no say in the display tests.
run_ctest() {
    # run_ctest <build dir> [ctest args...]
    local dir="$1"
    shift
    (cd "$dir" && pellix_on_own_display ctest --output-on-failure "$@") || status=1
}

# The end-to-end tests and the soak run the shipped program, whose pipe files are
# fixed paths in /tmp: where the machine allows it they get a /tmp of their own, so
# that a Pellix I-O or a peer running beside them neither joins in nor is disturbed.
# Elsewhere they only take turns with other runs of ours on /tmp/pellix-e2e.lock.
private_tmp=()
if pellix_private_tmp_usable; then
    private_tmp=(env PELLIX_BUILD_DIR="$PELLIX_ROOT/build" "$PELLIX_ROOT/scripts/private-tmp.sh")
    echo "== The end-to-end tests and the soak: in a private /tmp (mount namespace)"
else
    echo "== The end-to-end tests and the soak: in the shared /tmp, taking turns on /tmp/pellix-e2e.lock"
fi

echo "== Release build and all tests"
pellix_configure "$PELLIX_ROOT/build"
cmake --build "$PELLIX_ROOT/build" -j"$jobs"
# The shipped program runs in the e2e tests and in the screen-reader ones (a11y). Every
# test process has its own X server, HOME and (as root) /tmp: in a private /tmp all of them
# run side by side in one pass; elsewhere the e2e and a11y ones come after the others.
if [ ${#private_tmp[@]} -gt 0 ]; then
    (cd "$PELLIX_ROOT/build" && "${private_tmp[@]}" env -u DISPLAY -u WAYLAND_DISPLAY \
        xvfb-run -a -s "$PELLIX_XVFB_SCREEN" ctest --output-on-failure -j"$jobs") || status=1
else
    run_ctest "$PELLIX_ROOT/build" -j"$jobs" -LE '^(e2e|a11y)$'
    run_ctest "$PELLIX_ROOT/build" -j"$jobs" -L '^(e2e|a11y)$'
fi

echo "== The command line and the window over the real hidapi and libudev (boxes served by hidfuse)"
real_hid="ran"
run_real_hid() {
    local rc=0
    (cd "$PELLIX_ROOT/build" && "${private_tmp[@]}" "$PELLIX_ROOT/scripts/with-real-hidapi.sh" "$@") || rc=$?
    if [ "$rc" -eq 77 ]; then
        real_hid="SKIPPED (needs root, /dev/fuse and mount namespaces)"
    elif [ "$rc" -ne 0 ]; then
        status=1
    fi
}
run_real_hid bin/hidsim_tests --gtest_filter='CtlProcess.*:HidLayer.*'
run_real_hid bin/device_tests --gtest_filter='HidApi.*'
run_real_hid env -u DISPLAY -u WAYLAND_DISPLAY xvfb-run -a -s "$PELLIX_XVFB_SCREEN" bin/e2e_tests \
    --gtest_filter='E2E.PanelsFollowBoxesPluggedAndUnplugged:E2E.BoxPowerCycledBetweenTwoScansTakesTheNextStep:E2E/BoxRenameTest.ThroughTheDialogShowsAfterAPowerCycle/*:E2E.BoxThatRefusesAChangeIsShownOnItsPanelAndLoggedOnce:CtlE2E.GainSetByTheCommandLineShowsInTheWindowAndReachesThePeer:CtlE2E.TheWindowAndOtherCommandsKeepOffABoxWhileItsFirmwareIsWritten'

echo "== One short run of each benchmark (they must not rot; the figures mean nothing here)"
# Every benchmark executable is named *_bench.
for bench in "$PELLIX_ROOT"/build/bin/*_bench; do
    [ -x "$bench" ] || continue
    echo "-- $(basename "$bench")"
    # In the private /tmp too: a benchmark of the main panel opens the link's pipe files.
    (cd "$PELLIX_ROOT/build" && "${private_tmp[@]}" env -u DISPLAY -u WAYLAND_DISPLAY \
        xvfb-run -a -s "$PELLIX_XVFB_SCREEN" "$bench" --benchmark_min_time=0.01 --benchmark_repetitions=1) \
        || { echo "$(basename "$bench") failed" >&2; status=1; }
done

# The whole-process benchmarks too, in their shortest form.
for script in "scripts/bench-idle.sh 2" "scripts/bench-latency.sh 2" "scripts/bench-slow-box.sh 2 3" \
              "benchmarks/ctl/bench.sh $PELLIX_ROOT/build 3"; do
    echo "-- $script"
    # shellcheck disable=SC2086
    PELLIX_BUILD_DIR="$PELLIX_ROOT/build" "$PELLIX_ROOT"/$script >/dev/null || { echo "$script failed" >&2; status=1; }
done

echo "== Soak: 50 cycles of plugging, power cycles and slider moves"
# Fails on a crash, an unclean quit or a gain report lost or extra; a /tmp of its own as above.
# Without DISPLAY it starts an X server of its own.
env -u DISPLAY -u WAYLAND_DISPLAY PELLIX_BUILD_DIR="$PELLIX_ROOT/build" "$PELLIX_ROOT/scripts/soak.sh" 50 || status=1

# The sanitizer passes build the library with the unit and display tests (not the
# shipped program, so not the end-to-end ones); the display tests run on our own X server.
echo "== Unit and display tests under AddressSanitizer and UndefinedBehaviorSanitizer"
pellix_configure "$PELLIX_ROOT/build-asan" -DPELLIX_ASAN=ON -DPELLIX_UNIT_ONLY=ON -DPELLIX_DISPLAY_TESTS=ON \
    -DPELLIX_BUILD_BENCHMARKS=OFF
cmake --build "$PELLIX_ROOT/build-asan" -j"$jobs"
ASAN_OPTIONS=detect_leaks=1 LSAN_OPTIONS="suppressions=$PELLIX_ROOT/scripts/lsan.supp" \
    UBSAN_OPTIONS=print_stacktrace=1 run_ctest "$PELLIX_ROOT/build-asan" -j"$jobs" -L '^(unit|gui)$'

echo "== Threaded tests under ThreadSanitizer"
pellix_configure "$PELLIX_ROOT/build-tsan" -DPELLIX_TSAN=ON -DPELLIX_UNIT_ONLY=ON -DPELLIX_DISPLAY_TESTS=ON \
    -DPELLIX_BUILD_BENCHMARKS=OFF
cmake --build "$PELLIX_ROOT/build-tsan" -j"$jobs"
# Newer kernels randomise more address bits than this runtime's layout allows.
TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" setarch "$(uname -m)" -R \
    bash -c "$(declare -p PELLIX_XVFB_SCREEN; declare -f pellix_on_own_display run_ctest); status=0; run_ctest '$PELLIX_ROOT/build-tsan' -j$jobs -L tsan; exit \$status" || status=1

echo "== The fuzz harnesses, briefly, under AddressSanitizer and UndefinedBehaviorSanitizer"
"$PELLIX_ROOT/scripts/fuzz.sh" 20 || status=1

echo "Tests over the real hidapi: $real_hid"
if [ "$status" -ne 0 ]; then
    echo "Some tests failed." >&2
fi
exit "$status"
