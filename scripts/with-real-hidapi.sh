#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Runs a command with simulated boxes below Debian's own hidapi and libudev: build/bin/hidfuse
# serves the boxes of a libhidsim folder as /dev/hidraw* nodes with their /sys trees, in a
# private mount namespace. The command gets HIDSIM_DIR (that folder) and PELLIX_TEST_HID=hidraw.
#   scripts/with-real-hidapi.sh [--boxes DIR] COMMAND [ARGS...]
# Exit status: the command's; 77 where root, /dev/fuse or mount namespaces are missing.
set -euo pipefail
PELLIX_ROOT="$(cd "$(dirname "$0")/.." && pwd)"
HIDFUSE="${PELLIX_BUILD_DIR:-$PELLIX_ROOT/build}/bin/hidfuse"
args=()
if [ "${1:-}" = --boxes ]; then
    args=(--boxes "$2")
    shift 2
fi
if [ ! -x "$HIDFUSE" ]; then
    echo "with-real-hidapi: $HIDFUSE is not built (cmake --build build --target hidfuse)" >&2
    exit 77
fi
exec "$HIDFUSE" "${args[@]}" -- "$@"
