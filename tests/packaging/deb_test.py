#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""Builds the Debian package with `cpack -G DEB` and checks its control data, its
maintainer scripts and its contents. Leaves the package in <out dir> for the install test.

Usage: deb_test.py <source root> <build dir> <out dir>
"""
import filecmp
import glob
import gzip
import io
import os
import re
import shutil
import stat
import subprocess
import sys
import tarfile
import tempfile
import unittest

from expected_files import FILES, MANUAL_PAGES, PROGRAMS, ProjectVersion

SOURCE = BUILD = OUT = None

# What the program needs at run time, whether linked, loaded by the framework or
# linked by the screen-reader module it loads (ATK, its bridge, GLib).
REQUIRED_DEPENDS = ["libhidapi-hidraw0", "libx11-6", "libxext6", "libxcursor1", "libxinerama1",
                    "libxrandr2", "libxrender1", "libfreetype6", "libpng16-16", "libjpeg62-turbo",
                    "fontconfig-config", "libc6", "libstdc++6", "libatk1.0-0", "libatk-bridge2.0-0",
                    "libglib2.0-0"]
UDEV_PING = "control --ping"
UDEV_CALLS_ON_INSTALL = [UDEV_PING, "control --reload-rules", "trigger --action=change --subsystem-match=hidraw"]


def Run(args, **kw):
    return subprocess.run(args, capture_output=True, timeout=kw.pop("timeout", 60), **kw)


class DebTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        os.makedirs(OUT, exist_ok=True)
        for old in glob.glob(os.path.join(OUT, "*.deb")):
            os.remove(old)
        r = Run(["cpack", "-G", "DEB", "--config", os.path.join(BUILD, "CPackConfig.cmake"), "-B", OUT],
                text=True, timeout=300)
        if r.returncode != 0:
            raise AssertionError("cpack failed (is pellix-io built?):\n" + r.stdout + r.stderr)
        debs = glob.glob(os.path.join(OUT, "*.deb"))
        if len(debs) != 1:
            raise AssertionError("expected one .deb in %s, found %s" % (OUT, debs))
        cls.deb = debs[0]
        cls.tmp = tempfile.mkdtemp(prefix="pellix-deb-")
        cls.control_dir = os.path.join(cls.tmp, "DEBIAN")
        Run(["dpkg-deb", "-e", cls.deb, cls.control_dir], check=True)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.tmp, ignore_errors=True)

    def Field(self, name):
        return Run(["dpkg-deb", "-f", self.deb, name], text=True, check=True).stdout.strip()

    def test_name_version_and_architecture(self):
        version = ProjectVersion(SOURCE)
        arch = Run(["dpkg", "--print-architecture"], text=True, check=True).stdout.strip()
        self.assertEqual(os.path.basename(self.deb), "pellix-io_%s_%s.deb" % (version, arch))
        self.assertEqual(self.Field("Package"), "pellix-io")
        self.assertEqual(self.Field("Version"), version)
        self.assertEqual(self.Field("Architecture"), arch)
        self.assertTrue(self.Field("Maintainer"))
        self.assertTrue(self.Field("Description"))

    def test_depends_on_the_runtime_libraries(self):
        depends = self.Field("Depends")
        names = {re.split(r"[\s(:]", d.strip(), maxsplit=1)[0] for d in depends.split(",")}
        for package in REQUIRED_DEPENDS:
            with self.subTest(package=package):
                self.assertIn(package, names)
        # Each package once, with the version the symbols we call need.
        listed = [re.split(r"[\s(:]", d.strip(), maxsplit=1)[0] for d in depends.split(",")]
        self.assertEqual(sorted(set(listed)), sorted(listed), depends)
        self.assertRegex(depends, r"libhidapi-hidraw0 \(>= [0-9]")

    def test_maintainer_scripts_are_executable(self):
        with tarfile.open(fileobj=io.BytesIO(Run(["dpkg-deb", "--ctrl-tarfile", self.deb]).stdout)) as t:
            modes = {os.path.basename(m.name): stat.S_IMODE(m.mode) for m in t.getmembers() if m.isfile()}
        self.assertEqual(modes.get("postinst"), 0o755)
        self.assertEqual(modes.get("postrm"), 0o755)

    def RunScript(self, script, arg, udev_running=True, with_udevadm=True):
        """Runs a maintainer script with a stand-in udevadm; returns (exit code, udevadm calls, output).

        Without a running udev the stand-in fails every call and complains on stderr, as the real
        one does in a chroot or container ("Failed to send reload request: ...")."""
        bindir = tempfile.mkdtemp(dir=self.tmp)
        log = os.path.join(bindir, "calls")
        open(log, "w").close()
        if with_udevadm:
            fake = os.path.join(bindir, "udevadm")
            with open(fake, "w") as f:
                f.write('#!/bin/sh\necho "$*" >> "%s"\n' % log)
                if not udev_running:
                    f.write('echo "Failed to send request: No such file or directory" >&2\nexit 1\n')
            os.chmod(fake, 0o755)
        # Only the stand-in on PATH: the machine's real udev is never touched.
        r = Run(["/bin/sh", os.path.join(self.control_dir, script), arg], env={"PATH": bindir}, text=True)
        with open(log) as f:
            return r.returncode, f.read().splitlines(), r.stdout + r.stderr

    def test_postinst_reloads_rules_and_retriggers_hidraw(self):
        self.assertEqual(self.RunScript("postinst", "configure"), (0, UDEV_CALLS_ON_INSTALL, ""))

    def test_without_a_running_udev_install_and_remove_are_silent(self):
        # Chroots and containers: udev is asked once whether it runs, and nothing is said.
        for script, arg in (("postinst", "configure"), ("postrm", "remove"), ("postrm", "purge")):
            with self.subTest(script=script, arg=arg):
                self.assertEqual(self.RunScript(script, arg, udev_running=False), (0, [UDEV_PING], ""))
                self.assertEqual(self.RunScript(script, arg, with_udevadm=False), (0, [], ""))

    def test_postrm_forgets_the_rule(self):
        self.assertEqual(self.RunScript("postrm", "remove"), (0, [UDEV_PING, "control --reload-rules"], ""))

    def test_contents_in_standard_places(self):
        listing = Run(["dpkg-deb", "-c", self.deb], text=True, check=True).stdout.splitlines()
        files = {}
        for line in listing:
            parts = line.split(None, 5)
            if parts[0].startswith("-"):
                files[parts[5]] = (parts[0], parts[1])
        self.assertEqual(sorted(files), sorted("./usr/" + f for f in FILES))
        for path, (mode, owner) in files.items():
            with self.subTest(file=path):
                self.assertEqual(owner, "root/root")
                self.assertEqual(mode, "-rwxr-xr-x" if path[len("./usr/"):] in PROGRAMS else "-rw-r--r--")

    def test_packaged_files_are_the_sources(self):
        root = os.path.join(self.tmp, "root")
        Run(["dpkg-deb", "-x", self.deb, root], check=True)
        for installed, source in FILES.items():
            if source is None:
                continue
            with self.subTest(file=installed):
                self.assertTrue(filecmp.cmp(os.path.join(root, "usr", installed),
                                            os.path.join(SOURCE, source), shallow=False))

    def test_changelog_names_this_version(self):
        root = os.path.join(self.tmp, "root")
        Run(["dpkg-deb", "-x", self.deb, root], check=True)
        with gzip.open(os.path.join(root, "usr/share/doc/pellix-io/changelog.gz"), "rt", encoding="utf-8") as f:
            first = f.readline()
        self.assertTrue(first.startswith("pellix-io (%s) " % ProjectVersion(SOURCE)), first)

    def test_lintian_finds_no_error_and_every_program_has_a_manual_page(self):
        if shutil.which("lintian") is None:
            self.fail("lintian is not installed (scripts/test.sh installs it)")
        r = Run(["lintian", "--no-tag-display-limit", self.deb], text=True, timeout=300)
        tags = [line for line in r.stdout.splitlines() if re.match(r"^[EWI]: ", line)]
        self.assertEqual([t for t in tags if t.startswith("E: ")], [], r.stdout + r.stderr)
        self.assertEqual([t for t in tags if "manual-page" in t or "manpage" in t], [], r.stdout)
        root = os.path.join(self.tmp, "root")
        Run(["dpkg-deb", "-x", self.deb, root], check=True)
        for installed, source in MANUAL_PAGES.items():
            with self.subTest(page=installed):
                with gzip.open(os.path.join(root, "usr", installed), "rb") as f, \
                        open(os.path.join(SOURCE, source), "rb") as s:
                    self.assertEqual(f.read(), s.read())


if __name__ == "__main__":
    if len(sys.argv) < 4:
        sys.exit("usage: deb_test.py <source root> <build dir> <out dir>")
    SOURCE, BUILD, OUT = sys.argv[1:4]
    del sys.argv[1:4]
    unittest.main(verbosity=2)
