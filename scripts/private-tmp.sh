#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Runs a command with a /tmp and a network of its own (a mount and network namespace:
# an empty tmpfs on /tmp, loopback up), so that the program's fixed pipe files
# /tmp/PellixIOPipe_* meet no other Pellix I-O or peer on this machine. As root
# directly, otherwise in a user namespace that maps the caller back to itself.
# The source and build folders, when below /tmp, are bound back in.
#   scripts/private-tmp.sh --probe        exit status 0 when the machine allows it
#   scripts/private-tmp.sh command...     exit status 125 when it does not (nothing ran)
# PELLIX_BUILD_DIR names the build folder (default build/).
set -euo pipefail
PELLIX_ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BUILD="$(realpath -m "${PELLIX_BUILD_DIR:-$PELLIX_ROOT/build}")"

[ $# -gt 0 ] || { echo "usage: private-tmp.sh --probe | command..." >&2; exit 2; }

# Run inside the new namespaces: hold each folder to keep open, hide /tmp, bind them back.
# shellcheck disable=SC2016 # expanded by the inner shell
INNER='
set -e
keep=("$@")
keep=("${keep[@]:0:$nkeep}")
shift "$nkeep"
mount --make-rprivate /
fds=()
for dir in "${keep[@]}"; do
    exec {fd}<"$dir"
    fds+=("$fd")
done
mount -t tmpfs -o mode=1777 pellix-tmp /tmp
for i in "${!keep[@]}"; do
    mkdir -p "${keep[$i]}"
    mount --no-canonicalize --bind "/proc/self/fd/${fds[$i]}" "${keep[$i]}"
done
for fd in "${fds[@]}"; do
    exec {fd}<&-
done
ip link set lo up
if [ -n "$outer_uid" ]; then
    exec unshare --user --map-user="$outer_uid" --map-group="$outer_gid" -- "$@"
fi
exec "$@"
'

keep=()
for dir in "$PELLIX_ROOT" "$BUILD"; do
    [ -d "$dir" ] || continue
    case "$dir" in
        /tmp/*)
            # A folder inside one already kept comes along with it.
            inside=0
            for kept in "${keep[@]+"${keep[@]}"}"; do
                case "$dir/" in "$kept"/*) inside=1 ;; esac
            done
            [ "$inside" = 1 ] || keep+=("$dir") ;;
    esac
done

enter() {
    if [ "$(id -u)" -eq 0 ]; then
        nkeep=${#keep[@]} outer_uid="" outer_gid="" \
            unshare --mount --net -- bash -c "$INNER" private-tmp "${keep[@]+"${keep[@]}"}" "$@"
    else
        nkeep=${#keep[@]} outer_uid="$(id -u)" outer_gid="$(id -g)" \
            unshare --user --map-root-user --mount --net -- bash -c "$INNER" private-tmp "${keep[@]+"${keep[@]}"}" "$@"
    fi
}

if [ "$1" = "--probe" ]; then
    # The namespace must also hide this machine's /tmp, not merely start: inside, /tmp is
    # another file system. (Nothing is written to the shared /tmp to find out.)
    # shellcheck disable=SC2016 # expanded by the inner shell
    enter bash -c '[ "$(stat -c %d /tmp)" != "$0" ]' "$(stat -c %d /tmp)" >/dev/null 2>&1
    exit
fi
if ! "$0" --probe; then
    exit 125
fi
enter "$@"
