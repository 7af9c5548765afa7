#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Sourced by every script of ours and by the tests' shell scripts: what they share.
#   pellix_stop_processes PID...        TERM to each, then up to 10 s for it to end, then KILL
#   pellix_wait_for SECONDS COMMAND...  until COMMAND succeeds (its output dropped); 1 if the time ran out
#   pellix_on_own_display COMMAND...    on an X server of its own (the caller's desktop has no say)
#   pellix_private_tmp_usable           0 when scripts/private-tmp.sh can give a /tmp of our own
#   pellix_in_private_tmp COMMAND...    runs COMMAND there (scripts/private-tmp.sh)
#   pellix_hid_command HID BOXES        sets PELLIX_HID_COMMAND, the prefix that runs a program over
#                                       libhidsim's boxes in BOXES (HID libhidsim) or as it is, below
#                                       hidfuse's nodes (HID hidraw); it execs the program, so $! is its pid
#   pellix_over_both_hids VAR COMMAND...   COMMAND with VAR=libhidsim, then below hidfuse with VAR=hidraw
#   pellix_build TEST|BUILD TARGET...  the packages, a configured build folder, those targets built
#   pellix_exec_alone COMMAND...        exec COMMAND on a display of its own, in a /tmp of its own
#                                       where the machine allows it (the pipe files are fixed paths there)
#   pellix_work_dir NAME                WORK, a new folder under $TMPDIR or /tmp, and pids, an empty list:
#                                       on exit the processes in pids are stopped and WORK removed
#   pellix_exec_holding_lock FILE COMMAND...   exec COMMAND with FILE open on descriptor 9
#                                       (never through a symbolic link), for flock
# PELLIX_BUILD_DIR names the build folder (default build/).
PELLIX_ROOT="${PELLIX_ROOT:-$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)}"
PELLIX_BUILD="${PELLIX_BUILD_DIR:-$PELLIX_ROOT/build}"
# The one screen every display of ours has.
PELLIX_XVFB_SCREEN="-screen 0 1280x1024x24"

pellix_stop_processes() {
    local pid
    for pid in "$@"; do
        kill -TERM "$pid" 2>/dev/null
    done
    for pid in "$@"; do
        for _ in $(seq 1 100); do
            kill -0 "$pid" 2>/dev/null || break
            sleep 0.1
        done
        kill -KILL "$pid" 2>/dev/null
        wait "$pid" 2>/dev/null
    done
    return 0
}

pellix_wait_for() {
    local limit_us=$(($1 * 1000000))
    shift
    local start="${EPOCHREALTIME/./}"
    until "$@" >/dev/null 2>&1; do
        [ $((${EPOCHREALTIME/./} - start)) -lt "$limit_us" ] || return 1
        sleep 0.05
    done
}

pellix_on_own_display() {
    env -u DISPLAY -u WAYLAND_DISPLAY xvfb-run -a -s "$PELLIX_XVFB_SCREEN" "$@"
}

pellix_private_tmp_usable() {
    PELLIX_BUILD_DIR="$PELLIX_BUILD" "$PELLIX_ROOT/scripts/private-tmp.sh" --probe
}

pellix_in_private_tmp() {
    PELLIX_BUILD_DIR="$PELLIX_BUILD" "$PELLIX_ROOT/scripts/private-tmp.sh" "$@"
}

pellix_build() {
    local what="$1"
    shift
    source "$PELLIX_ROOT/scripts/deps.sh"
    pellix_install_deps "$what"
    if [ ! -f "$PELLIX_BUILD/CMakeCache.txt" ]; then
        pellix_configure "$PELLIX_BUILD"
    fi
    cmake --build "$PELLIX_BUILD" -j"$(nproc)" --target "$@"
}

pellix_exec_alone() {
    export PELLIX_BUILD_DIR="$PELLIX_BUILD"
    if pellix_private_tmp_usable; then
        exec env -u DISPLAY -u WAYLAND_DISPLAY "$PELLIX_ROOT/scripts/private-tmp.sh" \
            xvfb-run -a -s "$PELLIX_XVFB_SCREEN" "$@"
    fi
    exec env -u DISPLAY -u WAYLAND_DISPLAY xvfb-run -a -s "$PELLIX_XVFB_SCREEN" "$@"
}

pellix_hid_command() {
    if [ "$1" = hidraw ]; then
        PELLIX_HID_COMMAND=(env)
    else
        PELLIX_HID_COMMAND=(env LD_PRELOAD="$PELLIX_BUILD/lib/libhidsim.so" HIDSIM_DIR="$2")
    fi
}

pellix_over_both_hids() {
    local var="$1"
    shift
    echo "=== over libhidsim"
    env "$var=libhidsim" "$@" || return
    echo
    echo "=== over the real hidapi (hidfuse)"
    local rc=0
    "$PELLIX_BUILD/bin/hidfuse" -- env "$var=hidraw" "$@" || rc=$?
    if [ "$rc" -eq 77 ]; then
        echo "skipped: hidfuse needs root, /dev/fuse and mount namespaces"
        return 0
    fi
    return "$rc"
}

pellix_work_dir() {
    WORK="$(mktemp -d "${TMPDIR:-/tmp}/pellix-$1.XXXXXX")"
    pids=()
    trap _pellix_end_work EXIT
    trap 'exit 130' INT TERM
}

_pellix_end_work() {
    set +e
    pellix_stop_processes "${pids[@]}"
    rm -rf "$WORK"
}

pellix_exec_holding_lock() {
    # An existing file is opened as it is (read-only is enough for flock, and a file another
    # user made stays usable); a missing one is made with O_EXCL. Neither follows a link
    # someone else planted in a shared folder.
    exec perl -MFcntl -MPOSIX -e '
        my $path = shift;
        my $fd = POSIX::open($path, O_RDONLY | O_NOFOLLOW);
        $fd = POSIX::open($path, O_RDONLY | O_CREAT | O_EXCL | O_NOFOLLOW, 0644) if ! defined $fd && $! == ENOENT;
        $fd = POSIX::open($path, O_RDONLY | O_NOFOLLOW) if ! defined $fd && $! == EEXIST;
        defined $fd or die "cannot open $path: $!\n";
        if ($fd != 9) { POSIX::dup2($fd, 9) or die "dup2: $!\n"; POSIX::close($fd); }
        exec { $ARGV[0] } @ARGV or die "exec $ARGV[0]: $!\n";
    ' "$@"
}
