#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""`cmake --install <build> --prefix <dir>` puts every file in its standard place, and
nothing else; the installed tree passes AppStream's validation of a whole tree.

Usage: install_tree_test.py <source root> <build dir>
"""
import filecmp
import gzip
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

from expected_files import APP_ID, FILES, ICON_SIZES, MANUAL_PAGES, PROGRAMS, PngSize

SOURCE = BUILD = None


class InstallTreeTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.mkdtemp(prefix="pellix-install-")
        cls.prefix = os.path.join(cls.tmp, "usr")
        r = subprocess.run(["cmake", "--install", BUILD, "--prefix", cls.prefix],
                           capture_output=True, text=True, timeout=120)
        if r.returncode != 0:
            raise AssertionError("cmake --install failed (is pellix-io built?):\n" + r.stdout + r.stderr)
        cls.installed = set()
        for root, _, files in os.walk(cls.prefix):
            for f in files:
                cls.installed.add(os.path.relpath(os.path.join(root, f), cls.prefix))

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.tmp, ignore_errors=True)

    def test_exactly_the_expected_files(self):
        self.assertEqual(sorted(self.installed), sorted(FILES))

    def test_files_are_the_sources(self):
        for installed, source in FILES.items():
            if source is None:
                continue
            with self.subTest(file=installed):
                self.assertTrue(filecmp.cmp(os.path.join(self.prefix, installed),
                                            os.path.join(SOURCE, source), shallow=False))

    def test_programs_are_executable(self):
        for program in PROGRAMS:
            with self.subTest(program=program):
                path = os.path.join(self.prefix, program)
                self.assertTrue(os.access(path, os.X_OK))
                with open(path, "rb") as f:
                    self.assertEqual(f.read(4), b"\x7fELF")

    def test_manual_pages_are_the_sources(self):
        for installed, source in MANUAL_PAGES.items():
            with self.subTest(page=installed):
                with gzip.open(os.path.join(self.prefix, installed), "rb") as f, \
                        open(os.path.join(SOURCE, source), "rb") as s:
                    self.assertEqual(f.read(), s.read())

    def test_icon_sizes_match_their_folders(self):
        for installed, side in ICON_SIZES.items():
            with self.subTest(icon=installed):
                self.assertEqual(PngSize(os.path.join(self.prefix, installed)), (side, side))

    def test_appstream_validates_the_installed_tree(self):
        # validate-tree also checks that the launchable desktop entry was installed beside it.
        if shutil.which("appstreamcli") is None:
            self.fail("appstreamcli is not installed (scripts/test.sh installs it)")
        r = subprocess.run(["appstreamcli", "validate-tree", "--no-net", "--no-color", self.tmp],
                           capture_output=True, text=True, timeout=60)
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
        self.assertIn(APP_ID, r.stdout + r.stderr)
        for line in r.stdout.splitlines():
            self.assertFalse(line.strip().startswith(("E:", "W:")), line)


if __name__ == "__main__":
    if len(sys.argv) < 3:
        sys.exit("usage: install_tree_test.py <source root> <build dir>")
    SOURCE, BUILD = sys.argv[1], sys.argv[2]
    del sys.argv[1:3]
    unittest.main(verbosity=2)
