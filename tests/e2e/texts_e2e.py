#!/usr/bin/python3
"""Texts that fit, in the real WebKitGTK windows at their minimum sizes: the program built for
the fake service (the velmor-tracker-road target), a Latin contract beside an Arabic one.
Where each character stands is read from the accessibility tree (the engine's own layout):

- the tracker window at 380 x 680: a Latin title too long for the panel's heading shows its
  first word, cut at its end; a Latin client name ending in a full stop keeps the stop last;
- the hours-log window at 980 x 680, on the week of 17 December: every day header shows all
  of its characters, none cut away, whatever its weekday, day number and month.

Run inside tests/desktop/run-in-desktop --atspi --own-network:

    texts_e2e.py PROGRAM_INFO_JSON
"""
import argparse
import datetime
import os
import subprocess
import sys
import time

import pyatspi

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import atspi_user as user  # noqa: E402
import road_kit as kit  # noqa: E402
from road_kit import check, eventually  # noqa: E402

TRACKER = "Velmor Tracker"
DIARY = "سجل الساعات"
TITLE = "Landing page redesign for the spring campaign"
CLIENT = "Northwind Traders Ltd."
WEEKDAYS = ["إثنين", "ثلاثاء", "أربعاء", "خميس", "جمعة", "سبت", "أحد"]


def log(text):
    print(f"[texts {time.strftime('%H:%M:%S')}] {text}", flush=True)


def resize(title, width, height):
    """Sets a window's inner size as a user dragging its edge would (no window manager here)."""
    ids = eventually(lambda: subprocess.run(["xdotool", "search", "--onlyvisible", "--name", f"^{title}$"],
                                            capture_output=True, text=True).stdout.split(), 30, f"window {title!r}")
    subprocess.run(["xdotool", "windowsize", ids[-1], str(width), str(height)], check=True)
    time.sleep(1)


def placed(acc):
    """The element's box and each character's box, left edge and width, on the desktop."""
    box = acc.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
    text = acc.queryText()
    chars = text.getText(0, text.characterCount)
    return (box.x, box.x + box.width), [(ch, *text.getCharacterExtents(i, pyatspi.DESKTOP_COORDS)[::2])
                                         for i, ch in enumerate(chars)]


def hidden(acc):
    """The characters that are not wholly inside the element's box, or that an ellipsis stands
    for: the engine puts those all at the ellipsis's place, so each shares its left edge with a
    neighbour, which two characters side by side never do."""
    (left, right), chars = placed(acc)
    xs = [x for _, x, _ in chars]

    def collapsed(i):
        return (i > 0 and xs[i - 1] == xs[i]) or (i + 1 < len(xs) and xs[i + 1] == xs[i])

    return "".join(ch for i, (ch, x, width) in enumerate(chars)
                   if ch.strip() and (collapsed(i) or x < left or x + width > right))


def text_element(window, role, text):
    for frame in user.frames(window):
        for acc in user.walk(frame):
            try:
                if acc.getRoleName() == role and user.field_text(acc) == text:
                    return acc
            except Exception:
                continue
    return None


def day_headings():
    out = []
    for frame in user.frames(DIARY):
        for acc in user.walk(frame):
            try:
                if acc.getRoleName() == "heading" and acc.name.split(" ")[0] in WEEKDAYS:
                    out.append(acc)
            except Exception:
                continue
    return out


def run(info, work):
    fake = kit.FakeService(info["port"])
    tray = kit.TrayHost()
    program = None
    try:
        fake.seed(contracts=[
            {"id": 101, "project_title": TITLE, "client_name": CLIENT, "status": "active", "hourly_rate": 30,
             "weekly_limit": 20, "allow_manual_time": True, "funds_ok": True},
            {"id": 102, "project_title": "تطوير تطبيق المتجر", "client_name": "شركة الأفق", "status": "active",
             "hourly_rate": 25, "weekly_limit": 40, "allow_manual_time": True, "funds_ok": True},
        ])
        program = kit.Program(info["program"], work, 1, kit.program_env())
        tray.wait_item(60)
        user.wait_heading("تسجيل الدخول الآمن", 60)
        user.press("متابعة عبر المتصفح")
        user.wait_text(TITLE, 60, TRACKER)
        resize(TRACKER, 380, 680)

        log("the tracker window at its minimum: a Latin title and client name over the panel")
        user.press(TITLE, prefix=True, window=TRACKER)
        heading = eventually(lambda: user.find(("heading",), TITLE, TRACKER), 30, "the panel's heading")
        (left, right), chars = placed(heading)
        first_word = [c for c in chars[:len("Landing")]]
        check(all(left <= x and x + w <= right for _, x, w in first_word),
              f"the title's first word inside its heading {left}..{right}: {first_word}")
        check(hidden(heading) != "", "the title is long enough to be cut")
        client = eventually(lambda: text_element(TRACKER, "paragraph", CLIENT), 30, "the client's name")
        _, chars = placed(client)
        check(chars[-1][1] > chars[0][1], f"the full stop after the name, not before it: {chars}")

        log("the hours log at its minimum, on the week of 17 December")
        user.press("عرض سجل الساعات", window=TRACKER)
        user.wait_text("الأسبوع: ", 30, DIARY)
        resize(DIARY, 980, 680)
        today = datetime.date.today()
        target = datetime.date(today.year if (today.month, today.day) <= (12, 17) else today.year + 1, 12, 17)
        saturday = lambda day: day - datetime.timedelta(days=(day.weekday() - 5) % 7)
        for _ in range((saturday(target) - saturday(today)).days // 7):
            user.press("الأسبوع التالي", window=DIARY)
        user.wait_text(f"{WEEKDAYS[target.weekday()]} 17 ديسمبر", 60, DIARY)
        headings = eventually(lambda: (lambda hs: hs if len(hs) == 7 else None)(day_headings()), 30, "seven day headers")
        cut = {h.name: hidden(h) for h in headings if hidden(h)}
        check(cut == {}, f"every day header shown whole; cut away: {cut}")
        tray.click("إنهاء", ends_program=True)
        check(program.wait(30) == 0, "exit status")
    except Exception:
        kit.report_failure([program])
        return 1
    finally:
        if program:
            program.stop()
        tray.stop()
        fake.stop()
    log("passed")
    return 0


def main():
    args, info, work = kit.road_program(argparse.ArgumentParser(), "texts")
    return run(info, work)


if __name__ == "__main__":
    sys.exit(main())
