#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# How long a gain change takes to reach the box and the measurement application:
# wheel clicks on a slider of Pellix I-O (one simulated box, the measurement
# application's stand-in connected; a click on the track moves nothing, one
# wheel notch moves one step), each timed from the click to the box's
# gain report in its log and to the line the stand-in prints. Prints the median
# of each, the ratio click -> peer over click -> box, and the median time from
# the box's write to the peer's line.
#   scripts/bench-latency.sh [clicks, default 10]
# PELLIX_BUILD_DIR chooses the build folder (default build/).
set -euo pipefail
PELLIX_ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
source "$PELLIX_ROOT/scripts/lib.sh"
BUILD="$PELLIX_BUILD"
CLICKS="${1:-10}"

if [ -z "${PELLIX_BENCH_INNER:-}" ]; then
    pellix_build test pellix-io pellix-pipe-peer hidsim
    export PELLIX_BENCH_INNER=1
    pellix_exec_alone "${BASH_SOURCE[0]}" "$CLICKS"
fi

pellix_work_dir bench-latency

mkdir -p "$WORK/boxes" "$WORK/home"
printf 'name=Box A\nserial=LATENCY-A\ngain0=10\ngain1=10\n' > "$WORK/boxes/a.box"
: > "$WORK/boxes/a.log"
export HOME="$WORK/home" XDG_CONFIG_HOME="$WORK/home/.config"

# Every line stamped with the time it was read (bash's own clock: no process per line).
stamp() {
    local line
    while IFS= read -r line; do
        printf '%s %s\n' "$EPOCHREALTIME" "$line"
    done
}

"$BUILD/bin/pellix-pipe-peer" 2>/dev/null > >(stamp > "$WORK/peer.ts") &
pids+=("$!")
tail -F -n 0 -s 0.001 "$WORK/boxes/a.log" 2>/dev/null > >(stamp > "$WORK/box.ts") &
pids+=("$!")
pellix_hid_command libhidsim "$WORK/boxes"
"${PELLIX_HID_COMMAND[@]}" "$BUILD/bin/pellix-io" > "$WORK/app.out" 2>&1 &
pids+=("$!")

wait_for() {
    # wait_for <what> <seconds> <command...>: or the benchmark ends here.
    local what="$1" limit="$2"
    shift 2
    pellix_wait_for "$limit" "$@" || { echo "bench-latency: $what did not happen within $limit s" >&2; exit 1; }
}
# Gain reports of channel 1 as the box logs them (feature report 2) and as the peer prints them.
box_sets() { grep -c ' set 02 ' "$WORK/box.ts" || true; }
peer_lines() { grep -c ';0;' "$WORK/peer.ts" || true; }
more_than() { [ "$("$1")" -gt "$2" ]; }

wait_for "the program's window" 30 xdotool search --name "Pellix I-O$"
wait_for "the gain report on connection" 30 more_than peer_lines 0
window="$(xdotool search --name "Pellix I-O$" | tail -1)"
eval "$(xdotool getwindowgeometry --shell "$window")"
# The first channel's slider: its track runs from y 112 to 234 at x 40 in the window.
sx=$((X + 40))
sy=$((Y + 170))
xdotool mousemove --sync "$sx" "$sy"
sleep 1

results="$WORK/results"
: > "$results"
for i in $(seq 1 "$CLICKS"); do
    # Up and down in turn, so every notch changes the gain and it stays mid-range.
    button=$((i % 2 == 0 ? 5 : 4))
    nBox="$(box_sets)"
    nPeer="$(peer_lines)"
    t0="$EPOCHREALTIME"
    xdotool click "$button"
    wait_for "the box's gain report for click $i" 10 more_than box_sets "$nBox"
    wait_for "the peer's line for click $i" 10 more_than peer_lines "$nPeer"
    tBox="$(grep ' set 02 ' "$WORK/box.ts" | sed -n "$((nBox + 1))p" | cut -d' ' -f1)"
    tPeer="$(grep ';0;' "$WORK/peer.ts" | sed -n "$((nPeer + 1))p" | cut -d' ' -f1)"
    awk -v t0="$t0" -v b="$tBox" -v p="$tPeer" 'BEGIN { printf "%.1f %.1f %.1f\n", (b - t0) * 1e3, (p - t0) * 1e3, (p - b) * 1e3 }' >> "$results"
    sleep 0.7
done

median() { sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
mBox="$(cut -d' ' -f1 "$results" | median)"
mPeer="$(cut -d' ' -f2 "$results" | median)"
mGap="$(cut -d' ' -f3 "$results" | median)"
echo "$CLICKS clicks (load $(cut -d' ' -f1-3 /proc/loadavg)); per click, ms: click -> box, click -> peer, box -> peer"
sed 's/^/  /' "$results"
awk -v b="$mBox" -v p="$mPeer" -v g="$mGap" 'BEGIN {
    printf "median click -> box %.1f ms, click -> peer %.1f ms, box -> peer %.1f ms; click -> peer / click -> box = %.3f\n", b, p, g, p / b
    printf "targets: box -> peer within 20 ms (%s), ratio at most 1.1 (%s)\n", g <= 20 ? "met" : "NOT met", p <= 1.1 * b ? "met" : "NOT met"
}'
