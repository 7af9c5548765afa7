#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Soak: the shipped program under Xvfb with simulated boxes (libhidsim) and the pipe
# peer, for the given number of cycles (default 1000). Each cycle plugs or unplugs a
# box or power-cycles another, waits for the full set of gain reports that follows,
# then moves a slider one step with the mouse wheel and waits for its report. At the end the program
# quits. Prints its resident memory at cycle 100 and at the end, the gain reports the
# peer received against those expected, and any crash; fails when a report was lost,
# came in excess or carried a gain the box does not hold, or the program crashed or did
# not quit cleanly. On a build with a
# sanitizer (PELLIX_ASAN or PELLIX_TSAN) a sanitizer report fails it too.
# Runs in a /tmp of its own where the machine allows it (scripts/private-tmp.sh), else
# takes turns on /tmp/pellix-e2e.lock with the end-to-end tests of other runs (opened
# without following a link planted there).
#   scripts/soak.sh [cycles]      (PELLIX_BUILD_DIR: the build folder, default build/)
set -euo pipefail
PELLIX_ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
source "$PELLIX_ROOT/scripts/lib.sh"
BUILD="$PELLIX_BUILD"
CYCLES="${1:-1000}"
case "$CYCLES" in
    ''|*[!0-9]*) echo "usage: soak.sh [cycles]" >&2; exit 2 ;;
esac

if [ -z "${PELLIX_SOAK_INNER:-}" ]; then
    export PELLIX_SOAK_INNER=1 PELLIX_BUILD_DIR="$BUILD"
    if pellix_private_tmp_usable; then
        echo "soak: in a private /tmp (mount namespace)"
        export PELLIX_SOAK_PRIVATE=1
        # The caller's display is out of reach there: an X server of its own.
        exec env -u DISPLAY -u WAYLAND_DISPLAY "$PELLIX_ROOT/scripts/private-tmp.sh" "$0" "$@"
    fi
    echo "soak: in the shared /tmp, taking turns on /tmp/pellix-e2e.lock"
fi

if [ -z "${DISPLAY:-}" ]; then
    exec xvfb-run -a -s "$PELLIX_XVFB_SCREEN" "$0" "$@"
fi

if [ ! -f "$BUILD/CMakeCache.txt" ]; then
    cmake -S "$PELLIX_ROOT" -B "$BUILD" -DCMAKE_BUILD_TYPE=Release >/dev/null
fi
cmake --build "$BUILD" -j"$(nproc)" --target pellix-io pellix-pipe-peer hidsim >/dev/null

# The program's pipe files are fixed paths in /tmp: in a shared /tmp, runs of the
# end-to-end tests elsewhere on this machine take turns with us on this lock.
if [ -z "${PELLIX_SOAK_PRIVATE:-}" ]; then
    if [ -z "${PELLIX_SOAK_LOCKED:-}" ]; then
        export PELLIX_SOAK_LOCKED=1
        pellix_exec_holding_lock /tmp/pellix-e2e.lock "$0" "$@"
    fi
    flock -w 600 9 || { echo "soak: another run held /tmp/pellix-e2e.lock for ten minutes" >&2; exit 1; }
fi

WORK="$(mktemp -d "${TMPDIR:-/tmp}/pellix-soak.XXXXXX")"
BOXES="$WORK/boxes"
mkdir -p "$BOXES" "$WORK/home"
OUT="$WORK/pellix-io.out"
PEER="$WORK/peer.out"
app_pid=""
peer_pid=""

