#!/usr/bin/python3
"""The week in the real WebKitGTK windows against a service that reads a week value one way or
the other: the program built for the fake service (the velmor-tracker-road target), the fake
switched to `weekReading` READING, work booked on every day of this Saturday-to-Friday week
and on the days just around it. The tracker's "اليوم" tile must show today's minutes, the
hours log all seven days of the week and nothing of the weeks around it; then the hours log
waits for the network with its loading line and shows a service that is gone as a failure,
never as an empty week. Run inside tests/desktop/run-in-desktop --atspi --own-network:

    week_readings.py saturday|iso PROGRAM_INFO_JSON [--shots DIR]

With --shots it also saves pictures of the hours-log window in DIR: the week in the light and
the dark theme, the loading line and the failure line (for looking at, not compared).
"""
import argparse
import datetime
import json
import os
import subprocess
import sys
import time
import urllib.request
import uuid

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import atspi_user as user  # noqa: E402
import road_kit as kit  # noqa: E402
from road_kit import eventually  # noqa: E402

CONTRACT_ID = 101
CONTRACT_TITLE = "تطوير تطبيق المتجر"
TRACKER = "Velmor Tracker"
DIARY = "سجل الساعات"
LOADING = "جاري تحميل دفتر العمل..."
# The page's short weekday names (Monday = 0, as Python counts) and month names.
WEEKDAYS = ["إثنين", "ثلاثاء", "أربعاء", "خميس", "جمعة", "سبت", "أحد"]
MONTHS = ["يناير", "فبراير", "مارس", "أبريل", "مايو", "يونيو", "يوليو", "أغسطس", "سبتمبر", "أكتوبر", "نوفمبر",
          "ديسمبر"]


def log(text):
    print(f"[week {time.strftime('%H:%M:%S')}] {text}", flush=True)


def check(condition, what):
    if not condition:
        raise AssertionError(what)


def heading(day):
    return f"{WEEKDAYS[day.weekday()]} {day.day} {MONTHS[day.month - 1]}"


def minutes_text(m):
    """formatMinutes of whole minutes."""
    h, r = divmod(m, 60)
    return f"{h}س {r}د" if h and r else f"{h}س" if h else f"{r}د"


def iso_week(day):
    year, week, _ = day.isocalendar()
    return f"{year:04d}-W{week:02d}"


class Booker:
    """Work booked at the service the way the tracker sends it: one session, one segment a day."""

    def __init__(self, fake):
        self.fake = fake
        self.token = fake.control("POST", "/__control/issue-token", {})["access_token"]
        self.session = self.post("/sessions/start", {
            "contract_id": CONTRACT_ID, "device_id": "week-readings", "started_at": self.iso(datetime.datetime.now(datetime.timezone.utc))})["session_id"]

    @staticmethod
    def iso(moment):
        return moment.strftime("%Y-%m-%dT%H:%M:%S.") + f"{moment.microsecond // 1000:03d}Z"

    def post(self, path, body):
        req = urllib.request.Request(self.fake.api + path, data=json.dumps(body).encode(), method="POST", headers={
            "content-type": "application/json", "accept": "application/json", "authorization": f"Bearer {self.token}"})
        with urllib.request.urlopen(req, timeout=30) as r:
            text = r.read().decode()
        return json.loads(text) if text else None

    def segment(self, day, minutes):
        start = datetime.datetime(day.year, day.month, day.day, 9, 0, tzinfo=datetime.timezone.utc)
        self.post("/segments/batch", {"session_id": self.session, "contract_id": CONTRACT_ID, "segments": [{
            "local_uuid": str(uuid.uuid4()),
            "started_at": self.iso(start),
            "ended_at": self.iso(start + datetime.timedelta(minutes=minutes)),
            "duration_seconds": minutes * 60,
            "memo": None,
            "activity": {"keyboard_count": 10, "mouse_count": 20, "active_percent": 80, "idle_seconds": 0},
            "is_manual": False,
            "is_low_activity": False,
        }]})


def window_shot(title, path):
    ids = subprocess.run(["xdotool", "search", "--name", f"^{title}$"], capture_output=True, text=True).stdout.split()
    check(ids, f"no window {title!r}")
    subprocess.run(["xdotool", "windowraise", ids[-1]], check=True)
    time.sleep(0.5)
    subprocess.run(["import", "-window", ids[-1], path], check=True)


