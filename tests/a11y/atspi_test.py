#!/usr/bin/python3
# SPDX-License-Identifier: GPL-3.0-or-later
# The program read and operated by a real AT-SPI2 client (pyatspi) over two
# simulated boxes, on the private session bus it is started in:
#   dbus-run-session -- atspi_test.py <build dir>
# Prints each failed check and exits 1 if any failed.
import fcntl
import os
import shutil
import subprocess
import sys
import tempfile
import time

import pyatspi
from gi.repository import Gio, GLib

BUILD = os.path.abspath(sys.argv[1])
DEADLINE = 10.0
failures = []


def check(ok, what):
    if not ok:
        failures.append(what)
        print("FAILED:", what, flush=True)
    return ok


def pump():
    ctx = GLib.MainContext.default()
    while ctx.iteration(False):
        pass


def wait_for(pred, seconds=DEADLINE):
    end = time.monotonic() + seconds
    while True:
        pump()
        try:
            result = pred()
        except Exception:  # an object going away while it is read
            result = None
        if result or time.monotonic() > end:
            return result
        time.sleep(0.05)


def switch_on_accessibility():
    # What a screen reader does when it starts; also starts the bus launcher.
    bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)
    bus.call_sync("org.a11y.Bus", "/org/a11y/bus", "org.freedesktop.DBus.Properties", "Set",
                  GLib.Variant("(ssv)", ("org.a11y.Status", "IsEnabled", GLib.Variant("b", True))),
                  None, Gio.DBusCallFlags.NONE, 10000, None)


def descendants(obj):
    out = []
    for i in range(obj.childCount):
        child = obj.getChildAtIndex(i)
        if child is not None:
            out.append(child)
            out.extend(descendants(child))
    return out


def find_app():
    desktop = pyatspi.Registry.getDesktop(0)
    for i in range(desktop.childCount):
        app = desktop.getChildAtIndex(i)
        if app is not None and app.name == "Pellix I-O":
            return app
    return None


def named(root, name, role=None):
    for obj in descendants(root):
        if obj.name == name and (role is None or obj.getRole() == role):
            return obj
    return None


def states(obj):
    return obj.getState()


def value_text(obj):
    return obj.getAttributes() and dict(a.split(":", 1) for a in obj.getAttributes()).get("valuetext")


def windows(app):
    return [(w.name, w.getRoleName()) for w in (app.getChildAtIndex(i) for i in range(app.childCount))]


def top_level(app, role, name=None):
    for w in (app.getChildAtIndex(i) for i in range(app.childCount)):
        if w is not None and w.getRole() == role and (name is None or name in w.name):
            return w
    return None


def press(window, name):
    # A loaded machine may still be building the window's tree: look until the deadline.
    button = wait_for(lambda: next((o for o in descendants(window)
                                    if o.getRole() == pyatspi.ROLE_PUSH_BUTTON and o.name == name), None))
    if check(button is not None, "a %r button in %r" % (name, window.name)):
        button.queryAction().doAction(0)


def box_state(boxes, box):
    try:
        with open(os.path.join(boxes, box + ".state")) as f:
            return dict(line.strip().split("=", 1) for line in f if "=" in line)
    except OSError:
        return {}


class Events:
    def __init__(self, *types):
        self.events = []
        self.types = types
        pyatspi.Registry.registerEventListener(self.on_event, *types)

    def on_event(self, event):
        try:
            self.events.append((event.type, event.source.name, event.source.getRole(), event.detail1))
        except Exception:
            self.events.append((event.type, None, None, event.detail1))

    def clear(self):
        pump()
        self.events = []

    def seen(self, pred):
        return [e for e in self.events if pred(e)]