cleanup() {
    trap - EXIT INT TERM
    set +e
    # shellcheck disable=SC2086 # an empty one is none
    pellix_stop_processes $app_pid $peer_pid
    rm -rf "$WORK"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

TAG="Soak$$"
received() { grep -c "^1;\"$TAG " "$PEER" 2>/dev/null || true; }
at_least() { [ "$(received)" -ge "$1" ]; }
alive() { kill -0 "$app_pid" 2>/dev/null; }
rss_kb() { awk '/^VmRSS:/ { print $2 }' "/proc/$app_pid/status" 2>/dev/null || echo 0; }
box() { printf 'name=%s %s\nserial=SOAK-%s\n' "$TAG" "$1" "$1" > "$BOXES/.$1.new" && mv "$BOXES/.$1.new" "$BOXES/$1.box"; }
no_file() { [ ! -e "$1" ]; }

box A
box B

"$BUILD/bin/pellix-pipe-peer" --seconds 86400 > "$PEER" 2>&1 &
peer_pid=$!
pellix_wait_for 10 test -p /tmp/PellixIOPipe_in || { echo "soak: the pipe peer did not start" >&2; exit 1; }

HOME="$WORK/home" XDG_CONFIG_HOME="$WORK/home/.config" LD_PRELOAD="$BUILD/lib/libhidsim.so" HIDSIM_DIR="$BOXES" \
    "$BUILD/bin/pellix-io" > "$OUT" 2>&1 &
app_pid=$!

window=""
find_window() {
    window="$(xdotool search --onlyvisible --pid "$app_pid" --name "Pellix I-O" 2>/dev/null | head -1)"
    [ -n "$window" ]
}
pellix_wait_for 20 find_window || { echo "soak: the program showed no window" >&2; cat "$OUT" >&2; exit 1; }
eval "$(xdotool getwindowgeometry --shell "$window")"
WINX=$X
WINY=$Y

# The full set of the start, perhaps twice (first scan and link coming up): the count settles.
pellix_wait_for 15 at_least 4 || { echo "soak: no gain reports at start" >&2; exit 1; }
last=-1
while [ "$(received)" != "$last" ]; do
    last="$(received)"
    sleep 1.5
done
expected="$last"

# Box A's first slider (x = panel 10 + 30, its track from y 112 to 234 below the window's
# top) moves one step per wheel notch: 4 is up, 5 is down.
# No --sync: the pointer is already there from the second cycle on, and xdotool then
# waits for a move that never comes (15 s). The server takes the move before the click.
wheel_slider() {
    xdotool mousemove $(( WINX + 40 )) $(( WINY + 170 )) click "$1" >/dev/null 2>&1
}

boxes=2
c_plugged=0
lost=0
extra=0
wrong=0
# The calibrated gains of the two steps box A's slider moves between, written down here
# rather than taken from the program; every other input stays at step 0.
STEP_DB=(0.000000 1.102032)
a0_step=0
checked=0
# check_values: every report since the last check carries the gain its box holds now.
check_values() {
    local bad
    bad="$(grep "^1;\"$TAG " "$PEER" 2>/dev/null | tail -n +$((checked + 1)) | awk -F';' -v tag="$TAG" \
        -v a0="${STEP_DB[$a0_step]}" -v zero="${STEP_DB[0]}" '
        { want = ($2 == "\"" tag " A\"" && $3 == 0) ? a0 : zero
          d = $4 - want; if (d < 0) d = -d
          if (d > 0.0005) { n++; print "soak: " $0 " (expected " want " dB)" > "/dev/stderr" } }
        END { print n + 0 }')"
    wrong=$(( wrong + bad ))
    checked="$(received)"
}
# expect_reports <n>: waits for n more reports than so far expected and counts the
# shortfall as lost and any surplus as extra, so that one never hides the other.
expect_reports() {
    expected=$(( expected + $1 ))
    pellix_wait_for 10 at_least "$expected" || true
    local got
    got="$(received)"
    if [ "$got" -lt "$expected" ]; then
        lost=$(( lost + expected - got ))
    else
        extra=$(( extra + got - expected ))
    fi
    expected="$got"
    check_values
}
rss_ref=""
ref_cycle=$(( CYCLES < 200 ? (CYCLES + 1) / 2 : 100 ))
start_s=$(date +%s)
for cycle in $(seq 1 "$CYCLES"); do
    alive || break
    case $(( cycle % 3 )) in
        1)
            if [ "$c_plugged" = 0 ]; then box C; c_plugged=1; boxes=3; else rm -f "$BOXES/C.box"; c_plugged=0; boxes=2; fi ;;
        2)
            if [ "$c_plugged" = 1 ]; then rm -f "$BOXES/C.box"; c_plugged=0; boxes=2; else box C; c_plugged=1; boxes=3; fi ;;
        0)
            : > "$BOXES/B.cycle"
            pellix_wait_for 5 no_file "$BOXES/B.cycle" || true ;;
    esac
    # Every change of the bus rebuilds the panels and reports every input of every box.
    expect_reports $(( 2 * boxes ))

    # A slider moved by the mouse, one step up or back down: one report.
    if [ $(( cycle % 2 )) = 1 ]; then wheel_slider 4; a0_step=1; else wheel_slider 5; a0_step=0; fi
    expect_reports 1

    if [ "$cycle" = "$ref_cycle" ]; then
        rss_ref="$(rss_kb)"
    fi
    if [ $(( cycle % 100 )) = 0 ]; then
        echo "soak: cycle $cycle, $(received) reports, $lost lost, $extra extra, resident $(rss_kb) kB, $(( $(date +%s) - start_s )) s"
    fi
done

crashed=0
alive || crashed=1
rss_end="$(rss_kb)"
# Late reports of the last cycle count as extra.
sleep 1
expect_reports 0
got="$(received)"
quit_status=0
if [ "$crashed" = 0 ]; then
    kill -TERM "$app_pid"
    pellix_wait_for 15 bash -c "! kill -0 $app_pid 2>/dev/null" || quit_status=1
fi
wait "$app_pid" 2>/dev/null || quit_status=$?
app_pid=""

sanitizer=""
if grep -Eq '^PELLIX_(ASAN|TSAN):BOOL=ON$' "$BUILD/CMakeCache.txt"; then
    sanitizer="$(grep -E "ERROR: AddressSanitizer|ERROR: LeakSanitizer|runtime error:|WARNING: ThreadSanitizer" "$OUT" || true)"
fi

echo "soak: $cycle cycles"
echo "soak: resident memory at cycle $ref_cycle: ${rss_ref:-?} kB, at the end: $rss_end kB, growth: $(( rss_end - ${rss_ref:-$rss_end} )) kB"
echo "soak: gain reports received $got, lost $lost, extra $extra, with a gain the box does not hold $wrong"
echo "soak: crashes $crashed, exit status on quit $quit_status"
if ! grep -Eq '^PELLIX_(ASAN|TSAN):BOOL=ON$' "$BUILD/CMakeCache.txt"; then
    echo "soak: built without a sanitizer: nothing to report from one"
elif [ -n "$sanitizer" ]; then
    echo "soak: sanitizer reports:"
    echo "$sanitizer"
fi
if [ "$crashed" != 0 ] || [ "$quit_status" != 0 ] || [ "$lost" != 0 ] || [ "$extra" != 0 ] || [ "$wrong" != 0 ] || [ -n "$sanitizer" ]; then
    echo "soak: FAILED; the program's output:" >&2
    tail -50 "$OUT" >&2
    exit 1
fi
echo "soak: passed"
