#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# How much of the window a box that answers late takes: eight simulated boxes, one of
# which answers every read 1.5 s late, with the measurement application's stand-in
# connected. After start-up the window's message thread is sampled ten times a second:
# idle is a sample in which it waits in its event loop (poll), anything else (a transfer,
# a lock, running) is busy. Meanwhile another program changes a gain of a quick box, and
# the window must report it (the other boxes are still followed).
# Twice: over libhidsim and over the real hidapi (boxes served by build/bin/hidfuse; needs
# root and /dev/fuse).
#   scripts/bench-slow-box.sh [seconds sampled, default 20] [settle seconds, default 10]
# PELLIX_BUILD_DIR chooses the build folder (default build/).
set -euo pipefail
PELLIX_ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BUILD="${PELLIX_BUILD_DIR:-$PELLIX_ROOT/build}"
SECONDS_SAMPLED="${1:-20}"
SETTLE="${2:-10}"
NBOXES=8
DELAYMS=1500

if [ -z "${PELLIX_BENCH_INNER:-}" ]; then
    source "$PELLIX_ROOT/scripts/deps.sh"
    pellix_install_deps test
    if [ ! -f "$BUILD/CMakeCache.txt" ]; then
        pellix_configure "$BUILD"
    fi
    cmake --build "$BUILD" -j"$(nproc)" --target pellix-io pellix-pipe-peer pellixctl hidsim hidfuse
    export PELLIX_BENCH_INNER=1 PELLIX_BUILD_DIR="$BUILD"
    # The pipe files are fixed paths in /tmp: a /tmp of its own where the machine allows it.
    exec "$PELLIX_ROOT/scripts/private-tmp.sh" xvfb-run -a -s "-screen 0 1280x1024x24" \
        "${BASH_SOURCE[0]}" "$SECONDS_SAMPLED" "$SETTLE"
fi

if [ -z "${PELLIX_BENCH_HID:-}" ]; then
    echo "=== over libhidsim"
    PELLIX_BENCH_HID=libhidsim "${BASH_SOURCE[0]}" "$SECONDS_SAMPLED" "$SETTLE"
    echo
    echo "=== over the real hidapi (hidfuse)"
    rc=0
    "$BUILD/bin/hidfuse" -- env PELLIX_BENCH_HID=hidraw "${BASH_SOURCE[0]}" "$SECONDS_SAMPLED" "$SETTLE" || rc=$?
    if [ "$rc" -eq 77 ]; then
        echo "skipped: hidfuse needs root, /dev/fuse and mount namespaces"
    elif [ "$rc" -ne 0 ]; then
        exit "$rc"
    fi
    exit 0
fi

WORK="$(mktemp -d "${TMPDIR:-/tmp}/pellix-bench-slow.XXXXXX")"
pids=()
source "$PELLIX_ROOT/scripts/processes.sh"
cleanup() {
    set +e
    pellix_stop_processes "${pids[@]}"
    rm -rf "$WORK"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

BOXES="$WORK/boxes"
if [ "$PELLIX_BENCH_HID" = hidraw ]; then
    BOXES="$HIDSIM_DIR"
fi
mkdir -p "$BOXES" "$WORK/home"
for i in $(seq 1 "$NBOXES"); do
    printf 'name=Box %d\nserial=SLOW-%d\ngain0=%d\ngain1=%d\n' "$i" "$i" "$((i * 3))" "$((i * 5))" > "$BOXES/box$i.box"
done
# The last box answers late, from the start.
echo "delay=$DELAYMS" >> "$BOXES/box$NBOXES.box"
export HOME="$WORK/home" XDG_CONFIG_HOME="$WORK/home/.config"

"$BUILD/bin/pellix-pipe-peer" > "$WORK/peer.out" 2>&1 &
pids+=("$!")
if [ "$PELLIX_BENCH_HID" = hidraw ]; then
    for i in $(seq 1 "$NBOXES"); do
        until [ -e "$BOXES/box$i.node" ]; do sleep 0.1; done
    done
    "$BUILD/bin/pellix-io" > "$WORK/app.out" 2>&1 &
    ctl=("$BUILD/bin/pellixctl")
else
    LD_PRELOAD="$BUILD/lib/libhidsim.so" HIDSIM_DIR="$BOXES" "$BUILD/bin/pellix-io" > "$WORK/app.out" 2>&1 &
    ctl=(env LD_PRELOAD="$BUILD/lib/libhidsim.so" HIDSIM_DIR="$BOXES" "$BUILD/bin/pellixctl")
fi
app_pid=$!
pids+=("$app_pid")

end=$((SECONDS + 60))
until xdotool search --name "Pellix I-O$" >/dev/null 2>&1; do
    if [ "$SECONDS" -ge "$end" ]; then
        echo "bench-slow-box: no window within 60 s" >&2
        exit 1
    fi
    sleep 0.2
done
sleep "$SETTLE"

# The message thread is the process's first: its current system call, or "running".
# poll is the event loop's wait (7 poll, 271 ppoll, 232 epoll_wait, 281 epoll_pwait).
idle=0
busy=0
samples=$((SECONDS_SAMPLED * 10))
changed_at=$((samples / 2))
lines_before=0
for n in $(seq 1 "$samples"); do
    if [ "$n" -eq "$changed_at" ]; then
        lines_before="$(wc -l < "$WORK/peer.out")"
        "${ctl[@]}" gain "Box 2" 1 --step 40 > "$WORK/ctl.out" 2>&1 &
        ctl_pid=$!
    fi
    read -r call _ < "/proc/$app_pid/task/$app_pid/syscall" || call=gone
    case "$call" in
        7 | 271 | 232 | 281) idle=$((idle + 1)) ;;
        *) busy=$((busy + 1)) ;;
    esac
    sleep 0.1
done
wait "$ctl_pid" || { echo "bench-slow-box: pellixctl failed: $(cat "$WORK/ctl.out")" >&2; exit 1; }
# The window reports within a scan or two of the change.
sleep 2
reported="$(tail -n +"$((lines_before + 1))" "$WORK/peer.out" | grep -c '"Box 2";0;' || true)"

echo "One box of $NBOXES answering ${DELAYMS} ms late, over $PELLIX_BENCH_HID, $samples samples of the message thread over ${SECONDS_SAMPLED} s after ${SETTLE} s:"
awk -v i="$idle" -v b="$busy" -v r="$reported" 'BEGIN {
    printf "  idle %d, busy %d: %.1f %% idle (target at least 95 %%: %s)\n", i, b, 100 * i / (i + b), (100 * i >= 95 * (i + b) ? "met" : "NOT met")
    printf "  a gain of Box 2 changed by pellixctl meanwhile: %s\n", (r > 0 ? "reported by the window" : "NOT reported")
}'
[ "$reported" -gt 0 ]
