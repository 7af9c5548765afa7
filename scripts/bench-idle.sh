#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# What Pellix I-O costs while nobody touches it, side by side with a bare JUCE 7
# window (benchmarks/bare-window) under one Xvfb: the program with eight simulated
# boxes and six other HID devices (mice, keyboards, a headset) and the measurement
# application's stand-in connected, both left alone for a while, then wake-ups
# (context switches, voluntary and not) per second for each of their threads and
# their CPU use, with the ratio between the two, then system calls per second
# (strace -c, over a second period of the same length) and resident memory.
# Twice: over libhidsim (preloaded in hidapi's place) and over the real hidapi and
# libudev, the boxes served as hidraw nodes by build/bin/hidfuse (needs root and /dev/fuse).
#   scripts/bench-idle.sh [seconds measured, default 10]
# PELLIX_BUILD_DIR chooses the build folder (default build/); PELLIX_BENCH_BOXES the number of boxes (8).
# Xvfb runs with -noreset and the pointer rests in a corner: a pointer over a control with a
# tooltip keeps the framework's tooltip and mouse timers running.
set -euo pipefail
PELLIX_ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
source "$PELLIX_ROOT/scripts/lib.sh"
BUILD="$PELLIX_BUILD"
SECONDS_MEASURED="${1:-10}"
NBOXES="${PELLIX_BENCH_BOXES:-8}"
NOTHERS=6

if [ -z "${PELLIX_BENCH_INNER:-}" ]; then
    pellix_build test pellix-io pellix-pipe-peer hidsim pellix-bare-window hidfuse
    export PELLIX_BENCH_INNER=1
    PELLIX_XVFB_SCREEN="$PELLIX_XVFB_SCREEN -noreset"
    pellix_exec_alone "${BASH_SOURCE[0]}" "$SECONDS_MEASURED"
fi

# Once for each library below the program.
if [ -z "${PELLIX_BENCH_HID:-}" ]; then
    pellix_over_both_hids PELLIX_BENCH_HID "${BASH_SOURCE[0]}" "$SECONDS_MEASURED"
    exit
fi

pellix_work_dir bench-idle

BOXES="$WORK/boxes"
if [ "$PELLIX_BENCH_HID" = hidraw ]; then
    BOXES="$HIDSIM_DIR"
fi
mkdir -p "$BOXES" "$WORK/home"
for i in $(seq 1 "$NBOXES"); do
    printf 'name=Box %d\nserial=IDLE-%d\ngain0=%d\ngain1=%d\n' "$i" "$i" "$((i * 3))" "$((i * 5))" > "$BOXES/box$i.box"
done
# The rest of a desk: devices of other makers, listed beside the boxes.
others=("046d c077 USB Optical Mouse" "046d c31c USB Keyboard" "1b1c 0a14 Headset" "05ac 024f Keyboard"
        "093a 2510 Optical Mouse" "0d8c 0014 USB Audio Device")
for i in $(seq 1 "$NOTHERS"); do
    read -r vendor product name <<< "${others[$((i - 1))]}"
    printf 'name=%s\nserial=\nvendor=%s\nproduct=%s\n' "$name" "$vendor" "$product" > "$BOXES/other$i.box"
done

# A settings file of its own: the window opens centred and not on top.
export HOME="$WORK/home" XDG_CONFIG_HOME="$WORK/home/.config"

"$BUILD/bin/pellix-pipe-peer" > "$WORK/peer.out" 2>&1 &
pids+=("$!")
if [ "$PELLIX_BENCH_HID" = hidraw ]; then
    for i in $(seq 1 "$NBOXES"); do
        pellix_wait_for 30 test -e "$BOXES/box$i.node" || { echo "bench-idle: box $i has no node" >&2; exit 1; }
    done
fi
pellix_hid_command "$PELLIX_BENCH_HID" "$BOXES"
"${PELLIX_HID_COMMAND[@]}" "$BUILD/bin/pellix-io" > "$WORK/app.out" 2>&1 &
app_pid=$!
pids+=("$app_pid")
"$BUILD/bin/pellix-bare-window" > "$WORK/bare.out" 2>&1 &
bare_pid=$!
pids+=("$bare_pid")

wait_for() {
    # wait_for <what> <seconds> <command...>: or the benchmark ends here.
    local what="$1" limit="$2"
    shift 2
    pellix_wait_for "$limit" "$@" || { echo "bench-idle: $what did not happen within $limit s" >&2; exit 1; }
}
full_report_arrived() { [ "$(wc -l < "$WORK/peer.out")" -ge $((NBOXES * 2)) ]; }
wait_for "the program's window" 30 xdotool search --name "Pellix I-O$"
wait_for "the bare window" 30 xdotool search --name "^Bare JUCE window$"
wait_for "the full gain report at the peer" 30 full_report_arrived
xdotool mousemove 0 0
# Start-up work (first paints, the link's first reports, images kept for reuse) is over.
sleep 5

