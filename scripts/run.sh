#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Builds Pellix I-O (Release, in build/) and starts it.
set -euo pipefail
PELLIX_ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
source "$PELLIX_ROOT/scripts/deps.sh"

pellix_install_deps build
pellix_configure "$PELLIX_ROOT/build"
cmake --build "$PELLIX_ROOT/build" -j"$(nproc)" --target pellix-io
exec "$PELLIX_ROOT/build/bin/pellix-io" "$@"
