#!/usr/bin/python3
"""Plays the user in the program's windows through the accessibility tree, as a screen
reader would: finds page elements by their role and accessible name (or placeholder),
presses them, types into them and reads what the windows show.

As a command:

    atspi_user.py press "<button name>" [--then-wait-heading "<heading>" | --then-wait-text "<text>"] [--timeout S]
    atspi_user.py wait-heading "<heading>" [--timeout S]
    atspi_user.py wait-text "<text>" [--timeout S]   (any element whose name or text holds it)
    atspi_user.py wait-pressed "<toggle button name>" true|false [--timeout S]
    atspi_user.py dump [--window TITLE]

--role names the accessible role to press instead of a button (e.g. "toggle button": a page
button with a pressed state is one to assistive technology).

Exits 0 when everything asked was found (and pressed), 1 otherwise. As a module, the
functions below serve the longer roads (tests/e2e/road.py, bench/soak).
"""
import argparse
import sys
import time

import pyatspi

import desktop_keyboard

APP_NAME = "com.velmor.tracker.pro"

BUTTONS = ("push button", "button", "toggle button", "link", "switch", "check box", "menu item")
FIELDS = ("entry", "text", "password text", "spin button", "editbar", "search", "text box")


def walk(acc, depth=0):
    if depth > 60:
        return
    try:
        count = acc.childCount
    except Exception:
        return
    for i in range(count):
        try:
            child = acc.getChildAtIndex(i)
        except Exception:
            continue
        if child is None:
            continue
        yield child
        yield from walk(child, depth + 1)


def app_frames():
    """The program's top-level windows, each as (title, accessible)."""
    desktop = pyatspi.Registry.getDesktop(0)
    out = []
    for i in range(desktop.childCount):
        try:
            app = desktop.getChildAtIndex(i)
            if app is None or app.name != APP_NAME:
                continue
            # The client library caches children; a window whose web view joined its tree
            # after the first look would stay empty in that cache.
            app.clear_cache()
            for j in range(app.childCount):
                frame = app.getChildAtIndex(j)
                if frame is not None:
                    out.append((frame.name, frame))
        except Exception:
            continue
    return out


def frames(window=None):
    return [f for title, f in app_frames() if window is None or title == window]


def attributes(acc):
    try:
        return dict(a.split(":", 1) for a in acc.getAttributes() if ":" in a)
    except Exception:
        return {}


def placeholder(acc):
    attrs = attributes(acc)
    return attrs.get("placeholder-text") or attrs.get("placeholder")


def description(acc):
    try:
        return acc.description
    except Exception:
        return ""


def find_all(roles, name, window=None, by_placeholder=False, prefix=False):
    """Elements whose role is one of `roles` and whose accessible name (or description, a
    tooltip's usual place, or placeholder when asked) equals `name`, or begins with it when
    `prefix` (a list row's name runs on with its details)."""
    found = []
    same = (lambda t: bool(t) and t.startswith(name)) if prefix else (lambda t: t == name)
    for frame in frames(window):
        for acc in walk(frame):
            try:
                if acc.getRoleName() not in roles:
                    continue
                if same(acc.name) or same(description(acc)) or (by_placeholder and same(placeholder(acc))):
                    found.append(acc)
            except Exception:
                continue
    return found


def find(roles, name, window=None, by_placeholder=False, prefix=False):
    found = find_all(roles, name, window, by_placeholder, prefix)
    return found[0] if found else None


def wait_for(roles, name, timeout, window=None, by_placeholder=False):
    deadline = time.monotonic() + timeout
    while True:
        acc = find(roles, name, window, by_placeholder)
        if acc is not None or time.monotonic() >= deadline:
            return acc
        time.sleep(0.2)


def has_state(acc, state):
    try:
        return acc.getState().contains(state)
    except Exception:
        return False


def enabled(acc):
    return has_state(acc, pyatspi.STATE_ENABLED) or has_state(acc, pyatspi.STATE_SENSITIVE)


def pressed(acc):
    return has_state(acc, pyatspi.STATE_PRESSED) or has_state(acc, pyatspi.STATE_CHECKED)


def activate(acc):
    action = acc.queryAction()
    for i in range(action.nActions):
        if action.getName(i) in ("click", "press", "activate", "jump", "toggle"):
            action.doAction(i)
            return
    action.doAction(0)


def press(name, timeout=30, window=None, roles=BUTTONS, wait_enabled=True, prefix=False):
    """Presses the element named `name` once it is there (and enabled, unless told not to
    wait for that). Raises LookupError when it does not come in time."""
    deadline = time.monotonic() + timeout
    while True:
        acc = find(roles, name, window, prefix=prefix)
        if acc is not None and (not wait_enabled or enabled(acc)):
            activate(acc)
            return acc
        if time.monotonic() >= deadline:
            state = "not enabled" if acc is not None else "not found"
            raise LookupError(f"{name!r} {state} within {timeout} s")
        time.sleep(0.2)