# One line per thread: tid, context switches, CPU time in ns, name.
snapshot() {
    local pid="$1" task tid switches ns name
    for task in /proc/"$pid"/task/*; do
        tid="${task##*/}"
        switches="$(awk '/^(voluntary|nonvoluntary)_ctxt_switches:/ { n += $2 } END { print n + 0 }' "$task/status" 2>/dev/null)" || continue
        ns="$(awk '{ print $1 }' "$task/schedstat" 2>/dev/null)" || continue
        name="$(sed -n 's/^Name:\t//p' "$task/status" 2>/dev/null)" || continue
        printf '%s %s %s %s\n' "$tid" "$switches" "$ns" "$name"
    done
}

snapshot "$app_pid" > "$WORK/app.0"
snapshot "$bare_pid" > "$WORK/bare.0"
start_ns="$(date +%s%N)"
sleep "$SECONDS_MEASURED"
snapshot "$app_pid" > "$WORK/app.1"
snapshot "$bare_pid" > "$WORK/bare.1"
elapsed_ns=$(($(date +%s%N) - start_ns))

# report <title> <before> <after>: per thread, then the totals on the last line
# as "TOTAL <wake-ups/s> <CPU %>".
report() {
    echo "$1"
    awk -v secs="$(awk -v ns="$elapsed_ns" 'BEGIN { print ns / 1e9 }')" '
        NR == FNR { sw[$1] = $2; cpu[$1] = $3; next }
        {
            name = $4; for (i = 5; i <= NF; ++i) name = name " " $i
            dsw = $2 - sw[$1]; dcpu = $3 - cpu[$1]
            totsw += dsw; totcpu += dcpu
            printf "  %-18s %8s %10.1f wake-ups/s %8.3f %% CPU\n", name, $1, dsw / secs, dcpu / secs / 1e7
        }
        END { printf "  %-27s %10.1f wake-ups/s %8.3f %% CPU\nTOTAL %f %f\n", "all threads", totsw / secs, totcpu / secs / 1e7, totsw / secs, totcpu / secs / 1e7 }
    ' "$2" "$3"
}

rss_kb() { awk '/^VmRSS:/ { print $2 }' /proc/"$1"/status; }
app_rss="$(rss_kb "$app_pid")"
bare_rss="$(rss_kb "$bare_pid")"
# System calls over a second period: strace slows what it watches.
syscalls_per_s() {
    timeout -s INT "$SECONDS_MEASURED" strace -c -f -p "$1" -o "$WORK/strace.$1" >/dev/null 2>&1 || true
    awk -v secs="$SECONDS_MEASURED" '$NF == "total" { print $(NF - 2) / secs; found = 1 } END { if (! found) print 0 }' "$WORK/strace.$1"
}
app_calls="$(syscalls_per_s "$app_pid")"
bare_calls="$(syscalls_per_s "$bare_pid")"

echo "Idle for $SECONDS_MEASURED s under one Xvfb ($(nproc) cores, load $(cut -d' ' -f1-3 /proc/loadavg))."
report "pellix-io over $PELLIX_BENCH_HID, $NBOXES simulated boxes and $NOTHERS other HID devices, link connected:" "$WORK/app.0" "$WORK/app.1" > "$WORK/app.report"
report "bare JUCE 7 window:" "$WORK/bare.0" "$WORK/bare.1" > "$WORK/bare.report"
grep -v '^TOTAL ' "$WORK/app.report"
grep -v '^TOTAL ' "$WORK/bare.report"
read -r _ app_wake app_cpu < <(grep '^TOTAL ' "$WORK/app.report")
read -r _ bare_wake bare_cpu < <(grep '^TOTAL ' "$WORK/bare.report")
awk -v aw="$app_wake" -v ac="$app_cpu" -v bw="$bare_wake" -v bc="$bare_cpu" -v as="$app_calls" -v bs="$bare_calls" \
    -v ar="$app_rss" -v br="$bare_rss" 'BEGIN {
    printf "system calls: pellix-io %.0f/s, bare window %.0f/s\n", as, bs
    printf "resident memory: pellix-io %.1f MB, bare window %.1f MB (%.2f times)\n", ar / 1024, br / 1024, ar / (br > 0 ? br : 1e-9)
    printf "bare window / pellix-io: wake-ups %.1f times, CPU %.1f times\n", bw / (aw > 0 ? aw : 1e-9), bc / (ac > 0 ? ac : 1e-9)
    printf "targets: at most 50 wake-ups/s (%s), CPU at most a fifth of the bare window'"'"'s (%s), at most 200 system calls/s (%s), memory at most 1.3 times (%s)\n",
        aw <= 50 ? "met" : "NOT met", ac * 5 <= bc ? "met" : "NOT met", as <= 200 ? "met" : "NOT met", ar <= 1.3 * br ? "met" : "NOT met"
}'
