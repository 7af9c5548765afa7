#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# How long a box that answers every transfer late can hold the window: two simulated boxes,
# "Late" (every transfer 3 s late) beside "Quick", with the measurement application's
# stand-in connected. The window's message thread is sampled every 10 ms (its current
# system call: the event loop's wait, poll, is idle, as are the 1 ms sleeps of the
# framework's modal loops; anything else, a transfer, a lock, running, holds it) and the
# longest hold is reported for each step:
#   start-up after the window shows, a plug of another box, a wheel notch and a key on the
#   late box's slider, its 48V switched by key, the options dialog opened and closed, a
#   restart of the measurement application, and quit (until the window is gone).
# Each hold must stay within 100 ms. Then the gain set on the late box must have landed and
# be the last one reported for that input, and its 48V must be what was switched.
# Twice: over libhidsim and over the real hidapi (boxes served by build/bin/hidfuse; needs
# root and /dev/fuse).
#   scripts/bench-slow-box.sh [seconds per step, default 5] [seconds of start-up after the late
#                              box's gains are known, default 12]
# PELLIX_BUILD_DIR chooses the build folder (default build/).
set -euo pipefail
PELLIX_ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
source "$PELLIX_ROOT/scripts/lib.sh"
BUILD="$PELLIX_BUILD"
STEP="${1:-5}"
SETTLE="${2:-12}"
DELAYMS=3000
HOLDMAXMS=100

if [ -z "${PELLIX_BENCH_INNER:-}" ]; then
    pellix_build test pellix-io pellix-pipe-peer pellixctl hidsim hidfuse
    export PELLIX_BENCH_INNER=1 PELLIX_BUILD_DIR="$BUILD"
    # The pipe files are fixed paths in /tmp: a /tmp of its own where the machine allows it.
    # The server keeps its state (the pointer) when its last client goes.
    exec env -u DISPLAY -u WAYLAND_DISPLAY "$PELLIX_ROOT/scripts/private-tmp.sh" \
        xvfb-run -a -s "$PELLIX_XVFB_SCREEN -noreset" "${BASH_SOURCE[0]}" "$STEP" "$SETTLE"
fi

if [ -z "${PELLIX_BENCH_HID:-}" ]; then
    echo "=== over libhidsim"
    PELLIX_BENCH_HID=libhidsim "${BASH_SOURCE[0]}" "$STEP" "$SETTLE"
    echo
    echo "=== over the real hidapi (hidfuse)"
    rc=0
    "$BUILD/bin/hidfuse" -- env PELLIX_BENCH_HID=hidraw "${BASH_SOURCE[0]}" "$STEP" "$SETTLE" || rc=$?
    if [ "$rc" -eq 77 ]; then
        echo "skipped: hidfuse needs root, /dev/fuse and mount namespaces"
    elif [ "$rc" -ne 0 ]; then
        exit "$rc"
    fi
    exit 0
fi

pellix_work_dir bench-slow

BOXES="$WORK/boxes"
if [ "$PELLIX_BENCH_HID" = hidraw ]; then
    BOXES="$HIDSIM_DIR"
fi
mkdir -p "$BOXES" "$WORK/home"
# The late box first, so that it has the first panel (Tab reaches its slider first).
printf 'name=Late\nserial=LATE-1\ngain0=10\ngain1=20\nphantom0=0\ndelay=%d\n' "$DELAYMS" > "$BOXES/a-late.box"
printf 'name=Quick\nserial=QUICK-1\ngain0=5\ngain1=6\n' > "$BOXES/b-quick.box"
export HOME="$WORK/home" XDG_CONFIG_HOME="$WORK/home/.config"

start_peer() {
    "$BUILD/bin/pellix-pipe-peer" >> "$WORK/peer.out" 2>&1 &
    peer_pid=$!
    pids+=("$peer_pid")
}
start_peer
if [ "$PELLIX_BENCH_HID" = hidraw ]; then
    for id in a-late b-quick; do
        until [ -e "$BOXES/$id.node" ]; do sleep 0.1; done
    done
    "$BUILD/bin/pellix-io" > "$WORK/app.out" 2>&1 &
else
    LD_PRELOAD="$BUILD/lib/libhidsim.so" HIDSIM_DIR="$BOXES" "$BUILD/bin/pellix-io" > "$WORK/app.out" 2>&1 &
fi
app_pid=$!
pids+=("$app_pid")

end=$((SECONDS + 60))
until wid="$(xdotool search --name "Pellix I-O$" 2>/dev/null | head -n 1)" && [ -n "$wid" ]; do
    if [ "$SECONDS" -ge "$end" ]; then
        echo "bench-slow-box: no window within 60 s" >&2
        exit 1
    fi
    sleep 0.05
done

# The sampler: the message thread (the process's first) every 10 ms, the longest run of
# samples out of the event loop's wait per step (the step named in the phase file).
echo startup > "$WORK/phase"
python3 - "$app_pid" "$WORK/phase" "$WORK/holds" <<'EOF' &
import os, sys, time, signal
pid, phase_file, out = sys.argv[1], sys.argv[2], sys.argv[3]
# poll, ppoll, epoll_wait, epoll_pwait; and the 1 ms sleeps (nanosleep, clock_nanosleep)
# JUCE's modal loops wait in on Linux while a dialog is open.
IDLE = {"7", "271", "232", "281", "35", "230"}
longest, order = {}, []
held_since = None
stop = False
def finish(*_):
    global stop
    stop = True