def main():
    switch_on_accessibility()
    os.environ.pop("NO_AT_BRIDGE", None)
    os.environ.pop("AT_SPI_BUS_ADDRESS", None)
    # The program's pipe files are fixed paths in /tmp: runs take turns.
    lock = open("/tmp/pellix-e2e.lock", "a")
    fcntl.flock(lock, fcntl.LOCK_EX)
    work = tempfile.mkdtemp(prefix="pellix-a11y.")
    boxes = os.path.join(work, "boxes")
    home = os.path.join(work, "home")
    os.makedirs(boxes)
    os.makedirs(home)
    with open(os.path.join(boxes, "a.box"), "w") as f:
        f.write("name=Box A\nserial=A11Y-A\n")
    with open(os.path.join(boxes, "b.box"), "w") as f:
        f.write("name=Box B\nserial=A11Y-B\ngain0=20\ngain1=12\n")
    peer_out = open(os.path.join(work, "peer.out"), "w")
    peer = subprocess.Popen([os.path.join(BUILD, "bin", "pellix-pipe-peer")], stdout=peer_out)
    env = dict(os.environ, HOME=home, XDG_CONFIG_HOME=home + "/.config",
               LD_PRELOAD=os.path.join(BUILD, "lib", "libhidsim.so"), HIDSIM_DIR=boxes)
    out = open(os.path.join(work, "pellix-io.out"), "w")
    app_proc = subprocess.Popen([os.path.join(BUILD, "bin", "pellix-io")], env=env, stdout=out, stderr=out)
    events = Events("focus:", "object:state-changed:focused", "object:state-changed:checked",
                    "object:property-change:accessible-value", "object:property-change:accessible-name",
                    "object:state-changed:showing",
                    "object:children-changed", "window:create", "window:activate")
    try:
        run(boxes, work, events, env)
    finally:
        app_proc.terminate()
        peer.terminate()
        for p in (app_proc, peer):
            try:
                p.wait(10)
            except subprocess.TimeoutExpired:
                p.kill()
        if failures:
            with open(os.path.join(work, "pellix-io.out")) as f:
                print("program output:\n" + f.read())
        shutil.rmtree(work, ignore_errors=True)


