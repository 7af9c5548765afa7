#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Remote control under load and at rest. One simulated box, the measurement application's
# stand-in connected, remote control on (127.0.0.1 only):
#   a flood: 1,000 gain sets a second for 10 s on one input from a small sender; the box's
#     writes (libhidsim's .log, stamped as they appear, polled every millisecond) at most one
#     per 24 ms window; the window's message thread never held over 100 ms (its system call
#     sampled every 10 ms, as bench-slow-box.sh does); resident memory before and after;
#   latency: single sets after a quiet spell, from the send to the box's write and to the
#     peer's report;
#   idle: wake-ups a second of all the program's threads with remote control off and on
#     and no traffic (bench-idle.sh's count); on may cost at most 2 more.
#   scripts/bench-remote.sh [seconds of flood, default 10] [seconds idle, default 10]
# PELLIX_BUILD_DIR chooses the build folder (default build/).
set -euo pipefail
PELLIX_ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
source "$PELLIX_ROOT/scripts/lib.sh"
BUILD="$PELLIX_BUILD"
FLOOD="${1:-10}"
IDLE="${2:-10}"
RATE=1000
HOLDMAXMS=100
WINDOWMS=24
EXTRAWAKEUPS=2

if [ -z "${PELLIX_BENCH_INNER:-}" ]; then
    pellix_build test pellix-io pellix-pipe-peer hidsim
    export PELLIX_BENCH_INNER=1 PELLIX_BUILD_DIR="$BUILD"
    # The pipe files are fixed paths in /tmp: a /tmp (and a network) of its own where the machine allows it.
    exec env -u DISPLAY -u WAYLAND_DISPLAY "$PELLIX_ROOT/scripts/private-tmp.sh" \
        xvfb-run -a -s "$PELLIX_XVFB_SCREEN -noreset" "${BASH_SOURCE[0]}" "$FLOOD" "$IDLE"
fi

pellix_work_dir bench-remote
BOXES="$WORK/boxes"
mkdir -p "$BOXES" "$WORK/home/.config/Pellix I-O"
chmod 700 "$WORK/home" "$WORK/home/.config" "$WORK/home/.config/Pellix I-O"
printf 'name=Bench\nserial=BENCH-1\ngain0=0\ngain1=0\n' > "$BOXES/bench.box"
export HOME="$WORK/home" XDG_CONFIG_HOME="$WORK/home/.config"
PORT="$(python3 -c 'import socket; s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')"

settings() {
    printf '<?xml version="1.0" encoding="UTF-8"?>\n<PROPERTIES>\n  <VALUE name="RemoteEnabled" val="%s"/>\n  <VALUE name="RemotePort" val="%s"/>\n</PROPERTIES>\n' \
        "$1" "$PORT" > "$WORK/home/.config/Pellix I-O/Pellix I-O.xml"
}

"$BUILD/bin/pellix-pipe-peer" > "$WORK/peer.out" 2>&1 &
pids+=("$!")

