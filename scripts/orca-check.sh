#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Pellix I-O under Orca, headless: two simulated boxes, Tab to Box B input 2 and press
# Up; passes when Orca said the control's name and then its new value in dB. Prints
# what Orca spoke. Slow (about a minute) and needs orca, so not part of test.sh.
#   scripts/orca-check.sh [build dir]
set -euo pipefail
PELLIX_ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BUILD="$(cd "${1:-$PELLIX_ROOT/build}" && pwd)"
PELLIX_BUILD_DIR="$BUILD" source "$PELLIX_ROOT/scripts/lib.sh"

if [ -z "${PELLIX_ORCA_INNER:-}" ]; then
    for tool in orca xvfb-run dbus-run-session xdotool; do
        command -v "$tool" >/dev/null || { echo "orca-check: $tool is missing (scripts/deps.sh)" >&2; exit 1; }
    done
    export PELLIX_ORCA_INNER=1
    exec env -u DISPLAY -u WAYLAND_DISPLAY xvfb-run -a -s "$PELLIX_XVFB_SCREEN" dbus-run-session -- "$0" "$BUILD"
fi

WORK="$(mktemp -d "${TMPDIR:-/tmp}/pellix-orca.XXXXXX")"
pids=()
cleanup() {
    set +e
    pellix_stop_processes "${pids[@]}"
    # speech-dispatcher ignores SIGTERM and was started by Orca: end it by its pid.
    [ -f "$XDG_RUNTIME_DIR/speech-dispatcher/pid/speech-dispatcher.pid" ] &&
        kill -KILL "$(cat "$XDG_RUNTIME_DIR/speech-dispatcher/pid/speech-dispatcher.pid")" 2>/dev/null
    rm -rf "$WORK"
}
trap cleanup EXIT

export HOME="$WORK/home" XDG_CONFIG_HOME="$WORK/home/.config" XDG_RUNTIME_DIR="$WORK/run"
export GSETTINGS_BACKEND=memory
unset AT_SPI_BUS_ADDRESS NO_AT_BRIDGE
mkdir -p "$HOME/.config/speech-dispatcher" "$XDG_RUNTIME_DIR" "$WORK/boxes"
chmod 700 "$XDG_RUNTIME_DIR"
# No sound device here: speech goes to libao's null output.
echo "default_driver=null" > "$HOME/.libao"
echo 'AudioOutputMethod "libao"' > "$HOME/.config/speech-dispatcher/speechd.conf"
printf 'name=Box A\nserial=ORCA-A\n' > "$WORK/boxes/a.box"
printf 'name=Box B\nserial=ORCA-B\ngain0=20\ngain1=12\n' > "$WORK/boxes/b.box"

# Orca switches accessibility on when it starts; the program follows. Orca's debug
# file, where it writes what it speaks, is written in blocks unless it is a terminal:
# it gets one (script), so that each line shows as it is spoken.
script -qfec "orca --replace --debug-file=/dev/tty" "$WORK/orca.log" > "$WORK/orca.out" 2>&1 &
pids+=($!)
"$BUILD/bin/pellix-pipe-peer" > "$WORK/peer.out" &
pids+=($!)
pellix_hid_command libhidsim "$WORK/boxes"
"${PELLIX_HID_COMMAND[@]}" "$BUILD/bin/pellix-io" > "$WORK/pellix-io.out" 2>&1 &
pids+=($!)

spoken() { grep -a "SPEECH OUTPUT:" "$WORK/orca.log" 2>/dev/null || true; }
window=""
find_window() { window="$(xdotool search --onlyvisible --name "Pellix I-O$" 2>/dev/null | tail -1)"; [ -n "$window" ]; }
pellix_wait_for 30 find_window || { echo "orca-check: no window" >&2; cat "$WORK/pellix-io.out" >&2; exit 1; }
pellix_wait_for 30 grep -aq "Pellix I-O" "$WORK/orca.log" || true
xdotool windowfocus --sync "$window" 2>/dev/null || true

# What Orca said after the first n lines of speech.
spoken_since() { spoken | tail -n +$(($1 + 1)); }
said_since() { spoken_since "$1" | grep -q "$2"; }
status=1
for _ in $(seq 1 16); do
    before="$(spoken | wc -l)"
    xdotool key Tab
    # Each stop is a slider or a toggle; Orca names it, then says more about a slider.
    pellix_wait_for 10 said_since "$before" "slider\|button" || true
    if said_since "$before" "Box B, input 2 gain slider"; then
        status=0
        break
    fi
done
if [ "$status" -eq 0 ]; then
    pellix_wait_for 10 said_since "$before" "steps from" || true
    before="$(spoken | wc -l)"
    xdotool key Up
    pellix_wait_for 10 said_since "$before" "[0-9] dB" || status=1
fi
echo "Orca spoke:"
spoken | sed "s/^/  /"
if [ "$status" -ne 0 ]; then
    echo "orca-check: FAILED (Orca did not say Box B, input 2 gain and its new value in dB)" >&2
    kept="$(mktemp "${TMPDIR:-/tmp}/pellix-orca-failed.XXXXXX.log")"
    cp "$WORK/orca.log" "$kept" && echo "Orca's log: $kept" >&2
    tail -5 "$WORK/pellix-io.out" >&2
    exit 1
fi
echo "orca-check: passed"
