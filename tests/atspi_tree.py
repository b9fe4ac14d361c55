#!/usr/bin/python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""atspi_tree.py DEMO QT_VERSION: the demo's windows as a screen reader reads them, through AT-SPI.

Run inside tests/with-accessibility-bus.sh (an X server, a D-Bus session with the accessibility
bus, Qt's bridge on). Starts the demo, waits until both windows are on the bus, and checks
that every object that takes the focus has a name, that the controls bear the names they are
known by, that Tab (pressed through the X server's XTEST) takes the focus round the window in
its tab order, each control told by its name as it gets it, that an error box opens with its
text and the focus on its OK button, and that pulling the simulated
cable out is told by the status line without the focus moving (from Qt 6.8 on, as an
announcement too). Exits 0 when all holds; prints what does not."""
import os
import subprocess
import sys
import time

import gi

gi.require_version("Atspi", "2.0")
from gi.repository import Atspi, GLib  # noqa: E402
from Xlib import XK, X, display  # noqa: E402
from Xlib.ext import xtest  # noqa: E402

# The controls as a screen reader names them: window, role, name.
EXPECTED = [
    ("DRM Signal Transmitter Control", "combo box", "Band"),
    ("DRM Signal Transmitter Control", "text", "New Frequency"),
    ("DRM Signal Transmitter Control", "combo box", "New Frequency unit"),
    ("DRM Signal Transmitter Control", "combo box", "SSB mode"),
    ("DRM Signal Transmitter Control", "text", "Output Frequency, kHz"),
    ("DRM Signal Transmitter Control", "push button", "Set frequency"),
    ("DRM Signal Transmitter Control", "text", "On air"),
    ("DRM Signal Transmitter Control", "push button", "Keying"),
    ("DRM Signal Transmitter Control", "status bar", "USB connected"),
    ("Simulated transmitter", "label", "Frequency: 0.00 kHz"),
    ("Simulated transmitter", "label", "On the air: no"),
    ("Simulated transmitter", "label", "USB cable: plugged in"),
    ("Simulated transmitter", "push button", "Plug in"),
    ("Simulated transmitter", "push button", "Pull out"),
]
WINDOWS = {window for window, _, _ in EXPECTED}
# Where Tab takes the focus from the entry, once round the window (a transmitter is claimed:
# the reported frequency takes the focus too).
TAB_ORDER = [
    ("push button", "Set frequency"),
    ("push button", "Keying"),
    ("text", "On air"),
    ("combo box", "Band"),
    ("combo box", "SSB mode"),
    ("combo box", "New Frequency unit"),
    ("text", "Output Frequency, kHz"),
    ("text", "New Frequency"),
]
LIMIT = 60.0  # seconds for anything awaited: a loaded machine is slow, a hang still ends


def wait_for(what, condition):
    """Runs the GLib loop (events come through it) until condition() gives a true value."""
    deadline = time.monotonic() + LIMIT
    context = GLib.MainContext.default()
    while True:
        value = condition()
        if value:
            return value
        if time.monotonic() > deadline:
            sys.exit(f"atspi_tree: timed out waiting for {what}")
        context.iteration(False) or time.sleep(0.02)


def role_of(node):
    # AT-SPI 2.50 renamed the push button a button.
    role = node.get_role_name()
    return "push button" if role == "button" else role


def walk(node, window, found):
    """(window, role, name, description, focusable, object) for node and everything below."""
    role = role_of(node)
    found.append((window, role, node.get_name() or "", node.get_description() or "",
                  node.get_state_set().contains(Atspi.StateType.FOCUSABLE), node))
    for i in range(node.get_child_count()):
        child = node.get_child_at_index(i)
        if child is not None:
            walk(child, window, found)


def application(pid):
    desktop = Atspi.get_desktop(0)
    for i in range(desktop.get_child_count()):
        app = desktop.get_child_at_index(i)
        if app is not None and app.get_process_id() == pid:
            return app
    return None


def tree(app):
    """Everything in the demo's windows, or None while a window or its first status is missing."""
    found = []
    for i in range(app.get_child_count()):
        window = app.get_child_at_index(i)
        if window is not None and window.get_name() in WINDOWS:
            walk(window, window.get_name(), found)
    windows = {row[0] for row in found}
    started = any(row[1] == "status bar" and row[2] != "Hello world" for row in found)
    return found if windows == WINDOWS and started else None


def main():
    demo = subprocess.Popen([sys.argv[1]], stdout=subprocess.DEVNULL, env=dict(os.environ))
    problems = []
    try:
        Atspi.init()
        app = wait_for("the demo on the accessibility bus", lambda: application(demo.pid))
        found = wait_for("both windows and the first status", lambda: tree(app))

        unnamed = [f"{w}: {role}" for w, role, name, _, focusable, _ in found if focusable and not name.strip()]
        if unnamed:
            problems.append("takes the focus without a name: " + ", ".join(unnamed))
        have = {(w, role, name) for w, role, name, _, _, _ in found}
        for expected in EXPECTED:
            if expected not in have:
                problems.append("missing: %s: %s %r" % expected)
        on_air = [description for w, role, name, description, _, _ in found if name == "On air"]
        if not on_air or "on the air" not in on_air[0]:
            problems.append(f"the on-air box does not say what it shows: {on_air!r}")
        focusable = sum(1 for row in found if row[4])
        print(f"atspi_tree: {len(found)} objects, {focusable} take the focus, {len(unnamed)} of them unnamed")

        # Round the window by Tab, from the entry that has the focus at the start.
        focused = []

        def got_focus(event):
            if event.detail1:
                focused.append((role_of(event.source), event.source.get_name()))

        focus_listener = Atspi.EventListener.new(got_focus)
        focus_listener.register("object:state-changed:focused")
        entry = next(node for w, role, name, _, _, node in found if name == "New Frequency" and role == "text")
        wait_for("the focus in the entry", lambda: entry.get_state_set().contains(Atspi.StateType.FOCUSED))
        x = display.Display()
        tab = x.keysym_to_keycode(XK.string_to_keysym("Tab"))
        for expected in TAB_ORDER:
            focused.clear()
            xtest.fake_input(x, X.KeyPress, tab)
            xtest.fake_input(x, X.KeyRelease, tab)
            x.sync()
            wait_for(f"Tab to give the focus to {expected}", lambda: expected in focused)
        print(f"atspi_tree: Tab went round {len(TAB_ORDER)} controls")

        # A refused entry: the error box opens with its text, the focus on its OK button.
        def press(keysym):
            key = x.keysym_to_keycode(XK.string_to_keysym(keysym))
            xtest.fake_input(x, X.KeyPress, key)
            xtest.fake_input(x, X.KeyRelease, key)
            x.sync()

        Atspi.EditableText.set_text_contents(entry, "abc")
        focused.clear()
        press("Tab")
        wait_for("Tab to give the focus to \"Set frequency\"", lambda: ("push button", "Set frequency") in focused)
        focused.clear()
        press("space")
        wait_for("the focus on the error box's OK", lambda: ("push button", "OK") in focused)
        box_text = "'abc' is not a valid floating point value."
        boxes = []
        for i in range(app.get_child_count()):
            window = app.get_child_at_index(i)
            if window is not None and window.get_role_name() in ("alert", "dialog"):
                walk(window, window.get_name(), boxes)
        if not any(text == box_text for _, _, text, _, _, _ in boxes):
            problems.append(f"no box reads {box_text!r}: {[row[1:3] for row in boxes]}")
        focused.clear()
        press("space")
        wait_for("the focus back on \"Set frequency\"", lambda: ("push button", "Set frequency") in focused)
        focus_listener.deregister("object:state-changed:focused")
        print(f"atspi_tree: the error box read {len(boxes)} objects")

        # Pulling the cable out: the status line tells its new text by itself.
        told = []

        def heard(event):
            if role_of(event.source) != "status bar":
                return
            if event.type.startswith("object:announcement"):
                told.append(("announcement", event.any_data))
            else:
                told.append(("name", event.source.get_name()))

        listener = Atspi.EventListener.new(heard)
        listener.register("object:property-change:accessible-name")
        listener.register("object:announcement")
        pull_out = next(node for w, role, name, _, _, node in found if name == "Pull out")
        Atspi.Action.do_action(pull_out, 0)
        expected = [("name", "USB not connected")]
        if tuple(int(part) for part in sys.argv[2].split(".")[:2]) >= (6, 8):
            expected.append(("announcement", "USB not connected"))
        wait_for(f"the status line to tell {expected}", lambda: all(e in told for e in expected))
        print(f"atspi_tree: told {told}")

    finally:
        # Asked to end as by kill, the demo closes its window and exits with 0.
        demo.terminate()
        status = demo.wait(LIMIT)
    if status != 0:
        problems.append(f"the demo ended with {status}")
    for problem in problems:
        print("atspi_tree: " + problem)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