# start_app <remote 0|1>: app_pid, once its window shows and its gains reached the peer.
start_app() {
    settings "$1"
    : > "$WORK/peer.out"
    LD_PRELOAD="$BUILD/lib/libhidsim.so" HIDSIM_DIR="$BOXES" "$BUILD/bin/pellix-io" > "$WORK/app.out" 2>&1 &
    app_pid=$!
    pids+=("$app_pid")
    pellix_wait_for 60 xdotool search --name "Pellix I-O$" || { echo "bench-remote: no window" >&2; exit 1; }
    pellix_wait_for 30 grep -q '"Bench";1;' "$WORK/peer.out" || { echo "bench-remote: no report at the peer" >&2; exit 1; }
}
stop_app() {
    kill -TERM "$app_pid" 2>/dev/null || true
    wait "$app_pid" 2>/dev/null || true
}
rss_kb() { awk '/^VmRSS:/ { print $2 }' /proc/"$1"/status; }
# wakeups <pid> <pattern>: context switches of all its threads, of the kinds the pattern names.
wakeups() { for task in /proc/"$1"/task/*; do awk -v re="$2" '$0 ~ re { n += $2 } END { print n + 0 }' "$task/status" 2>/dev/null; done | awk '{ n += $1 } END { print n + 0 }'; }

start_app 1
sleep 2

# The message thread's longest hold while the flood runs.
python3 - "$app_pid" "$WORK/holds" <<'EOF' &
import sys, time, signal
pid, out = sys.argv[1], sys.argv[2]
IDLE = {"7", "271", "232", "281", "35", "230"}   # poll, ppoll, epoll_wait, epoll_pwait, nanosleep, clock_nanosleep
longest, since, stop = 0.0, None, False
def finish(*_):
    global stop
    stop = True
signal.signal(signal.SIGTERM, finish)
while not stop:
    now = time.monotonic()
    try:
        with open(f"/proc/{pid}/task/{pid}/syscall") as f:
            call = f.read().split(" ", 1)[0].strip()
    except OSError:
        break
    if call in IDLE:
        since = None
    else:
        since = now if since is None else since
        longest = max(longest, (now - since) * 1000 + 10)
    time.sleep(max(0.0, 0.010 - (time.monotonic() - now)))
open(out, "w").write(f"{longest:.0f}\n")
EOF
sampler_pid=$!
pids+=("$sampler_pid")

rss_before="$(rss_kb "$app_pid")"
# The log's watcher, a process of its own: every new "set" line of the box's log stamped
# (CLOCK_MONOTONIC, as the sender's) when it appears, until the stop file is there.
python3 - "$BOXES/bench.log" "$WORK/writes" "$WORK/stop" <<'EOF' &
import os, sys, time
log, out, stop = sys.argv[1], sys.argv[2], sys.argv[3]
with open(log) as f, open(out, "w") as o:
    f.seek(0, os.SEEK_END)
    rest = ""
    while not os.path.exists(stop):
        text = f.read()
        if text:
            now = time.monotonic()
            rest += text
            *whole, rest = rest.split("\n")
            for line in whole:
                if line.startswith("set "):
                    o.write(f"{now:.6f}\n")
        time.sleep(0.0005)
EOF
watcher_pid=$!
pids+=("$watcher_pid")
sleep 0.5
# The sender: sets round the steps, RATE a second.
python3 - "$PORT" "$BOXES/bench.log" "$WORK/peer.out" "$FLOOD" "$RATE" "$WINDOWMS" "$WORK/writes" "$WORK/stop" > "$WORK/flood.out" <<'EOF'
import os, socket, struct, sys, time
port, log, peer, secs, rate, window = int(sys.argv[1]), sys.argv[2], sys.argv[3], float(sys.argv[4]), int(sys.argv[5]), float(sys.argv[6])
stamps, stop = sys.argv[7], sys.argv[8]
def osc(address, value):
    def pad(b): return b + b"\0" * (4 - len(b) % 4)
    return pad(address.encode()) + pad(b",i") + struct.pack(">i", value)
address = "/pellix/box/BENCH-1/1/step"
s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
def lines(path):
    try:
        with open(path) as f:
            return f.read().splitlines()
    except OSError:
        return []
start = time.monotonic()
sent = 0
while time.monotonic() - start < secs:
    ahead = start + sent / rate - time.monotonic()
    if ahead > 0.0003:
        time.sleep(ahead - 0.0002)
    while time.monotonic() < start + sent / rate:
        pass
    s.sendto(osc(address, sent % 51), ("127.0.0.1", port))
    sent += 1
elapsed = time.monotonic() - start
time.sleep(0.5)
open(stop, "w").close()
time.sleep(0.1)
flood = [float(l) for l in lines(stamps) if start <= float(l) <= start + elapsed + 0.1]
def most_in(width):
    most, j = 0, 0
    for i, w in enumerate(flood):
        j = max(j, i)
        while j + 1 < len(flood) and flood[j + 1] - w < width:
            j += 1
        most = max(most, j - i + 1)
    return most
# The stamps are taken by polling, up to about 2 ms late each: the check allows that much.
TOLERANCE = 0.002
most = most_in(window / 1000.0)
most_checked = most_in(window / 1000.0 - TOLERANCE)
gaps = sorted(b - a for a, b in zip(flood, flood[1:]))
print(f"sent {sent} sets in {elapsed:.2f} s ({sent / elapsed:.0f}/s); box writes {len(flood)} "
      f"({len(flood) / elapsed:.1f}/s); most in any {window:.0f} ms window {most} ({most_checked} allowing {TOLERANCE * 1000:.0f} ms of stamping); gaps between writes: "
      f"shortest {gaps[0] * 1000 if gaps else 0:.1f} ms, median {gaps[len(gaps) // 2] * 1000 if gaps else 0:.1f} ms "
      f"(stamped within about 1 ms)")
print(f"MOST {most_checked}")
# Latency: one set after a quiet spell, to the box's write and to the peer's report.
to_box, to_peer = [], []
for value in (10, 30, 12, 40, 20):
    time.sleep(0.5)
    n_log = len([l for l in lines(log) if l.startswith("set ")])
    n_peer = len([l for l in lines(peer) if l.startswith('1;"Bench";0;')])
    t0 = time.monotonic()
    s.sendto(osc(address, value), ("127.0.0.1", port))
    box = report = None
    while (box is None or report is None) and time.monotonic() - t0 < 5:
        now = time.monotonic()
        if box is None and len([l for l in lines(log) if l.startswith("set ")]) > n_log:
            box = now - t0
        if report is None and len([l for l in lines(peer) if l.startswith('1;"Bench";0;')]) > n_peer:
            report = now - t0
        time.sleep(0.001)
    to_box.append(box if box is not None else float("inf"))
    to_peer.append(report if report is not None else float("inf"))
def ms(values):
    values = sorted(values)
    return f"median {values[len(values) // 2] * 1000:.1f} ms, longest {values[-1] * 1000:.1f} ms"
print(f"latency, an OSC set to the box's write: {ms(to_box)}")
print(f"latency, an OSC set to the peer's report: {ms(to_peer)}")
EOF
rss_after="$(rss_kb "$app_pid")"
kill -TERM "$sampler_pid" 2>/dev/null || true
wait "$sampler_pid" 2>/dev/null || true
hold="$(cat "$WORK/holds" 2>/dev/null || echo 0)"
last_state="$(grep '^gain0=' "$BOXES/bench.state" || true)"

echo "Remote control flood: $RATE sets a second for $FLOOD s on one input ($(nproc) cores, load $(cut -d' ' -f1-3 /proc/loadavg))."
grep -v '^MOST ' "$WORK/flood.out"
echo "message thread held at most $hold ms (limit $HOLDMAXMS)"
echo "resident memory: $((rss_before / 1024)) MB before, $((rss_after / 1024)) MB after (+$((rss_after - rss_before)) kB); box ends at $last_state"
most="$(awk '/^MOST / { print $2 }' "$WORK/flood.out")"
stop_app

# Idle: off, on, off, on. The program's own wake-ups are its voluntary switches; the
# involuntary ones (preemptions) follow the machine's load and are shown beside them.
idle_rate() {
    start_app "$1"
    sleep 3
    local v0 v1 a0 a1 t0 t1
    v0="$(wakeups "$app_pid" '^voluntary_ctxt_switches:')"; a0="$(wakeups "$app_pid" '_ctxt_switches:')"; t0="${EPOCHREALTIME/./}"
    sleep "$IDLE"
    v1="$(wakeups "$app_pid" '^voluntary_ctxt_switches:')"; a1="$(wakeups "$app_pid" '_ctxt_switches:')"; t1="${EPOCHREALTIME/./}"
    stop_app
    awk -v v0="$v0" -v v1="$v1" -v a0="$a0" -v a1="$a1" -v us=$((t1 - t0)) 'BEGIN { printf "%.1f %.1f\n", (v1 - v0) / (us / 1e6), (a1 - a0) / (us / 1e6) }'
}
off_sum=0; on_sum=0
for round in 1 2; do
    read -r off off_all < <(idle_rate 0)
    read -r on on_all < <(idle_rate 1)
    echo "idle, no traffic, round $round: remote control off $off wake-ups/s ($off_all with preemptions), on $on ($on_all)"
    off_sum="$(awk -v a="$off_sum" -v b="$off" 'BEGIN { print a + b }')"
    on_sum="$(awk -v a="$on_sum" -v b="$on" 'BEGIN { print a + b }')"
done
off="$(awk -v a="$off_sum" 'BEGIN { printf "%.1f", a / 2 }')"
on="$(awk -v a="$on_sum" 'BEGIN { printf "%.1f", a / 2 }')"
echo "idle, no traffic, mean: $off wake-ups/s off, $on on (limit: $EXTRAWAKEUPS more)"

fail=0
[ "${most:-9}" -le 1 ] || { echo "FAIL: more than one box write in a $WINDOWMS ms window (allowing the stamping's 2 ms)"; fail=1; }
[ "$hold" -le "$HOLDMAXMS" ] || { echo "FAIL: the message thread was held over $HOLDMAXMS ms"; fail=1; }
awk -v a="$off" -v b="$on" -v d="$EXTRAWAKEUPS" 'BEGIN { exit !(b - a <= d) }' || { echo "FAIL: remote control on costs more than $EXTRAWAKEUPS wake-ups a second"; fail=1; }
exit "$fail"
