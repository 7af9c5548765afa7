#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Installs pellix-io_*.deb from <dir> with apt-get, checks that /usr/bin/pellix-io
# opens its window under Xvfb, and removes the package again.
# Exit 77 (skipped) where that cannot be done: not root, no apt-get or Xvfb, the
# package already installed (someone else's: left alone), or apt cannot fetch
# missing dependencies.
#   deb_install_test.sh <dir>
set -uo pipefail

SKIP=77
dir="${1:?usage: deb_install_test.sh <dir with the .deb>}"

skip() { echo "SKIPPED: $*"; exit "$SKIP"; }
fail() { echo "FAILED: $*" >&2; exit 1; }

[ "$(id -u)" -eq 0 ] || skip "installing a package needs root"
for tool in apt-get dpkg-query xvfb-run xdotool timeout; do
    command -v "$tool" >/dev/null 2>&1 || skip "$tool is not available"
done

shopt -s nullglob
debs=("$dir"/pellix-io_*.deb)
[ ${#debs[@]} -eq 1 ] || fail "expected one pellix-io_*.deb in $dir, found ${#debs[@]}"
deb="$(cd "$(dirname "${debs[0]}")" && pwd)/$(basename "${debs[0]}")"

installed() {
    dpkg-query -W -f='${Status}' pellix-io 2>/dev/null | grep -q 'install ok installed'
}
known() {
    # Installed, or removed but still recorded (dpkg keeps a package with a postrm until purged).
    dpkg-query -W -f='${Status}' pellix-io 2>/dev/null | grep -qv 'not-installed'
}
known && skip "pellix-io is already installed on this machine; not touching it"

export DEBIAN_FRONTEND=noninteractive
apt_opts=(-y -q --no-install-recommends -o DPkg::Lock::Timeout=120)
tmp="$(mktemp -d)"
we_installed=0

cleanup() {
    if [ "$we_installed" -eq 1 ] && known; then
        timeout 300 apt-get purge "${apt_opts[@]}" pellix-io >"$tmp/remove.log" 2>&1 \
            || { echo "apt-get purge pellix-io failed:" >&2; cat "$tmp/remove.log" >&2; }
    fi
    rm -rf "$tmp"
}
trap cleanup EXIT

echo "== apt-get install $deb"
we_installed=1
if ! timeout 600 apt-get install "${apt_opts[@]}" "$deb" >"$tmp/install.log" 2>&1; then
    cat "$tmp/install.log"
    if grep -qE 'Failed to fetch|Temporary failure resolving|Could not resolve|Unable to fetch|Unable to locate package|has no installation candidate' "$tmp/install.log"; then
        skip "apt cannot reach the package archive for the dependencies"
    fi
    fail "apt-get install failed"
fi
installed || fail "pellix-io is not installed after apt-get install"

for f in /usr/bin/pellix-io /usr/lib/pellix-io/pellix-io-atspi.so /usr/lib/udev/rules.d/70-pellix-io.rules \
    /usr/share/applications/io.pellix.PellixIO.desktop /usr/share/metainfo/io.pellix.PellixIO.metainfo.xml \
    /usr/share/icons/hicolor/64x64/apps/io.pellix.PellixIO.png; do
    [ -e "$f" ] || fail "$f is missing after installation"
done
[ "$(dpkg-query -S /usr/bin/pellix-io 2>/dev/null)" = "pellix-io: /usr/bin/pellix-io" ] \
    || fail "/usr/bin/pellix-io does not belong to the package"
for f in /usr/bin/pellix-io /usr/lib/pellix-io/pellix-io-atspi.so; do
    if ldd "$f" | grep -q 'not found'; then
        ldd "$f"
        fail "libraries of $f missing after installing the dependencies"
    fi
done

echo "== /usr/bin/pellixctl without a display"
[ -x /usr/bin/pellixctl ] || fail "/usr/bin/pellixctl is missing after installation"
env -u DISPLAY /usr/bin/pellixctl --version | grep -q '^pellixctl ' || fail "pellixctl --version printed nothing"
env -u DISPLAY /usr/bin/pellixctl list >"$tmp/list.out" 2>&1 || { cat "$tmp/list.out" >&2; fail "pellixctl list failed"; }

echo "== /usr/bin/pellix-io under Xvfb"
mkdir -p "$tmp/home"
# Runs inside xvfb-run: start the program, wait for its window, then end it.
cat >"$tmp/start.sh" <<'EOF'
set -u
/usr/bin/pellix-io >"$LOG" 2>&1 &
pid=$!
wid=""
for _ in $(seq 1 60); do
    wid="$(xdotool search --name "Pellix I-O" 2>/dev/null | head -n 1)"
    [ -n "$wid" ] && break
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.5
done
status=0
if [ -z "$wid" ]; then
    echo "no window named \"Pellix I-O\" appeared" >&2
    status=1
elif command -v xprop >/dev/null 2>&1; then
    # The desktop entry's StartupWMClass must name the window's class.
    class="$(xprop -id "$wid" WM_CLASS)"
    echo "$class"
    case "$class" in
        *'"Pellix I-O"'*) ;;
        *) echo "unexpected WM_CLASS: $class" >&2; status=1 ;;
    esac
