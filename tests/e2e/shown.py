#!/usr/bin/python3
# SPDX-License-Identifier: GPL-3.0-or-later
# What a screen reader reads off the program's controls, for the end-to-end tests:
#   shown.py PID
# One line per gain slider and 48V toggle of that process's windows, tab-separated, each
# followed by its place on the screen (x, y of its top left corner):
#   slider<TAB>name<TAB>value<TAB>value text<TAB>1|0 (sensitive)<TAB>x<TAB>y
#   toggle<TAB>name<TAB>1|0 (checked)<TAB>1|0 (sensitive)<TAB>x<TAB>y
# and one per text (labels, static text, a panel with a name):
#   text<TAB>name<TAB>description<TAB>x<TAB>y
# Prints nothing while the program is not on the accessibility bus yet.
import sys

import pyatspi


def descendants(obj, out):
    for i in range(obj.childCount):
        child = obj.getChildAtIndex(i)
        if child is not None:
            out.append(child)
            descendants(child, out)
    return out


def main():
    pid = int(sys.argv[1])
    desktop = pyatspi.Registry.getDesktop(0)
    for i in range(desktop.childCount):
        app = desktop.getChildAtIndex(i)
        if app is None or app.get_process_id() != pid:
            continue
        for obj in descendants(app, []):
            role = obj.getRole()
            states = obj.getState()
            if role not in (pyatspi.ROLE_SLIDER, pyatspi.ROLE_TOGGLE_BUTTON, pyatspi.ROLE_LABEL, pyatspi.ROLE_STATIC,
                            pyatspi.ROLE_PANEL) or (role == pyatspi.ROLE_PANEL and not obj.name):
                continue
            ext = obj.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
            if role == pyatspi.ROLE_SLIDER:
                attrs = dict(a.split(":", 1) for a in (obj.getAttributes() or []) if ":" in a)
                print("slider\t%s\t%g\t%s\t%d\t%d\t%d" % (obj.name, obj.queryValue().currentValue,
                                                        attrs.get("valuetext", ""), states.contains(pyatspi.STATE_SENSITIVE),
                                                        ext.x, ext.y))
            elif role == pyatspi.ROLE_TOGGLE_BUTTON:
                print("toggle\t%s\t%d\t%d\t%d\t%d" % (obj.name, states.contains(pyatspi.STATE_CHECKED),
                                                      states.contains(pyatspi.STATE_SENSITIVE), ext.x, ext.y))
            else:
                print("text\t%s\t%s\t%d\t%d" % (obj.name.replace("\n", " "), (obj.description or "").replace("\n", " "),
                                                ext.x, ext.y))


if __name__ == "__main__":
    try:
        main()
    except Exception as e:  # the tree changing while it is read: the caller asks again
        print("error\t%s" % e, file=sys.stderr)
        sys.exit(1)