def run(boxes, work, events, env):
    app = wait_for(find_app, 30)
    if not check(app is not None, "the application 'Pellix I-O' is on the desktop"):
        return
    frame = wait_for(lambda: next((w for w in (app.getChildAtIndex(i) for i in range(app.childCount))
                                   if w.getRole() == pyatspi.ROLE_FRAME and w.name == "Pellix I-O"), None))
    if not check(frame is not None, "the main window is a frame named 'Pellix I-O'"):
        return
    wait_for(lambda: named(frame, "Box B, input 2 gain"))

    # The tree: both panels' controls with names, roles, values and states.
    menubar = next((o for o in descendants(frame) if o.getRole() == pyatspi.ROLE_MENU_BAR), None)
    check(menubar is not None and menubar.childCount >= 2, "the menu bar with its menus")
    for box in ("A", "B"):
        check(named(frame, "Box " + box) is not None or
              any(o.getRole() == pyatspi.ROLE_PANEL and "Box " + box in o.name for o in descendants(frame)),
              "a panel for Box " + box)
        for channel in (1, 2):
            title = "Box %s, input %d" % (box, channel)
            slider = named(frame, title + " gain", pyatspi.ROLE_SLIDER)
            if check(slider is not None, title + " gain is a slider"):
                v = slider.queryValue()
                check(v.minimumValue < v.maximumValue and v.minimumIncrement > 0,
                      title + " gain has a range and a step (%s..%s by %s)"
                      % (v.minimumValue, v.maximumValue, v.minimumIncrement))
                text = value_text(slider)
                check(text is not None and text.endswith(" dB"), title + " gain reads in dB (%r)" % text)
                st = states(slider)
                for s in (pyatspi.STATE_FOCUSABLE, pyatspi.STATE_ENABLED, pyatspi.STATE_SENSITIVE,
                          pyatspi.STATE_SHOWING, pyatspi.STATE_VISIBLE):
                    check(st.contains(s), "%s gain is %s" % (title, pyatspi.stateToString(s)))
                ext = slider.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
                check(ext.width > 0 and ext.height > 0, title + " gain has screen extents")
            toggle = named(frame, title + " 48V", pyatspi.ROLE_TOGGLE_BUTTON)
            if check(toggle is not None, title + " 48V is a toggle button"):
                action = toggle.queryAction()
                check(action.nActions >= 1 and action.getName(0) == "click", title + " 48V offers 'click'")
                check(not states(toggle).contains(pyatspi.STATE_CHECKED), title + " 48V starts off")
    link = next((o for o in descendants(frame) if "Pellix" in o.name and o.getRole() == pyatspi.ROLE_PANEL), None)
    check(link is not None and states(link).contains(pyatspi.STATE_SHOWING),
          "the link indicator, named by its tooltip (%r)" % [o.name for o in descendants(frame)])
    # A menu opened through its action lists its items with their shortcuts.
    if menubar is not None:
        menubar.getChildAtIndex(0).queryAction().doAction(0)
        item = wait_for(lambda: next((o for o in descendants(app) if o.getRole() == pyatspi.ROLE_MENU_ITEM
                                      and o.name == "Options..."), None))
        if check(item is not None, "the Options menu opens with its items"):
            check(item.queryAction().getKeyBinding(0).endswith("<Alt>o"),
                  "Options... shows its shortcut (%r)" % item.queryAction().getKeyBinding(0))
            scan = next((o for o in descendants(app) if o.name == "Scan for Devices"), None)
            if check(scan is not None, "the menu's Scan for Devices item"):
                scan.queryAction().doAction(0)
                check(wait_for(lambda: top_level(app, pyatspi.ROLE_MENU) is None), "the menu closes when an item runs")
    b1 = named(frame, "Box B, input 1 gain", pyatspi.ROLE_SLIDER)
    a1 = named(frame, "Box A, input 1 gain", pyatspi.ROLE_SLIDER)
    if b1 is not None and a1 is not None:
        check(b1.queryValue().currentValue != a1.queryValue().currentValue,
              "the slider values are the boxes' (Box B input 1 stands at step 20)")

    # A gain set through Value goes to the box and on to the measurement application.
    b2 = named(frame, "Box B, input 2 gain", pyatspi.ROLE_SLIDER)
    if b2 is not None:
        v = b2.queryValue()
        target = v.minimumValue + 30 * v.minimumIncrement
        peer_before = open(os.path.join(work, "peer.out")).read()
        v.currentValue = target
        check(wait_for(lambda: box_state(boxes, "b").get("gain1") == "30"),
              "the box takes the gain set through Value (state %r)" % box_state(boxes, "b"))
        check(wait_for(lambda: len(open(os.path.join(work, "peer.out")).read()) > len(peer_before)),
              "the measurement application's stand-in gets the report")
        check(abs(b2.queryValue().currentValue - target) < 1e-6, "the slider reads the value set")

    # 48V through Action.
    toggle = named(frame, "Box A, input 1 48V", pyatspi.ROLE_TOGGLE_BUTTON)
    if toggle is not None:
        events.clear()
        toggle.queryAction().doAction(0)
        # Switching 48V on asks first; the question names the box and the input, and is answered Yes.
        yes = wait_for(lambda: named(app, "Yes", pyatspi.ROLE_PUSH_BUTTON))
        check(box_state(boxes, "a").get("phantom0") != "1", "48V stays off while the question is open")
        if check(yes is not None, "the 48V question's Yes button"):
            yes.queryAction().doAction(0)
        check(wait_for(lambda: box_state(boxes, "a").get("phantom0") == "1"),
              "the box switches 48V on when the toggle's action runs")
        check(wait_for(lambda: states(toggle).contains(pyatspi.STATE_CHECKED)), "the toggle is then checked")
        check(wait_for(lambda: events.seen(lambda e: e[0] == "object:state-changed:checked"
                                           and e[1] == "Box A, input 1 48V" and e[3] == 1)),
              "a checked-changed event for the toggle")

    # A label given by pellixctl: the same controls are named with it, and say so.
    a2 = named(frame, "Box A, input 2 gain", pyatspi.ROLE_SLIDER)
    if check(a2 is not None, "Box A, input 2 gain before its label"):
        events.clear()
        ctl = subprocess.run([os.path.join(BUILD, "bin", "pellixctl"), "label", "A11Y-A", "2", "Kick In"],
                             env=env, capture_output=True, text=True)
        check(ctl.returncode == 0, "pellixctl label (%r)" % ctl.stderr)
        check(wait_for(lambda: a2.name == "Box A, input 2, Kick In, gain"),
              "the slider is named with the label (%r)" % a2.name)
        check(wait_for(lambda: events.seen(lambda e: e[0].startswith("object:property-change:accessible-name")
                                           and e[1] == "Box A, input 2, Kick In, gain")),
              "a name-change event for the slider")
        check(wait_for(lambda: named(frame, "Box A, input 2, Kick In, 48V", pyatspi.ROLE_TOGGLE_BUTTON)),
              "the 48V toggle is named with the label")
        check(named(frame, "Box A, input 1 gain", pyatspi.ROLE_SLIDER) is not None, "input 1 keeps its name")

    # Focus events as Tab moves, a value event as a key moves a slider.
    win = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", "Pellix I-O$"],
                         capture_output=True, text=True).stdout.split()
    if check(bool(win), "the main X window"):
        subprocess.run(["xdotool", "windowfocus", "--sync", win[-1]], capture_output=True)
    focused = []
    for _ in range(12):
        events.clear()
        subprocess.run(["xdotool", "key", "Tab"])
        got = wait_for(lambda: events.seen(lambda e: e[0] == "object:state-changed:focused" and e[3] == 1))
        if not got:
            break
        focused.append(got[-1])
        if got[-1][2] == pyatspi.ROLE_SLIDER:
            break
    check(len(focused) >= 1, "focus events when Tab moves (%r)" % focused)
    if focused and focused[-1][2] == pyatspi.ROLE_SLIDER:
        name = focused[-1][1]
        slider = named(frame, name, pyatspi.ROLE_SLIDER)
        before = slider.queryValue().currentValue
        check(states(slider).contains(pyatspi.STATE_FOCUSED), name + " is focused")
        events.clear()
        subprocess.run(["xdotool", "key", "Up"])
        check(wait_for(lambda: events.seen(lambda e: e[0].startswith("object:property-change:accessible-value")
                                           and e[1] == name)),
              "a value-change event when Up moves " + name)
        check(wait_for(lambda: slider.queryValue().currentValue > before), name + " moved up")
    else:
        check(False, "Tab reaches a slider (%r)" % focused)

    # A box plugged while the client listens is announced and appears in the tree.
    events.clear()
    with open(os.path.join(boxes, "c.box"), "w") as f:
        f.write("name=Box C\nserial=A11Y-C\n")
    check(wait_for(lambda: events.seen(lambda e: e[0] == "object:state-changed:showing"
                                       and e[2] == pyatspi.ROLE_NOTIFICATION and e[1] == "Box C plugged in")),
          "the plug is announced (%r)" % events.seen(lambda e: e[2] == pyatspi.ROLE_NOTIFICATION))
    check(wait_for(lambda: named(frame, "Box C, input 1 gain", pyatspi.ROLE_SLIDER)), "Box C appears in the tree")
    check(events.seen(lambda e: e[0].startswith("object:children-changed:add")), "a children-added event")

    # The dialogs: Options (Alt+O), Rename Device from it, then a message box.
    events.clear()
    subprocess.run(["xdotool", "windowfocus", "--sync", win[-1]], capture_output=True)
    subprocess.run(["xdotool", "key", "alt+o"])
    options = wait_for(lambda: top_level(app, pyatspi.ROLE_DIALOG, "Options"))
    if check(options is not None, "Options opens as a dialog (%r)" % windows(app)):
        check(events.seen(lambda e: e[0].startswith("window:create")), "a window-opened event")
        rename = next((o for o in descendants(options) if o.getRole() == pyatspi.ROLE_PUSH_BUTTON
                       and o.name.startswith("Rename")), None)
        if check(rename is not None, "the Options dialog's Rename button"):
            rename.queryAction().doAction(0)
            dlg = wait_for(lambda: top_level(app, pyatspi.ROLE_DIALOG, "Rename Device"))
            if check(dlg is not None, "Rename Device opens as a dialog"):
                entry = next((o for o in descendants(dlg) if o.getRole() == pyatspi.ROLE_ENTRY), None)
                if check(entry is not None and entry.name == "Name", "Rename Device has a text field 'Name'"):
                    text = entry.queryText()
                    check(text.getText(0, -1) == "", "the field starts empty (%r)" % text.getText(0, -1))
                    check(states(entry).contains(pyatspi.STATE_EDITABLE), "the field is editable")
                    entry.queryEditableText().setTextContents("Box Q")
                    check(wait_for(lambda: text.getText(0, -1) == "Box Q"),
                          "the field takes a text set through EditableText")
                press(dlg, "Cancel")
                check(wait_for(lambda: not top_level(app, pyatspi.ROLE_DIALOG, "Rename Device")),
                      "Rename Device closes through its Cancel button's action")
        # Asked afresh: the tree under the dialog changed while Rename Device was open.
        press(wait_for(lambda: top_level(app, pyatspi.ROLE_DIALOG, "Options")) or options, "OK")
        check(wait_for(lambda: not top_level(app, pyatspi.ROLE_DIALOG, "Options")),
              "Options closes through its OK button's action")
    # A box the user may not open brings up a message box.
    with open(os.path.join(boxes, "d.box"), "w") as f:
        f.write("name=Box D\nserial=A11Y-D\nopen=0\n")
    alert = wait_for(lambda: top_level(app, pyatspi.ROLE_ALERT), 20)
    if check(alert is not None, "the message box is an alert (%r)" % windows(app)):
        check(alert.name == "Pellix I-O" and len(alert.description) > len(alert.name),
              "the alert carries its title and message (%r, %r)" % (alert.name, alert.description))


if __name__ == "__main__":
    main()
    print("%d failed" % len(failures) if failures else "all checks passed")
    sys.exit(1 if failures else 0)
