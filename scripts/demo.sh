#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Tries Pellix I-O without hardware: two simulated boxes, "Box A" and "Box B", and the
# stand-in for the measurement application, which prints every gain report it receives.
set -euo pipefail
PELLIX_ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
source "$PELLIX_ROOT/scripts/lib.sh"
BUILD="$PELLIX_BUILD"

pellix_build build pellix-io pellix-pipe-peer hidsim

BOXES="$(mktemp -d "${TMPDIR:-/tmp}/pellix-demo.XXXXXX")"
peer_pid=""
app_pid=""
cleanup() {
    trap - EXIT INT TERM
    set +e
    # shellcheck disable=SC2086
    pellix_stop_processes $app_pid $peer_pid
    rm -rf "$BOXES"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

printf 'name=Box A\nserial=DEMO-A\n' > "$BOXES/a.box"
printf 'name=Box B\nserial=DEMO-B\ngain0=20\ngain1=12\n' > "$BOXES/b.box"

"$BUILD/bin/pellix-pipe-peer" > >(sed -u 's/^/gain report: /') &
peer_pid=$!

pellix_hid_command libhidsim "$BOXES"
"${PELLIX_HID_COMMAND[@]}" "$BUILD/bin/pellix-io" > "$BOXES/pellix-io.out" 2>&1 &
app_pid=$!

cat <<INFO

Pellix I-O is running with two simulated boxes in $BOXES
Gain reports received by the measurement application's stand-in are printed below.

  plug in a third box:  printf 'name=Box C\\nserial=DEMO-C\\n' > $BOXES/c.box
  unplug a box:         rm $BOXES/b.box
  power-cycle a box:    touch $BOXES/a.cycle   (a new name shows after a rename)
  watch its reports:    tail -f $BOXES/a.log
  see its state:        cat $BOXES/a.state
  the program's output: $BOXES/pellix-io.out

Close the window (or press Ctrl+C here) to end the demo; the folder is removed.

INFO

wait "$app_pid" || true
app_pid=""
