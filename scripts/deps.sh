#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Installs what is missing from Debian's packages. Sourced by run.sh and test.sh.
#   pellix_install_deps build|test

PELLIX_BUILD_PACKAGES=(cmake g++ make pkg-config juce-modules-source libhidapi-dev
    libgtest-dev libbenchmark-dev ccache fontconfig-config patch libatk1.0-dev libatk-bridge2.0-dev libdbus-1-dev)
PELLIX_TEST_PACKAGES=(xvfb xauth xdotool imagemagick x11-utils jwm
    desktop-file-utils appstream dpkg-dev file locales lintian
    clang libfuzzer-14-dev libclang-rt-14-dev
    libfuse3-dev fuse3 strace
    dbus at-spi2-core python3-pyatspi orca speech-dispatcher libao4
    liblo-tools)

pellix_install_deps() {
    local packages=("${PELLIX_BUILD_PACKAGES[@]}")
    if [ "${1:-build}" = test ]; then
        packages+=("${PELLIX_TEST_PACKAGES[@]}")
    fi
    local missing=()
    local p
    for p in "${packages[@]}"; do
        if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
            missing+=("$p")
        fi
    done
    if [ ${#missing[@]} -eq 0 ]; then
        return 0
    fi
    local line="apt-get install -y --no-install-recommends ${missing[*]}"
    if [ "$(id -u)" -ne 0 ]; then
        echo "Missing packages. As root, run:" >&2
        echo "  apt-get update && $line" >&2
        exit 1
    fi
    echo "Installing: ${missing[*]}"
    export DEBIAN_FRONTEND=noninteractive
    apt-get update -qq
    # shellcheck disable=SC2086
    apt-get install -y --no-install-recommends "${missing[@]}"
}

pellix_configure() {
    # pellix_configure <build dir> [cmake args...]
    local dir="$1"
    shift
    cmake -S "$PELLIX_ROOT" -B "$dir" -DCMAKE_BUILD_TYPE=Release "$@"
}
