#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Builds the Release program in build/ and makes the Debian package
# build/pellix-io_<version>_<arch>.deb. Install it with
#   sudo apt-get install ./build/pellix-io_*.deb
set -euo pipefail
PELLIX_ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
source "$PELLIX_ROOT/scripts/deps.sh"

pellix_install_deps build
# dpkg-shlibdeps (dpkg-dev) writes the linked libraries' versions into the package.
if ! command -v dpkg-shlibdeps >/dev/null 2>&1; then
    echo "dpkg-shlibdeps not found: the package lists its dependencies without versions." >&2
    echo "  (apt-get install dpkg-dev file, then run this again)" >&2
fi

build="$PELLIX_ROOT/build"
pellix_configure "$build"
cmake --build "$build" -j"$(nproc)" --target pellix-io pellixctl
rm -f "$build"/pellix-io_*.deb
(cd "$build" && cpack -G DEB)
ls -1 "$build"/pellix-io_*.deb