fi
kill -TERM "$pid" 2>/dev/null
for _ in $(seq 1 20); do
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.5
done
kill -KILL "$pid" 2>/dev/null
wait "$pid" 2>/dev/null
exit "$status"
EOF
HOME="$tmp/home" XDG_CONFIG_HOME="$tmp/home/.config" LOG="$tmp/app.log" \
    timeout -k 10 120 xvfb-run -a -s "-screen 0 1024x768x24" bash "$tmp/start.sh"
status=$?
if [ "$status" -ne 0 ]; then
    cat "$tmp/app.log" >&2
    fail "the installed program did not open its window (status $status)"
fi

echo "== the screen-reader module, loaded from /usr/lib/pellix-io once accessibility is on"
if command -v dbus-run-session >/dev/null 2>&1 && command -v dbus-send >/dev/null 2>&1 \
    && [ -x /usr/libexec/at-spi-bus-launcher ]; then
    cat >"$tmp/a11y.sh" <<'EOF'
set -u
dbus-send --session --print-reply --dest=org.a11y.Bus /org/a11y/bus org.freedesktop.DBus.Properties.Set \
    string:org.a11y.Status string:IsEnabled variant:boolean:true >/dev/null || exit 1
/usr/bin/pellix-io >"$LOG" 2>&1 &
pid=$!
for _ in $(seq 1 60); do
    grep -q "^Screen readers: " "$LOG" && break
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.5
done
kill -TERM "$pid" 2>/dev/null
wait "$pid" 2>/dev/null
grep -q "^Screen readers: started" "$LOG"
EOF
    if ! HOME="$tmp/home" XDG_CONFIG_HOME="$tmp/home/.config" LOG="$tmp/a11y.log" GSETTINGS_BACKEND=memory \
        timeout -k 10 120 xvfb-run -a -s "-screen 0 1024x768x24" dbus-run-session -- bash "$tmp/a11y.sh"; then
        cat "$tmp/a11y.log" >&2
        fail "the installed program did not start its screen-reader module"
    fi
else
    echo "(not checked: no dbus-run-session, dbus-send or AT-SPI bus launcher)"
fi

echo "== apt-get remove pellix-io"
timeout 300 apt-get remove "${apt_opts[@]}" pellix-io >"$tmp/remove.log" 2>&1 \
    || { cat "$tmp/remove.log"; fail "apt-get remove failed"; }
installed && fail "pellix-io is still installed after apt-get remove"
for f in /usr/bin/pellix-io /usr/lib/pellix-io /usr/lib/udev/rules.d/70-pellix-io.rules /usr/share/applications/io.pellix.PellixIO.desktop; do
    [ -e "$f" ] && fail "$f is left behind after apt-get remove"
done
# Nothing is kept for a purge, but dpkg still lists the package until then.
timeout 120 dpkg --purge pellix-io >"$tmp/remove.log" 2>&1 || { cat "$tmp/remove.log"; fail "dpkg --purge failed"; }
we_installed=0
known && fail "dpkg still records pellix-io after the purge"
echo "PASSED"
