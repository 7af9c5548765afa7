#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# What Pellix I-O costs with many boxes, side by side with a bare JUCE 7 window
# (benchmarks/bare-window) under one Xvfb (-noreset, the pointer parked in a corner), for
# each number of boxes given, over libhidsim and over the real hidapi (hidfuse's nodes):
# start-up to the mapped window (the bare window's beside it) and to the full gain set at
# the measurement application's stand-in; idle wake-ups, CPU, system calls and resident
# memory, each beside the bare window's; a plug of one more box to its first report; a
# gain changed with pellixctl on one box to the stand-in's report of it.
#   scripts/bench-scale.sh [N...]    default 8 64 128
# PELLIX_BUILD_DIR chooses the build folder (default build/); PELLIX_BENCH_SECONDS the idle
# period measured (10 s; system calls are counted over a second period as long).
set -euo pipefail
PELLIX_ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
source "$PELLIX_ROOT/scripts/lib.sh"
BUILD="$PELLIX_BUILD"
IDLE_SECONDS="${PELLIX_BENCH_SECONDS:-10}"
[ "$#" -gt 0 ] || set -- 8 64 128

if [ -z "${PELLIX_BENCH_INNER:-}" ]; then
    pellix_build test pellix-io pellix-pipe-peer pellixctl hidsim pellix-bare-window hidfuse
    export PELLIX_BENCH_INNER=1
    PELLIX_XVFB_SCREEN="$PELLIX_XVFB_SCREEN -noreset"
    pellix_exec_alone "${BASH_SOURCE[0]}" "$@"
fi

if [ -z "${PELLIX_BENCH_HID:-}" ]; then
    pellix_over_both_hids PELLIX_BENCH_HID "${BASH_SOURCE[0]}" "$@"
    exit
fi

pellix_work_dir bench-scale
BOXES="$WORK/boxes"
[ "$PELLIX_BENCH_HID" = hidraw ] && BOXES="$HIDSIM_DIR"
mkdir -p "$BOXES"
pellix_hid_command "$PELLIX_BENCH_HID" "$BOXES"

now_us() { echo "${EPOCHREALTIME/./}"; }
ms_since() { awk -v a="$1" -v b="$(now_us)" 'BEGIN { printf "%.0f", (b - a) / 1000 }'; }
fail() { echo "bench-scale: $*" >&2; exit 1; }
lines() { wc -l < "$1"; }

