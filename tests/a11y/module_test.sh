#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# The screen-reader module is loaded only once assistive technology is on, and only
# from beside the program's own executable:
#   later      in the build tree, accessibility off at start: none of the ATK, GLib or
#              D-Bus libraries are mapped; switched on, the module is loaded and starts
#   installed  from a `cmake --install` tree, accessibility on at start
#   alone      the program without its module, started from a folder that has one, with
#              LD_LIBRARY_PATH naming it too: one line saying so, and the window as before
#   module_test.sh <build dir>
set -uo pipefail
BUILD="$(cd "$1" && pwd)"
PELLIX_BUILD_DIR="$BUILD" source "$(dirname "${BASH_SOURCE[0]}")/../../scripts/lib.sh"
if [ -z "${PELLIX_MODULE_CASE:-}" ]; then
    WORK="$(mktemp -d "${TMPDIR:-/tmp}/pellix-module.XXXXXX")"
    trap 'rm -rf "$WORK"' EXIT
    mkdir -p "$WORK/boxes" "$WORK/home"
    printf 'name=Box A\nserial=MODULE-A\n' > "$WORK/boxes/a.box"
fi
MODULE_NAME=pellix-io-atspi.so
# What the module brings, and what the program must not map before.
STACK='/(libatk-1\.0|libatk-bridge-2\.0|libatspi|libglib-2\.0|libgobject-2\.0|libdbus-1|libsystemd)\.so|/'"$MODULE_NAME"
export GSETTINGS_BACKEND=memory
unset AT_SPI_BUS_ADDRESS NO_AT_BRIDGE

status=0
fail() { echo "FAILED: $*"; status=1; }


switch_on() {
    dbus-send --session --print-reply --dest=org.a11y.Bus /org/a11y/bus org.freedesktop.DBus.Properties.Set \
        string:org.a11y.Status string:IsEnabled variant:boolean:true >/dev/null
}

start() {
    # start <log> <program> [NAME=value...]: the program over libhidsim, its pid in $pid
    pellix_hid_command libhidsim "$WORK/boxes"
    "${PELLIX_HID_COMMAND[@]}" HOME="$WORK/home" XDG_CONFIG_HOME="$WORK/home/.config" "${@:3}" "$2" > "$1" 2>&1 &
    pid=$!
}

stop() { pellix_stop_processes "$pid"; }

window_shown() { xdotool search --onlyvisible --name "Pellix I-O$" | grep -q .; }
started() { grep -q "^Screen readers: started" "$1"; }
maps_stack() { grep -E "$STACK" "/proc/$pid/maps"; }

# Inside a private session bus: one case.
if [ -n "${PELLIX_MODULE_CASE:-}" ]; then
    case "$PELLIX_MODULE_CASE" in
    later)
        # The program asks for the status after listening for its change: once its
        # second question has been seen, a switch from now on must reach it.
        dbus-monitor --session "type='method_call',interface='org.freedesktop.DBus.Properties',member='Get'" \
            > "$WORK/monitor.out" 2>&1 &
        monitor=$!
        pellix_wait_for 10 grep -q "NameAcquired" "$WORK/monitor.out" || fail "later: the monitor did not start"
        start "$WORK/later.out" "$BUILD/bin/pellix-io"
        pellix_wait_for 30 grep -q '"ScreenReaderEnabled"' "$WORK/monitor.out" || fail "later: the program never asked for the status"
        pellix_wait_for 30 window_shown || fail "later: no window"
        if maps_stack > "$WORK/maps" ; then
            fail "later: mapped before accessibility was on:"; cat "$WORK/maps"
        fi
        started "$WORK/later.out" && fail "later: started with accessibility off"
        switch_on
        pellix_wait_for 30 started "$WORK/later.out" || { fail "later: not started once switched on:"; cat "$WORK/later.out"; }
        grep -q " $BUILD/lib/pellix-io/$MODULE_NAME\$" "/proc/$pid/maps" \
            || fail "later: the module from the build tree is not mapped"
        stop
        kill -TERM "$monitor" 2>/dev/null
        wait "$monitor" 2>/dev/null
        ;;
    installed)
        switch_on
        start "$WORK/installed.out" "$WORK/prefix/bin/pellix-io"
        pellix_wait_for 30 started "$WORK/installed.out" || { fail "installed: not started:"; cat "$WORK/installed.out"; }
        grep -q " $WORK/prefix/lib/pellix-io/$MODULE_NAME\$" "/proc/$pid/maps" \
            || fail "installed: the installed module is not mapped"
        stop
        ;;
    alone)
        switch_on
        # A module where a search path or the current folder would find one.
        mkdir -p "$WORK/alone/bin" "$WORK/cwd/lib/pellix-io"
        cp "$BUILD/bin/pellix-io" "$WORK/alone/bin/"
        cp "$BUILD/lib/pellix-io/$MODULE_NAME" "$WORK/cwd/lib/pellix-io/"
        cp "$BUILD/lib/pellix-io/$MODULE_NAME" "$WORK/cwd/"
        cd "$WORK/cwd/lib" || exit 1
        start "$WORK/alone.out" "$WORK/alone/bin/pellix-io" LD_LIBRARY_PATH="$WORK/cwd:$WORK/cwd/lib/pellix-io"
        cd / || exit 1
        pellix_wait_for 30 window_shown || fail "alone: no window"
        pellix_wait_for 30 grep -q "^Screen readers: module" "$WORK/alone.out"
        if maps_stack > "$WORK/maps"; then
            fail "alone: a module from elsewhere was loaded:"; cat "$WORK/maps"
        fi
        stop
        lines="$(grep -c "^Screen readers:" "$WORK/alone.out")"
        if [ "$lines" -ne 1 ] || ! grep -q "^Screen readers: module $WORK/alone/bin/\.\./lib/pellix-io/$MODULE_NAME not loaded (.*), not started" "$WORK/alone.out"; then
            fail "alone: expected one line saying the module was not loaded, got:"; grep "^Screen readers:" "$WORK/alone.out"
        fi
        ;;
    esac
    exit "$status"
fi

cmake --install "$BUILD" --prefix "$WORK/prefix" > "$WORK/install.log" 2>&1 || { cat "$WORK/install.log"; exit 1; }
for name in later installed alone; do
    PELLIX_MODULE_CASE="$name" WORK="$WORK" dbus-run-session -- "${BASH_SOURCE[0]}" "$BUILD" || status=1
done
[ "$status" -eq 0 ] && echo "passed"
exit "$status"
