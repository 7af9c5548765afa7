#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Without a session bus, with one that offers no accessibility bus, and with one that
# never takes the connection, the program opens its window as before and says why once
# in its debug output.
#   no_bus_test.sh <build dir>
set -uo pipefail
BUILD="$1"
PELLIX_BUILD_DIR="$BUILD" source "$(dirname "${BASH_SOURCE[0]}")/../../scripts/lib.sh"
WORK="$(mktemp -d "${TMPDIR:-/tmp}/pellix-nobus.XXXXXX")"
trap 'rm -rf "$WORK"' EXIT
mkdir -p "$WORK/boxes" "$WORK/home"
printf 'name=Box A\nserial=NOBUS-A\n' > "$WORK/boxes/a.box"
# A session bus that starts no services: no accessibility bus behind it.
cat > "$WORK/bus.conf" <<CONF
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig><type>session</type><listen>unix:tmpdir=$WORK</listen>
<policy context="default"><allow send_destination="*" eavesdrop="true"/><allow eavesdrop="true"/><allow own="*"/></policy>
</busconfig>
CONF

status=0
run() {
    # run <case> <expected reason> <command prefix...>
    local name="$1" reason="$2"
    shift 2
    local out="$WORK/$name.out"
    pellix_hid_command libhidsim "$WORK/boxes"
    "$@" "${PELLIX_HID_COMMAND[@]}" HOME="$WORK/home" XDG_CONFIG_HOME="$WORK/home/.config" \
        "$BUILD/bin/pellix-io" > "$out" 2>&1 &
    local pid=$!
    local shown=""
    window_shown() { shown="$(xdotool search --onlyvisible --name "Pellix I-O$" 2>/dev/null | head -1)"; [ -n "$shown" ]; }
    pellix_wait_for 10 window_shown
    # The bus is watched beside the window: its reason may follow the window.
    reason_logged() { grep -q "^Screen readers:" "$out"; }
    pellix_wait_for 10 reason_logged
    pkill -TERM -P "$pid" 2>/dev/null
    kill -TERM "$pid" 2>/dev/null
    # A program held inside a bus call may not end on its own.
    for _ in $(seq 1 100); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
    kill -KILL "$pid" 2>/dev/null
    wait "$pid" 2>/dev/null
    if [ -z "$shown" ]; then
        echo "FAILED: $name: no window"; status=1
    fi
    local lines
    lines="$(grep -c "^Screen readers:" "$out")"
    if [ "$lines" -ne 1 ] || ! grep -q "^Screen readers: $reason" "$out"; then
        echo "FAILED: $name: expected one line 'Screen readers: $reason', got:"; grep "^Screen readers:" "$out"; status=1
    fi
}
run no_session_bus "no session bus" env -u DBUS_SESSION_BUS_ADDRESS XDG_RUNTIME_DIR="$WORK"
run no_accessibility_bus "accessibility bus not reached" dbus-run-session --config-file="$WORK/bus.conf" --

# A "bus" that never accepts, its backlog full: a blocking connect() would wait for ever.
/usr/bin/python3 - "$WORK/full.sock" "$WORK/full.ready" <<'PY' &
import os, socket, sys, time
listener = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
listener.bind(sys.argv[1])
listener.listen(0)
queued = []
while True:
    s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    s.setblocking(False)
    try:
        s.connect(sys.argv[1])
    except BlockingIOError:
        break
    queued.append(s)
open(sys.argv[2], "w").close()
time.sleep(600)
PY
full=$!
for _ in $(seq 1 100); do [ -e "$WORK/full.ready" ] && break; sleep 0.1; done
run never_accepting_bus "session bus not reached" env DBUS_SESSION_BUS_ADDRESS="unix:path=$WORK/full.sock"
kill "$full" 2>/dev/null
wait "$full" 2>/dev/null
[ "$status" -eq 0 ] && echo "passed"
exit "$status"
