#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# What the boxes cost pellixctl: "list --json" with 8 simulated boxes against
# "--version", both as whole processes (start, framework, exit). They run in pairs,
# one of each back to back and alternating which goes first, so both see the same
# load of the machine. Goal: list --json takes at most 1.5 times as long as --version.
#
#   benchmarks/ctl/bench.sh [build dir] [pairs]     (defaults: build, 40)
#
# Needs build/bin/pellixctl and build/lib/libhidsim.so (cmake --build build --target pellixctl hidsim).
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
build="$(cd "${1:-$root/build}" && pwd)"
PELLIX_BUILD_DIR="$build" source "$root/scripts/lib.sh"
pairs="${2:-40}"
ctl="$build/bin/pellixctl"
sim="$build/lib/libhidsim.so"
[ -x "$ctl" ] && [ -f "$sim" ] || { echo "build pellixctl and hidsim in $build first" >&2; exit 1; }

boxes="$(mktemp -d "${TMPDIR:-/tmp}/pellix-ctl-bench.XXXXXX")"
trap 'rm -rf "$boxes"' EXIT
for i in 1 2 3 4 5 6 7 8; do
    printf 'name=Bench %d\nserial=BENCH-%04d\ngain0=%d\nphantom1=1\n' "$i" "$i" "$((i * 5))" >"$boxes/box$i.box"
done
pellix_hid_command libhidsim "$boxes"
export "${PELLIX_HID_COMMAND[@]:1}"
unset DISPLAY

# One run in microseconds; its output is checked once, not on every run.
once() {
    local t0=$EPOCHREALTIME
    "$ctl" "$@" >/dev/null 2>&1
    local t1=$EPOCHREALTIME
    echo $(( (${t1/./} - ${t0/./}) ))
}

[ "$("$ctl" list --json | grep -o '"serial"' | wc -l)" -eq 8 ] || { echo "list --json did not list the 8 boxes" >&2; exit 1; }
for _ in 1 2 3; do once --version >/dev/null; once list --json >/dev/null; done   # warm the caches

version=() list=()
for ((i = 0; i < pairs; ++i)); do
    if ((i % 2 == 0)); then
        version+=("$(once --version)"); list+=("$(once list --json)")
    else
        list+=("$(once list --json)"); version+=("$(once --version)")
    fi
done

python3 - "${version[*]}" "${list[*]}" <<'PY'
import statistics, sys
version = [int(x) / 1000 for x in sys.argv[1].split()]
listing = [int(x) / 1000 for x in sys.argv[2].split()]
for name, runs in (("pellixctl --version", version), ("pellixctl list --json (8 boxes)", listing)):
    print("%-34s median %7.2f ms  mean %7.2f ms  min %7.2f ms  (%d runs)"
          % (name, statistics.median(runs), statistics.mean(runs), min(runs), len(runs)))
ratio = statistics.median(listing) / statistics.median(version)
print("ratio of the medians: %.2f (goal: at most 1.50) -> %s" % (ratio, "met" if ratio <= 1.5 else "NOT met"))
PY
