# SPDX-License-Identifier: GPL-3.0-or-later
"""What an installation holds, relative to its prefix, and where each file comes from."""
import os

APP_ID = "io.pellix.PellixIO"
VERSION_FILE_HINT = "project(PellixIO VERSION"

# installed path -> source path (relative to the source root), None for built files
FILES = {
    "bin/pellix-io": None,
    "bin/pellixctl": None,
    "lib/pellix-io/pellix-io-atspi.so": None,  # the screen-reader module, found from bin/ as ../lib/pellix-io
    "share/man/man1/pellix-io.1.gz": None,    # compressed from packaging/linux/man
    "share/man/man1/pellixctl.1.gz": None,
    "share/doc/pellix-io/changelog.gz": None,  # made from packaging/linux/debian/changelog.in
    "lib/udev/rules.d/70-pellix-io.rules": "packaging/linux/70-pellix-io.rules",
    "share/applications/%s.desktop" % APP_ID: "packaging/linux/%s.desktop" % APP_ID,
    "share/metainfo/%s.metainfo.xml" % APP_ID: None,  # made from the .in file with the version
    "share/icons/hicolor/64x64/apps/%s.png" % APP_ID: "resources/pio64.png",
    "share/icons/hicolor/256x256/apps/%s.png" % APP_ID: "resources/pellix-io-256.png",
    "share/icons/hicolor/scalable/apps/%s.svg" % APP_ID: "resources/pellix-io.svg",
    "share/doc/pellix-io/copyright": "packaging/linux/debian/copyright",
}

PROGRAMS = ["bin/pellix-io", "bin/pellixctl"]

# installed manual page -> its source
MANUAL_PAGES = {
    "share/man/man1/pellix-io.1.gz": "packaging/linux/man/pellix-io.1",
    "share/man/man1/pellixctl.1.gz": "packaging/linux/man/pellixctl.1",
}

# installed icon -> its side in pixels
ICON_SIZES = {
    "share/icons/hicolor/64x64/apps/%s.png" % APP_ID: 64,
    "share/icons/hicolor/256x256/apps/%s.png" % APP_ID: 256,
}


def PngSize(path):
    with open(path, "rb") as f:
        head = f.read(24)
    if head[:8] != b"\x89PNG\r\n\x1a\n" or head[12:16] != b"IHDR":
        return None
    return int.from_bytes(head[16:20], "big"), int.from_bytes(head[20:24], "big")


def ProjectVersion(source_root):
    with open(os.path.join(source_root, "CMakeLists.txt"), encoding="utf-8") as f:
        for line in f:
            if VERSION_FILE_HINT in line:
                return line.split("VERSION", 1)[1].split()[0]
    raise AssertionError("no project version in CMakeLists.txt")