# Context switches and CPU time (ns) of every thread of a process, summed.
usage() {
    local task sw=0 ns=0 s n
    for task in /proc/"$1"/task/*; do
        s="$(awk '/^(voluntary|nonvoluntary)_ctxt_switches:/ { n += $2 } END { print n + 0 }' "$task/status" 2>/dev/null)" || continue
        n="$(awk '{ print $1 }' "$task/schedstat" 2>/dev/null)" || continue
        sw=$((sw + s)) ns=$((ns + n))
    done
    echo "$sw $ns"
}
rss_kb() { awk '/^VmRSS:/ { print $2 }' /proc/"$1"/status; }
syscalls_per_s() {
    timeout -s INT "$IDLE_SECONDS" strace -c -f -p "$1" -o "$WORK/strace.$1" >/dev/null 2>&1 || true
    awk -v secs="$IDLE_SECONDS" '$NF == "total" { print $(NF - 2) / secs; found = 1 } END { if (! found) print 0 }' "$WORK/strace.$1"
}
make_box() {
    printf 'name=Box %d\nserial=SCALE-%03d\ngain0=%d\ngain1=%d\n' "$1" "$1" "$(($1 % 40))" "$((($1 * 7) % 40))" > "$BOXES/box$1.box"
}
wait_for_nodes() {
    [ "$PELLIX_BENCH_HID" = hidraw ] || return 0
    local i
    for i in "$@"; do
        pellix_wait_for 60 test -e "$BOXES/box$i.node" || fail "box $i has no node"
    done
}

printf '%-5s %-11s %-10s %-16s %-16s %-10s %-14s %-9s %-8s\n' "boxes" "map app/bare" "full set" \
    "wake-ups/s app" "syscalls/s app" "CPU ratio" "memory ratio" "plug" "pellixctl"
for N in "$@"; do
    rm -f "$BOXES"/*.box
    [ "$PELLIX_BENCH_HID" = hidraw ] && pellix_wait_for 60 bash -c "! ls '$BOXES'/*.node >/dev/null 2>&1"
    for i in $(seq 1 "$N"); do make_box "$i"; done
    wait_for_nodes $(seq 1 "$N")
    rm -rf "$WORK/home" && mkdir -p "$WORK/home"
    export HOME="$WORK/home" XDG_CONFIG_HOME="$WORK/home/.config"

    "$BUILD/bin/pellix-pipe-peer" > "$WORK/peer.out" 2>&1 &
    peer_pid=$!
    start="$(now_us)"
    "$BUILD/bin/pellix-bare-window" > "$WORK/bare.out" 2>&1 &
    bare_pid=$!
    pellix_wait_for 60 xdotool search --onlyvisible --name "^Bare JUCE window$" || fail "no bare window"
    bare_map="$(ms_since "$start")"

    start="$(now_us)"
    "${PELLIX_HID_COMMAND[@]}" "$BUILD/bin/pellix-io" > "$WORK/app.out" 2>&1 &
    app_pid=$!
    pids=("$peer_pid" "$bare_pid" "$app_pid")
    pellix_wait_for 60 xdotool search --onlyvisible --name "Pellix I-O$" || fail "no window with $N boxes"
    app_map="$(ms_since "$start")"
    pellix_wait_for 120 bash -c "[ \$(wc -l < '$WORK/peer.out') -ge $((N * 2)) ]" || fail "no full set with $N boxes"
    app_full="$(ms_since "$start")"
    xdotool mousemove 0 0
    sleep 5

    read -r app_sw0 app_ns0 < <(usage "$app_pid")
    read -r bare_sw0 bare_ns0 < <(usage "$bare_pid")
    t0="$(now_us)"
    sleep "$IDLE_SECONDS"
    read -r app_sw1 app_ns1 < <(usage "$app_pid")
    read -r bare_sw1 bare_ns1 < <(usage "$bare_pid")
    secs="$(awk -v a="$t0" -v b="$(now_us)" 'BEGIN { print (b - a) / 1e6 }')"
    app_rss="$(rss_kb "$app_pid")" bare_rss="$(rss_kb "$bare_pid")"
    app_calls="$(syscalls_per_s "$app_pid")"
    bare_calls="$(syscalls_per_s "$bare_pid")"

    # One more box: from its file to its first report.
    before="$(lines "$WORK/peer.out")"
    start="$(now_us)"
    make_box $((N + 1))
    plug_ms=-1
    pellix_wait_for 60 grep -q "Box $((N + 1))" "$WORK/peer.out" && plug_ms="$(ms_since "$start")"

    # pellixctl on box 1: from the command's start to the report of the new gain.
    before="$(lines "$WORK/peer.out")"
    start="$(now_us)"
    "${PELLIX_HID_COMMAND[@]}" "$BUILD/bin/pellixctl" gain SCALE-001 1 --step 45 > /dev/null \
        || fail "pellixctl gain failed"
    ctl_ms=-1
    pellix_wait_for 30 bash -c "tail -n +$((before + 1)) '$WORK/peer.out' | grep -q 'Box 1\\b'" \
        && ctl_ms="$(ms_since "$start")"

    pellix_stop_processes "$app_pid" "$bare_pid" "$peer_pid" || true
    pids=()

    awk -v n="$N" -v am="$app_map" -v bm="$bare_map" -v af="$app_full" -v secs="$secs" \
        -v asw=$((app_sw1 - app_sw0)) -v bsw=$((bare_sw1 - bare_sw0)) -v ans=$((app_ns1 - app_ns0)) -v bns=$((bare_ns1 - bare_ns0)) \
        -v ac="$app_calls" -v bc="$bare_calls" -v ar="$app_rss" -v br="$bare_rss" -v pl="$plug_ms" -v cm="$ctl_ms" 'BEGIN {
        printf "%-5d %5d/%-5d %7d ms %6.1f (%5.0f) %6.0f (%5.0f) %10.3f %6.2f (%4.1f MB) %6d ms %5d ms\n",
            n, am, bm, af, asw / secs, bsw / secs, ac, bc, ans / (bns > 0 ? bns : 1), ar / (br > 0 ? br : 1), ar / 1024, pl, cm
    }'
done
echo "(bare window in brackets; CPU and memory ratios are pellix-io over the bare window; map in ms; -1: no report within 60 s or 30 s)"