signal.signal(signal.SIGTERM, finish)
phase = "startup"
while not stop:
    now = time.monotonic()
    try:
        with open(phase_file) as f:
            phase = f.read().strip() or phase
        with open(f"/proc/{pid}/task/{pid}/syscall") as f:
            call = f.read().split(" ", 1)[0].strip()
    except OSError:
        break
    if phase not in longest:
        longest[phase] = 0.0
        order.append(phase)
        held_since = None
    if call in IDLE:
        held_since = None
    else:
        if held_since is None:
            held_since = now
        longest[phase] = max(longest[phase], (now - held_since) * 1000 + 10)
    time.sleep(max(0.0, 0.010 - (time.monotonic() - now)))
with open(out, "w") as f:
    for p in order:
        f.write(f"{p} {longest[p]:.0f}\n")
EOF
sampler_pid=$!
pids+=("$sampler_pid")

phase() { echo "$1" > "$WORK/phase"; }
key() { xdotool windowfocus "$wid" 2>/dev/null || true; sleep 0.05; xdotool key "$@"; }

# The late box's panel takes moves once it has heard from the box (three reads, 3 s each):
# its gains reach the measurement application then. The start-up is sampled until then,
# and for SETTLE seconds more.
late_told() { grep -q '"Late";0;' "$WORK/peer.out" && grep -q '"Late";1;' "$WORK/peer.out"; }
pellix_wait_for 60 late_told || echo "  the late box's gains never reached the measurement application" >&2
sleep "$SETTLE"

phase plug
printf 'name=Other\nserial=OTHER-1\ngain0=7\ngain1=8\n' > "$BOXES/c-other.box"
sleep "$STEP"

# One wheel notch up on the late box's first slider (first panel, left half, middle).
phase wheel
read -r wx wy < <(xdotool getwindowgeometry --shell "$wid" | awk -F= '/^X=/{x=$2} /^Y=/{y=$2} END {print x, y}')
xdotool mousemove "$((wx + 10 + 30))" "$((wy + 110))" click 4
xdotool mousemove 0 0
sleep "$STEP"

# The keyboard: Tab to the late box's first slider, one step up; Tab to its 48V, Space.
phase key
key Tab
key Up
sleep "$STEP"
phase 48v
key Tab
key space
# The window asks before 48V goes on, No first: Tab to Yes, Space.
sleep 0.5
key Tab
key space
sleep "$STEP"

phase options
key alt+o
sleep "$STEP"
key Escape
sleep "$STEP"

phase peer-restart
kill -TERM "$peer_pid" 2>/dev/null || true
wait "$peer_pid" 2>/dev/null || true
start_peer
sleep "$STEP"

# Two steps up from 10: step 12, 11.968708 dB; the box takes each write 3 s late.
phase landing
landed=no
end=$((SECONDS + 40))
while [ "$SECONDS" -lt "$end" ]; do
    state="$(cat "$BOXES/a-late.state" 2>/dev/null || true)"
    if grep -qx 'gain0=12' <<<"$state" && grep -qx 'phantom0=1' <<<"$state" \
        && [ "$(grep '"Late";0;' "$WORK/peer.out" | tail -n 1 | cut -d';' -f4)" = "11.968708" ]; then
        landed=yes
        break
    fi
    sleep 0.2
done
sleep 1

# Quit while a write to the late box is under way: the window goes at once, the write may
# finish after it (bounded by the USB timeout).
xdotool mousemove "$((wx + 10 + 30))" "$((wy + 110))" click 4
xdotool mousemove 0 0
sleep 0.5
phase quit
quit_start=$EPOCHREALTIME
kill -TERM "$app_pid"
while xdotool search --name "Pellix I-O$" >/dev/null 2>&1 && kill -0 "$app_pid" 2>/dev/null; do sleep 0.01; done
window_gone=$EPOCHREALTIME
phase ended
for _ in $(seq 1 1000); do kill -0 "$app_pid" 2>/dev/null || break; sleep 0.01; done
process_gone=$EPOCHREALTIME
kill -TERM "$sampler_pid" 2>/dev/null || true
wait "$sampler_pid" 2>/dev/null || true
settings_saved=no
if [ -n "$(find "$WORK/home" -name 'Pellix I-O*' -newer "$BOXES/a-late.box" 2>/dev/null | head -n 1)" ]; then
    settings_saved=yes
fi

echo "Box \"Late\" answering every transfer ${DELAYMS} ms late beside \"Quick\", over $PELLIX_BENCH_HID;"
echo "the longest the message thread was held, sampled every 10 ms (target at most ${HOLDMAXMS} ms):"
met=yes
while read -r step ms; do
    [ "$step" = ended ] && continue
    verdict=met
    if [ "$ms" -gt "$HOLDMAXMS" ]; then
        verdict="NOT met"
        met=no
    fi
    printf '  %-14s %5d ms  %s\n' "$step" "$ms" "$verdict"
done < "$WORK/holds"
last="$(grep '"Late";0;' "$WORK/peer.out" | tail -n 1 || true)"
echo "  the late box's gain (two steps up: step 12) and 48V (on) landed and were reported last: $landed (last report: ${last:-none})"
awk -v q="$quit_start" -v w="$window_gone" -v p="$process_gone" -v s="$settings_saved" 'BEGIN {
    printf "  quit: window gone after %.0f ms, process ended after %.0f ms, settings saved: %s\n", (w - q) * 1000, (p - q) * 1000, s
}'
[ "$met" = yes ] && [ "$landed" = yes ]