def type_into(name, text, timeout=30, window=None):
    """Types `text` into the field whose accessible name or placeholder is `name` after
    clearing it, with the desktop's keyboard as a user types (tests/e2e/desktop_keyboard.py: real key
    events, Arabic on the Arabic layout), and waits a little for the field to show it: the
    key events reach the page on their own way, which a press through this tree could pass."""
    field = wait_for(FIELDS, name, timeout, window, by_placeholder=True)
    if field is None:
        raise LookupError(f"no field {name!r} within {timeout} s")
    field.queryComponent().grabFocus()
    deadline = time.monotonic() + 5
    while not has_state(field, pyatspi.STATE_FOCUSED) and time.monotonic() < deadline:
        time.sleep(0.05)
    keys = desktop_keyboard.keyboard()
    keys.press("a", "Control_L")
    keys.press("BackSpace")
    keys.type(text)
    deadline = time.monotonic() + 5
    while field_text(field) != text and time.monotonic() < deadline:
        time.sleep(0.05)
    return field


def field_text(field):
    try:
        t = field.queryText()
        return t.getText(0, t.characterCount)
    except Exception:
        return ""


def texts(window=None):
    """Every text the windows show: names of elements and the contents of text leaves."""
    out = []
    for frame in frames(window):
        for acc in walk(frame):
            try:
                if acc.name:
                    out.append(acc.name)
                if acc.childCount == 0:
                    t = field_text(acc)
                    if t:
                        out.append(t)
            except Exception:
                continue
    return out


def shows(text, window=None):
    return any(text in t for t in texts(window))


def wait_text(text, timeout=30, window=None):
    deadline = time.monotonic() + timeout
    while not shows(text, window):
        if time.monotonic() >= deadline:
            raise LookupError(f"{text!r} not shown within {timeout} s")
        time.sleep(0.25)


def text_after(label, window=None):
    """The first text shown after the text `label` (a tile's figure after its caption)."""
    seen = texts(window)
    for i, t in enumerate(seen):
        if t == label and i + 1 < len(seen):
            return seen[i + 1]
    return None


def wait_pressed(name, want, timeout=30, window=None):
    deadline = time.monotonic() + timeout
    while True:
        acc = find(("toggle button",), name, window)
        if acc is not None and pressed(acc) == want:
            return acc
        if time.monotonic() >= deadline:
            raise LookupError(f"toggle button {name!r} not pressed={want} within {timeout} s")
        time.sleep(0.2)


def wait_heading(name, timeout=30, window=None):
    if wait_for(("heading",), name, timeout, window) is None:
        raise LookupError(f"no heading {name!r} within {timeout} s")


def dump(window=None, out=sys.stdout):
    for title, frame in app_frames():
        if window is not None and title != window:
            continue
        print(f"== window {title!r}", file=out)
        stack = [(frame, 0)]
        while stack:
            acc, depth = stack.pop()
            try:
                extra = []
                ph = placeholder(acc)
                if ph:
                    extra.append(f"placeholder={ph!r}")
                if description(acc):
                    extra.append(f"description={description(acc)!r}")
                if acc.childCount == 0 and field_text(acc):
                    extra.append(f"text={field_text(acc)!r}")
                print("  " * depth + f"[{acc.getRoleName()}] {acc.name!r} " + " ".join(extra), file=out)
                for i in reversed(range(acc.childCount)):
                    child = acc.getChildAtIndex(i)
                    if child is not None:
                        stack.append((child, depth + 1))
            except Exception:
                continue


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("action", choices=["press", "wait-heading", "wait-text", "wait-pressed", "dump"])
    parser.add_argument("name", nargs="?")
    parser.add_argument("pressed", nargs="?", choices=["true", "false"])
    parser.add_argument("--then-wait-heading")
    parser.add_argument("--then-wait-text")
    parser.add_argument("--timeout", type=float, default=60)
    parser.add_argument("--role", action="append")
    parser.add_argument("--window")
    args = parser.parse_args()

    try:
        if args.action == "dump":
            dump(args.window)
            return 0
        if args.action == "wait-pressed":
            wait_pressed(args.name, args.pressed == "true", args.timeout)
            return 0
        if args.action == "wait-text":
            wait_text(args.name, args.timeout)
            return 0
        if args.action == "press":
            roles = tuple(args.role) if args.role else ("push button", "button")
            press(args.name, args.timeout, roles=roles, wait_enabled=False)
            if args.then_wait_text is not None:
                wait_text(args.then_wait_text, args.timeout)
            heading = args.then_wait_heading
        else:
            heading = args.name
        if heading is not None:
            wait_heading(heading, args.timeout)
    except LookupError as e:
        print(e, file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
