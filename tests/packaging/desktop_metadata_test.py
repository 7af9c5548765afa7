#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""Validates the desktop entry and the AppStream metadata and checks that they agree.

Usage: desktop_metadata_test.py <desktop file> <metainfo file>
"""
import configparser
import fnmatch
import os
import shutil
import subprocess
import sys
import unittest
import xml.etree.ElementTree as ET

from expected_files import APP_ID

DESKTOP = METAINFO = None

# What the kernel announces for the box (USB ids in upper-case hex) and for look-alikes.
BOX_MODALIAS = "usb:v2B8Ep0001d0100dc00dsc00dp00ic03isc00ip00in00"
OTHER_MODALIASES = ["usb:v2B8Ep0002d0100dc00dsc00dp00ic03isc00ip00in00",
                    "usb:v046DpC52Bd1211dc00dsc00dp00ic03isc01ip01in00",
                    "hid:b0003g0001v00002B8Ep00000001"]


def Run(args):
    tool = shutil.which(args[0])
    if tool is None:
        raise AssertionError("%s is not installed (scripts/test.sh installs it)" % args[0])
    return subprocess.run(args, capture_output=True, text=True, timeout=60)


class DesktopMetadataTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        parser = configparser.ConfigParser(interpolation=None)
        parser.optionxform = str
        parser.read(DESKTOP, encoding="utf-8")
        cls.entry = parser["Desktop Entry"]
        cls.component = ET.parse(METAINFO).getroot()

    def test_desktop_file_validate(self):
        r = Run(["desktop-file-validate", DESKTOP])
        output = r.stdout + r.stderr
        self.assertEqual(r.returncode, 0, output)
        # Hints are advice; errors and warnings are not accepted.
        self.assertNotIn("error:", output)
        self.assertNotIn("warning:", output)

    def test_appstreamcli_validate(self):
        r = Run(["appstreamcli", "validate", "--no-net", "--no-color", METAINFO])
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
        for line in r.stdout.splitlines():
            self.assertFalse(line.strip().startswith(("E:", "W:")), line)

    def test_desktop_entry(self):
        e = self.entry
        self.assertEqual(os.path.basename(DESKTOP), APP_ID + ".desktop")
        self.assertEqual(e.get("Type"), "Application")
        self.assertEqual(e.get("Name"), "Pellix I-O")
        self.assertEqual(e.get("Exec"), "pellix-io")
        self.assertEqual(e.get("Icon"), APP_ID)
        self.assertEqual(e.get("Terminal"), "false")
        categories = e.get("Categories", "").split(";")
        for c in ("AudioVideo", "Audio", "HardwareSettings"):
            self.assertIn(c, categories)
        # The framework sets the window's WM_CLASS to the application name.
        self.assertEqual(e.get("StartupWMClass"), "Pellix I-O")

    def test_metainfo_matches_the_desktop_entry(self):
        c = self.component
        self.assertEqual(c.get("type"), "desktop-application")
        self.assertEqual(c.findtext("id"), APP_ID)
        self.assertEqual(os.path.basename(METAINFO), APP_ID + ".metainfo.xml")
        self.assertEqual(c.findtext("name"), self.entry.get("Name"))
        self.assertEqual(c.findtext("project_license"), "GPL-3.0-or-later")
        launchables = [(l.get("type"), l.text) for l in c.findall("launchable")]
        self.assertEqual(launchables, [("desktop-id", os.path.basename(DESKTOP))])
        self.assertEqual([b.text for b in c.findall("provides/binary")], [self.entry.get("Exec")])

    def test_modalias_offers_the_program_for_the_box_only(self):
        patterns = [m.text for m in self.component.findall("provides/modalias")]
        self.assertEqual(len(patterns), 1, patterns)
        # Software centres match these globs against the kernel's modalias, case-sensitively.
        self.assertTrue(fnmatch.fnmatchcase(BOX_MODALIAS, patterns[0]), patterns[0])
        for other in OTHER_MODALIASES:
            with self.subTest(modalias=other):
                self.assertFalse(fnmatch.fnmatchcase(other, patterns[0]))


if __name__ == "__main__":
    if len(sys.argv) < 3:
        sys.exit("usage: desktop_metadata_test.py <desktop file> <metainfo file>")
    DESKTOP, METAINFO = sys.argv[1], sys.argv[2]
    del sys.argv[1:3]
    unittest.main(verbosity=2)