def run(info, reading, work, shots=None):
    def shot(name):
        if shots:
            window_shot(DIARY, os.path.join(shots, f"{reading}-{name}.png"))

    # The service's calendar days are UTC days; the program's local days are the same.
    os.environ["TZ"] = "UTC"
    time.tzset()
    today = datetime.date.today()
    saturday = today - datetime.timedelta(days=(today.weekday() - 5) % 7)
    week = [saturday + datetime.timedelta(days=i) for i in range(7)]
    before, after = saturday - datetime.timedelta(days=1), saturday + datetime.timedelta(days=7)

    fake = kit.FakeService(info["port"])
    tray = kit.TrayHost()
    program = None
    try:
        fake.seed(weekReading=reading)
        booker = Booker(fake)
        minutes = {day: 5 * (i + 1) for i, day in enumerate(week)}
        for day, m in minutes.items():
            booker.segment(day, m)
        booker.segment(before, 50)
        booker.segment(after, 40)

        log(f"weeks read as {reading}; today {today}, the week from {saturday}")
        program = kit.Program(info["program"], work, 1, kit.program_env())
        tray.wait_item(60)
        user.wait_heading("تسجيل الدخول الآمن", 60)
        user.press("متابعة عبر المتصفح")
        user.wait_text(CONTRACT_TITLE, 60, TRACKER)
        user.press(CONTRACT_TITLE, prefix=True)
        want = minutes_text(minutes[today]).replace(" ", " · ", 1)
        eventually(lambda: user.text_after("اليوم", TRACKER) == want, 30,
                   f"the اليوم tile showing {want} (shows {user.text_after('اليوم', TRACKER)!r})")

        log("the hours log: all seven days of the week, none of the days around it")
        user.press("عرض سجل الساعات", window=TRACKER)
        user.wait_text(f"إجمالي: {minutes_text(sum(minutes.values()))}", 30, DIARY)
        for day in week:
            check(user.shows(heading(day), DIARY), f"the card of {day} ({heading(day)})")
        for day in (before, after):
            check(not user.shows(heading(day), DIARY), f"no card of {day} ({heading(day)})")
        asked = {r["query"].get("week") for r in fake.api_requests("/work-diary", "GET")}
        check({iso_week(saturday), iso_week(saturday + datetime.timedelta(days=2))} <= asked,
              f"both week values of the week were asked for: {sorted(asked)}")
        shot("week-light")
        if shots:
            tray.click("الإعدادات")
            user.press("الوضع الداكن", window="الإعدادات")
            time.sleep(2)
            shot("week-dark")

        log("the network goes: the next week's read waits, with the loading line")
        kit.network(False)
        # The web view has told the page once the connection chip says so.
        user.wait_text("غير متصل", 30, DIARY)
        user.press("الأسبوع التالي", window=DIARY)
        user.wait_text(LOADING, 20, DIARY)
        time.sleep(3)
        shot("waiting-offline")
        check(user.shows(LOADING, DIARY) and not user.shows(heading(after), DIARY), "still waiting, no empty week")
        new_week = iso_week(after + datetime.timedelta(days=2))
        check(new_week not in {r["query"].get("week") for r in fake.api_requests("/work-diary", "GET")},
              "nothing asked while the network is gone")
        kit.network(True)
        user.wait_text(heading(after), 30, DIARY)
        eventually(lambda: not user.shows(LOADING, DIARY), 10, "the loading line gone")
        check(user.shows(f"إجمالي: {minutes_text(40)}", DIARY), "the next week's total")

        log("the service goes (its port closed): a failure line, not an empty week")
        fake.down()
        user.press("الأسبوع التالي", window=DIARY)
        # Four tries, 1 s + 2 s + 4 s apart.
        eventually(lambda: not user.shows(LOADING, DIARY), 40, "the loading line giving way to the failure")
        shot("failed")
        shown = user.texts(DIARY)
        log(f"   shown: {[t for t in shown if t not in ('سجل الساعات',)][:12]}")
        # WebKit's own text for a request that could not be sent.
        check("Load failed" in shown, "the failure's text in the hours log")
        check(not any(t.startswith(WEEKDAYS[5] + " ") for t in shown), "no day card while the week failed")
        fake.up()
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
    parser = argparse.ArgumentParser()
    parser.add_argument("reading", choices=["saturday", "iso"])
    parser.add_argument("--shots", default=None)
    args, info, work = kit.road_program(parser, "week")
    if args.shots:
        os.makedirs(args.shots, exist_ok=True)
    return run(info, args.reading, work, args.shots and os.path.abspath(args.shots))


if __name__ == "__main__":
    sys.exit(main())
