#!/usr/bin/python3
"""Plays the user in the program's window through the accessibility tree, as a screen
reader would: finds a page element by its role and accessible name.

    atspi_user.py press "<button name>" [--then-wait-heading "<heading>" | --then-wait-text "<text>"] [--timeout S]
    atspi_user.py wait-heading "<heading>" [--timeout S]
    atspi_user.py wait-text "<text>" [--timeout S]   (any element whose name holds the text)
    atspi_user.py wait-pressed "<toggle button name>" true|false [--timeout S]

--role names the accessible role to press instead of a button (e.g. "toggle button": a page
button with a pressed state is one to assistive technology).

Exits 0 when everything asked was found (and pressed), 1 otherwise.
"""
import argparse
import sys
import time

import pyatspi

APP_NAME = "com.velmor.tracker.pro"


def walk(acc, depth=0):
    if depth > 40:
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


def find(roles, name, contains=False):
    desktop = pyatspi.Registry.getDesktop(0)
    for i in range(desktop.childCount):
        app = desktop.getChildAtIndex(i)
        if app is None or app.name != APP_NAME:
            continue
        for acc in walk(app):
            try:
                if contains and name in (acc.name or ""):
                    return acc
                if acc.getRoleName() in roles and acc.name == name:
                    return acc
            except Exception:
                continue
    return None


def wait_for(roles, name, timeout, contains=False):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        acc = find(roles, name, contains)
        if acc is not None:
            return acc
        time.sleep(0.2)
    return None


def is_pressed(acc):
    states = acc.getState()
    return states.contains(pyatspi.STATE_PRESSED) or states.contains(pyatspi.STATE_CHECKED)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("action", choices=["press", "wait-heading", "wait-text", "wait-pressed"])
    parser.add_argument("name")
    parser.add_argument("pressed", nargs="?", choices=["true", "false"])
    parser.add_argument("--then-wait-heading")
    parser.add_argument("--then-wait-text")
    parser.add_argument("--timeout", type=float, default=60)
    parser.add_argument("--role", action="append")
    args = parser.parse_args()

    if args.action == "wait-pressed":
        want = args.pressed == "true"
        deadline = time.monotonic() + args.timeout
        while time.monotonic() < deadline:
            button = find(("toggle button",), args.name)
            if button is not None and is_pressed(button) == want:
                return 0
            time.sleep(0.2)
        print(f"toggle button {args.name!r} not pressed={want}", file=sys.stderr)
        return 1
    if args.action == "wait-text":
        if wait_for((), args.name, args.timeout, contains=True) is None:
            print(f"nothing names {args.name!r}", file=sys.stderr)
            return 1
        return 0
    if args.action == "press":
        roles = tuple(args.role) if args.role else ("push button", "button")
        button = wait_for(roles, args.name, args.timeout)
        if button is None:
            print(f"no button named {args.name!r}", file=sys.stderr)
            return 1
        action = button.queryAction()
        for i in range(action.nActions):
            if action.getName(i) in ("click", "press", "activate", "jump"):
                action.doAction(i)
                break
        else:
            action.doAction(0)
        heading = args.then_wait_heading
        if args.then_wait_text is not None and wait_for((), args.then_wait_text, args.timeout, contains=True) is None:
            print(f"nothing names {args.then_wait_text!r}", file=sys.stderr)
            return 1
    else:
        heading = args.name
    if heading is not None and wait_for(("heading",), heading, args.timeout) is None:
        print(f"no heading named {heading!r}", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
