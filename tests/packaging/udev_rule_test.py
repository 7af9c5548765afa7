#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""Checks the udev rule: it must give the seat user the box's hidraw node and nothing else.

The rule is evaluated against a table of devices as udev would see them (the node
itself plus its sysfs parents), so a rule that is too broad or never matches fails.
Usage: udev_rule_test.py <rules file>
"""
import fnmatch
import os
import re
import sys
import unittest

RULE_FILE = None

TOKEN = re.compile(r'\s*([A-Z_]+(?:\{[^}]*\})?)\s*(==|!=|\+=|-=|:=|=)\s*"((?:[^"\\]|\\.)*)"\s*(,|$)')
MATCH_OPS = ("==", "!=")


def ParseRules(text):
    """Returns one list of (key, op, value) per rule; raises ValueError on text udev would reject."""
    rules = []
    joined = re.sub(r"\\\n", "", text)
    for number, line in enumerate(joined.splitlines(), 1):
        line = line.strip()
        if not line or line.startswith("#"):
            continue
        tokens = []
        pos = 0
        while pos < len(line):
            m = TOKEN.match(line, pos)
            if not m:
                raise ValueError("line %d: cannot parse %r" % (number, line[pos:]))
            tokens.append((m.group(1), m.group(2), m.group(3)))
            pos = m.end()
        rules.append(tokens)
    return rules


def GlobMatch(pattern, value):
    # udev patterns: shell globs, with '|' separating alternatives.
    return any(fnmatch.fnmatchcase(value, p) for p in pattern.split("|"))


def RuleMatches(rule, device):
    """device: {"subsystem", "kernel", "attrs", "parents": [same, nearest first]}."""
    chain = [device] + device["parents"]
    parent_keys = []
    for key, op, value in rule:
        if op not in MATCH_OPS:
            continue
        if key in ("SUBSYSTEM", "KERNEL"):
            actual = device["subsystem" if key == "SUBSYSTEM" else "kernel"]
            if GlobMatch(value, actual) != (op == "=="):
                return False
        elif key.startswith("ATTRS{") or key in ("SUBSYSTEMS", "KERNELS"):
            parent_keys.append((key, op, value))
        else:
            raise AssertionError("the test does not know the match key " + key)
    if not parent_keys:
        return True

    # All parent keys must match on one and the same device of the chain.
    def OnDevice(dev, key, op, value):
        if key == "SUBSYSTEMS":
            actual = dev["subsystem"]
        elif key == "KERNELS":
            actual = dev["kernel"]
        else:
            actual = dev["attrs"].get(key[len("ATTRS{"):-1])
            if actual is None:
                return False
        return GlobMatch(value, actual) == (op == "==")

    return any(all(OnDevice(dev, *k) for k in parent_keys) for dev in chain)


def UsbDevice(vid, pid, kernel="1-2"):
    return {"subsystem": "usb", "kernel": kernel,
            "attrs": {"idVendor": vid, "idProduct": pid, "manufacturer": "x"}}


HUB = {"subsystem": "usb", "kernel": "usb1", "attrs": {"idVendor": "1d6b", "idProduct": "0002"}}


def HidrawOn(usb_chain, kernel="hidraw3"):
    # hidraw node -> hid device -> USB interface -> USB device -> hubs
    return {"subsystem": "hidraw", "kernel": kernel, "attrs": {},
            "parents": [{"subsystem": "hid", "kernel": "0003:2B8E:0001.0004", "attrs": {}},
                        {"subsystem": "usb", "kernel": "1-2:1.0", "attrs": {"bInterfaceClass": "03"}}]
            + usb_chain}


BOX = UsbDevice("2b8e", "0001")

# (description, device, should the rule grant access)
DEVICES = [
    ("the box's hidraw node", HidrawOn([BOX, HUB]), True),
    ("the box behind an external hub", HidrawOn([BOX, UsbDevice("05e3", "0610", "1-1"), HUB], "hidraw9"), True),
    ("another vendor's hidraw node", HidrawOn([UsbDevice("046d", "c52b"), HUB]), False),
    ("same vendor, another product", HidrawOn([UsbDevice("2b8e", "0002"), HUB]), False),
    ("vendor and product swapped", HidrawOn([UsbDevice("0001", "2b8e"), HUB]), False),
    ("vendor id on the device, product id only on its hub",
     HidrawOn([UsbDevice("2b8e", "0007"), UsbDevice("1234", "0001", "1-1"), HUB]), False),
    ("the box's input event node", {"subsystem": "input", "kernel": "event7", "attrs": {},
                                    "parents": [{"subsystem": "input", "kernel": "input12", "attrs": {}},
                                                {"subsystem": "hid", "kernel": "0003:2B8E:0001.0004", "attrs": {}},
                                                BOX, HUB]}, False),
    ("the box's USB device node", dict(BOX, parents=[HUB]), False),
    ("a Bluetooth HID with the same ids (no USB parent)",
     {"subsystem": "hidraw", "kernel": "hidraw5", "attrs": {},
      "parents": [{"subsystem": "hid", "kernel": "0005:2B8E:0001.0009", "attrs": {}},
                  {"subsystem": "bluetooth", "kernel": "hci0:256", "attrs": {}}]}, False),
]


class UdevRuleTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        with open(RULE_FILE, encoding="utf-8") as f:
            cls.text = f.read()
        cls.rules = ParseRules(cls.text)

    def test_file_name_sorts_before_the_uaccess_handling(self):
        # 73-seat-late.rules turns the uaccess tag into an ACL; later files are too late.
        m = re.match(r"(\d+)-.*\.rules$", os.path.basename(RULE_FILE))
        self.assertIsNotNone(m, "rule file name must be NN-name.rules")
        self.assertLess(int(m.group(1)), 73)

    def test_one_rule_with_the_expected_keys(self):
        self.assertEqual(len(self.rules), 1, "exactly one rule")
        rule = self.rules[0]
        matches = {(k, op, v) for k, op, v in rule if op in MATCH_OPS}
        self.assertIn(("KERNEL", "==", "hidraw*"), matches)
        self.assertIn(("SUBSYSTEM", "==", "hidraw"), matches)
        # sysfs prints the ids in lower-case hex; the USB parent carries them.
        self.assertIn(("ATTRS{idVendor}", "==", "2b8e"), matches)
        self.assertIn(("ATTRS{idProduct}", "==", "0001"), matches)

    def test_grants_only_the_uaccess_tag(self):
        # No MODE, GROUP, OWNER, RUN...: those would reach beyond the user at the seat.
        assignments = [(k, op, v) for k, op, v in self.rules[0] if op not in MATCH_OPS]
        self.assertEqual(assignments, [("TAG", "+=", "uaccess")])

    def test_matches_the_box_and_nothing_else(self):
        for description, device, expected in DEVICES:
            with self.subTest(device=description):
                granted = any(RuleMatches(rule, device) for rule in self.rules)
                self.assertEqual(granted, expected)

    def test_matcher_rejects_broader_rules(self):
        # The device table must be able to tell: each of these mistakes is caught.
        broken = {
            "no KERNEL/SUBSYSTEM": 'ATTRS{idVendor}=="2b8e", ATTRS{idProduct}=="0001", TAG+="uaccess"',
            "upper-case ids": 'SUBSYSTEM=="hidraw", ATTRS{idVendor}=="2B8E", ATTRS{idProduct}=="0001", TAG+="uaccess"',
            "vendor only": 'SUBSYSTEM=="hidraw", ATTRS{idVendor}=="2b8e", TAG+="uaccess"',
        }
        for name, text in broken.items():
            with self.subTest(rule=name):
                rules = ParseRules(text)
                verdicts = [any(RuleMatches(r, d) for r in rules) == e for _, d, e in DEVICES]
                self.assertFalse(all(verdicts))


if __name__ == "__main__":
    if len(sys.argv) < 2:
        sys.exit("usage: udev_rule_test.py <rules file>")
    RULE_FILE = sys.argv.pop(1)
    unittest.main(verbosity=2)
