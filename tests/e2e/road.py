#!/usr/bin/python3
"""The freelancer's whole road, end to end: the program built for the fake service (the
velmor-tracker-road target), in the real WebKitGTK windows of the virtual desktop, driven
through the accessibility tree and the tray's D-Bus menu, every step asserted on what the
service received, on queue.db and on the captures folder. Run inside
tests/desktop/run-in-desktop --atspi:

    road.py PROGRAM_INFO_JSON [--work DIR]

It needs the desktop's own network (run-in-desktop --own-network): the outage of step 3
is the network going away with the service (its port closed, connections refused), and
in step 4 both come back, so the web view reports the network back and the page's
re-upload pass drains the queue at once rather than on its 10-minute timer (bench/soak's
outage checks that timer). bench/soak walks the same road for as long as it is told.
"""
import argparse
import os
import re
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import atspi_user as user  # noqa: E402
import road_kit as kit  # noqa: E402
from road_kit import check, eventually  # noqa: E402

CONTRACT_ID = 101
CONTRACT_TITLE = "تطوير تطبيق المتجر"
MEMO = "checkout page"
# Typed into the memo field before MEMO: Arabic on the Arabic layout beside Latin, digits,
# spaces and both scripts' punctuation, switching layouts as a user does.
MIXED_MEMO = "مراجعة صفحة الدفع، ثم Checkout v2 مع 3 عملاء: Northwind و Contoso قبل 17:30؟"
POLICY = {
    "segment_minutes": 10,
    "screenshot_interval_minutes": 1,
    "screenshot_random_offset_seconds": 0,
    "low_activity_idle_minutes": 5,
    "capture_all_monitors": False,
    "timezone_mode": "local",
    "week_start_day": "saturday",
}
ISO_MS = re.compile(r"^\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}\.\d{3}Z$")
UUID4 = re.compile(r"^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$")
SCREENSHOT_FIELDS = ["local_uuid", "contract_id", "segment_local_uuid", "captured_at", "monitor_index", "width",
                     "height", "sha256"]
# The page's re-upload timer: the drain of step 4 must come well before it.
RETRY_PERIOD_S = 600


def log(text):
    print(f"[road {time.strftime('%H:%M:%S')}] {text}", flush=True)


class Road:
    """The program, the service and the desktop of one road, and what the steps share."""

    def __init__(self, info, work):
        self.info = info
        self.work = work
        self.fake = kit.FakeService(info["port"])
        self.fake.seed(policy=POLICY)
        self.tray = kit.TrayHost()
        self.runs = 0
        self.program = None
        self.programs = []
        self.answer_log = os.path.join(work, "answers.log")
        self.device_id = None
        self.uploaded = {"segments": set(), "screenshots": set()}

    # ---- the program ------------------------------------------------------------------

    def start_program(self):
        self.runs += 1
        self.program = kit.Program(self.info["program"], self.work, self.runs,
                                   kit.program_env({"VELMOR_ANSWER_LOG": self.answer_log}))
        self.programs.append(self.program)
        self.tray.wait_item(60)
        return self.program

    def close(self):
        for p in self.programs:
            p.stop()
        self.tray.stop()
        self.fake.stop()

    # ---- what the service saw ---------------------------------------------------------

    def api(self, endpoint, method="POST", since=0, status=None, prefix=None):
        rows = (self.fake.api_requests(endpoint, method, since) if prefix is None
                else self.fake.requests(prefix + endpoint, method, since))
        return [r for r in rows if status is None or r["status"] == status]

    def wait_api(self, endpoint, count=1, method="POST", since=0, status=200, timeout=90, prefix=None):
        """`prefix` "" names a path of the service outside the tracker API."""
        return eventually(lambda: (lambda rows: rows if len(rows) >= count else None)(
            self.api(endpoint, method, since, status, prefix)), timeout, f"{count} {method} {endpoint} answered {status}")

    def pending(self):
        rows = kit.queue_rows()
        return {t: [r for r in rows[t] if r["status"] == "pending"] for t in rows}

    # ---- one capture as the service received it ---------------------------------------

    def check_capture_upload(self, segment_request, shot_request, session_id):
        body = segment_request["body"]["value"]
        check(list(body) == ["session_id", "contract_id", "segments"], f"segment batch keys {list(body)}")
        check(body["session_id"] == session_id and body["contract_id"] == CONTRACT_ID, f"segment batch {body}")
        check(len(body["segments"]) == 1, "one segment per capture")
        seg = body["segments"][0]
        check(list(seg) == ["local_uuid", "started_at", "ended_at", "duration_seconds", "memo", "activity",
                            "is_manual", "is_low_activity"], f"segment keys {list(seg)}")
        check(UUID4.match(seg["local_uuid"]) and ISO_MS.match(seg["started_at"]) and ISO_MS.match(seg["ended_at"]),
              f"segment ids and times {seg}")
        check(60 <= seg["duration_seconds"] <= 60, f"a one-minute policy gives 60 s segments: {seg}")
        check(seg["memo"] == MEMO and seg["is_manual"] is False, f"segment memo and kind {seg}")
        check(list(seg["activity"]) == ["keyboard_count", "mouse_count", "active_percent", "idle_seconds"],
              f"activity keys {seg['activity']}")
        check(seg["is_low_activity"] == (seg["activity"]["active_percent"] < 20), f"low activity flag {seg}")

        parts = shot_request["body"]["parts"]
        names = [p["name"] for p in parts]
        check(names == [f"metadata[0][{k}]" for k in SCREENSHOT_FIELDS] + ["files[]"], f"screenshot parts {names}")
        meta = {p["name"][len("metadata[0]["):-1]: p["value"] for p in parts[:-1]}
        file_part = parts[-1]
        check(meta["segment_local_uuid"] == seg["local_uuid"], "the screenshot names its segment")
        check(meta["captured_at"] == seg["ended_at"], "captured at the segment's end")
        check(meta["contract_id"] == str(CONTRACT_ID) and meta["monitor_index"] == "0", f"screenshot meta {meta}")
        check(file_part["contentType"] == "image/png" and file_part["filename"] == f"screenshot-{meta['local_uuid']}.png",
              f"screenshot file part {file_part}")
        check(file_part["sha256"] == meta["sha256"], "the PNG's SHA-256 is the one announced")
        check(shot_request["status"] == 200, "the service took the screenshot")
        self.uploaded["segments"].add(seg["local_uuid"])
        self.uploaded["screenshots"].add(meta["local_uuid"])
        return seg, meta

    def no_capture_left(self, what):
        eventually(lambda: not kit.captures(), 20, f"no capture file left after {what}")
        pending = self.pending()
        check(not pending["segments"] and not pending["screenshots"], f"nothing pending after {what}: {pending}")

    def tile(self, caption):
        return user.text_after(caption, "Velmor Tracker")

    # ---- the steps --------------------------------------------------------------------

    def step1_first_start_and_sign_in(self):
        log("1. first start: the sign-in screen, browser sign-in, the tracker with the contracts")
        self.start_program()
        labels = [item["label"] for item in self.tray.labels()]
        check(labels == ["فتح التطبيق", "الإعدادات", "حول", "", "إنهاء"], f"tray menu {labels}")
        user.wait_heading("تسجيل الدخول الآمن", 60)
        user.press("متابعة عبر المتصفح")
        for title in ("تطوير تطبيق المتجر", "تصميم الهوية البصرية"):
            user.wait_text(title, 60, "Velmor Tracker")
        with open(os.environ["VELMOR_URL_LOG"]) as f:
            opened = f.read()
        check(self.fake.base + "/oauth/authorize?" in opened, f"the browser went to the authorize page: {opened}")
        token_calls = self.fake.requests("/oauth/token")
        check(len(token_calls) == 1 and token_calls[0]["body"]["value"]["grant_type"] == "authorization_code",
              "one code exchange")
        check(kit.secret("auth-session") is not None, "the session is in the secret store")
        self.device_id = kit.secret("device-id")
        check(self.device_id, "a device id is in the secret store")

    def step2_start_session_and_capture(self):
        log("2. select a contract, type a memo, start: a capture at once and one a minute after")
        user.press(CONTRACT_TITLE, prefix=True)
        field = user.type_into("بماذا تعمل الآن؟", MIXED_MEMO)
        check(user.field_text(field) == MIXED_MEMO, f"the memo field holds every key typed: {user.field_text(field)!r}")
        # Typed over it (cleared with Ctrl+A on the Arabic layout, where the last letter left it).
        user.type_into("بماذا تعمل الآن؟", MEMO)
        since = self.fake.last_seq()
        user.press("بدء التتبع")
        start = self.wait_api("/sessions/start", status=201, since=since, timeout=30)[0]
        body = start["body"]["value"]
        check(list(body) == ["contract_id", "device_id", "started_at", "task_name"], f"start keys {list(body)}")
        check(body["contract_id"] == CONTRACT_ID and body["device_id"] == self.device_id and body["task_name"] == MEMO,
              f"start body {body}")
        check(ISO_MS.match(body["started_at"]), "started_at in ISO 8601 with milliseconds")
        self.session_id = self.fake.state()["sessions"][-1]["session_id"]
        user.wait_text("إيقاف التتبع", 10, "Velmor Tracker")

        segs = self.wait_api("/segments/batch", since=since, timeout=60)
        shots = self.wait_api("/screenshots/batch", since=since, timeout=60)
        self.first_capture = self.check_capture_upload(segs[0], shots[0], self.session_id)
        self.first_capture_at = time.monotonic()
        self.no_capture_left("the first capture")
        self.since_first = since

    def step2_second_capture(self):
        segs = self.wait_api("/segments/batch", 2, since=self.since_first, timeout=120)
        shots = self.wait_api("/screenshots/batch", 2, since=self.since_first, timeout=120)
        seg, _ = self.check_capture_upload(segs[1], shots[1], self.session_id)
        gap = time.monotonic() - self.first_capture_at
        log(f"   second capture {gap:.0f} s after the first")
        check(seg["local_uuid"] != self.first_capture[0]["local_uuid"], "a fresh segment each minute")
        self.no_capture_left("the second capture")
        state = self.fake.state()
        check(len(state["segments"]) == 2 and len(state["screenshots"]) == 2, "two of each at the service")

    def step5_discard_manual_diary_settings(self):
        log("5. discard the last screenshot, 5 minutes of manual time, the hours log, dark settings")
        since = self.fake.last_seq()
        shot_uuid = self.first_capture[1]["local_uuid"]
        user.press("تجاهل آخر لقطة")
        discard = self.wait_api("/screenshots/", method="PATCH", since=since, status=204, timeout=20)[0]
        remote = next(s for s in self.fake.state()["screenshots"] if s["local_uuid"] == shot_uuid)
        check(discard["path"].endswith(f"/screenshots/{remote['id']}/discard") and remote["discarded"],
              f"the last screenshot was discarded: {discard['path']}")

        user.press("إضافة وقت يدوي")
        user.type_into("مثال: 30", "5")
        user.type_into("ماذا أنجزت؟", "review call")
        user.press("إرسال للمراجعة")
        manual = self.wait_api("/manual", since=since, status=201, timeout=20)[0]["body"]["value"]
        check(manual["duration_seconds"] == 300 and manual["contract_id"] == CONTRACT_ID and manual["reason"] == "review call",
              f"manual entry {manual}")

    def step5_hours_log(self):
        since = self.fake.last_seq()
        user.press("عرض سجل الساعات")
        user.wait_text("سجل الساعات", 30, "سجل الساعات")
        user.wait_text("الأسبوع: ", 30, "سجل الساعات")
        diary = self.wait_api("/work-diary", method="GET", since=since, timeout=30)
        check(any(r["query"].get("contract_id") == str(CONTRACT_ID) for r in diary), "the hours log asked for the week")
        user.wait_text("إجمالي: ", 30, "سجل الساعات")

    def step5_hours_log_thumbnail(self):
        log("   the hours log again, with the second capture's thumbnail")
        since = self.fake.last_seq()
        user.press("الأسبوع السابق", window="سجل الساعات")
        user.press("الأسبوع التالي", window="سجل الساعات")
        self.wait_api("/work-diary", method="GET", since=since, timeout=30)
        eventually(lambda: any("لقطات: 1" in (b.name or "")
                               for b in user.find_all(user.BUTTONS, "", window="سجل الساعات", prefix=True)),
                   30, "the second capture's segment with its thumbnail in the hours log")

    def step5_dark_settings(self):
        light = window_brightness("Velmor Tracker")
        self.tray.click("الإعدادات")
        user.wait_text("الوضع الداكن", 30, "الإعدادات")
        user.press("الوضع الداكن", window="الإعدادات")
        eventually(lambda: window_brightness("Velmor Tracker") < light - 0.3, 20, "the tracker window turning dark")

    def step3_service_down(self):
        log("3. the network goes, and the service with it (port closed): captures go on into the queue")
        kit.network(False)
        self.fake.down()
        eventually(lambda: (lambda p: p["segments"] and p["screenshots"])(self.pending()), 90,
                   "a capture queued while the service is down")
        rows = self.pending()
        shot = rows["screenshots"][0]
        check(os.path.exists(shot["file_path"]), "the queued screenshot's capture file is on disk")
        with open(shot["file_path"], "rb") as f:
            check(not f.read(8).startswith(b"\x89PNG"), "the capture file is encrypted, not a PNG")
        check(all(r["attempts"] == 0 for t in rows for r in rows[t]), "no attempt counted for an unreachable service")
        queued = len(rows["segments"]) + len(rows["screenshots"])
        eventually(lambda: (self.tile("المزامنة المؤجلة") or "0").isdigit() and int(self.tile("المزامنة المؤجلة")) >= queued,
                   30, f"the pending-sync tile showing {queued}")
        self.queued = rows

    def step8_kill_and_restart(self):
        log("8. SIGKILL during the outage, start again: nothing queued is lost")
        before = kit.queue_rows()
        self.program.kill()
        after = kit.queue_rows()
        for table in ("segments", "screenshots"):
            uuids = {r["local_uuid"] for r in before[table]}
            check(uuids <= {r["local_uuid"] for r in after[table]}, f"{table} survived the kill")
        for row in after["screenshots"]:
            if row["status"] == "pending":
                check(os.path.exists(row["file_path"]), "the queued capture file survived the kill")
        self.start_program()
        self.restarted_at = time.monotonic()
        # Signed in from the secret store, so the tracker screen, though the service is still
        # down and its contracts cannot be read.
        user.wait_for(("push button",), "تحديث العقود", 60, "Velmor Tracker") or check(False, "the tracker screen after the restart")
        check(user.find(("heading",), "تسجيل الدخول الآمن") is None, "still signed in after the restart")
        check(kit.secret("device-id") == self.device_id, "the device id stays across runs")
        rows = kit.queue_rows()
        check(all(r["attempts"] == 0 for t in rows for r in rows[t] if r["status"] == "pending"),
              "no attempts counted while the service is down")
        self.fake.up()
        # The contract list was given up on while the service was away; the refresh button
        # reloads the page.
        user.press("تحديث العقود", window="Velmor Tracker")
        user.wait_text(CONTRACT_TITLE, 60, "Velmor Tracker")

    def step4_queue_drains(self):
        log("4. the network is back: the web view says so and the re-upload drains the queue")
        kit.network(True)
        back = time.monotonic()
        eventually(lambda: not (lambda p: p["segments"] or p["screenshots"])(self.pending()), 90,
                   "the queue drained")
        check(time.monotonic() - self.restarted_at < RETRY_PERIOD_S,
              "drained by the network's return, before the re-upload timer")
        log(f"   drained {time.monotonic() - back:.0f} s after the network came back")
        state = self.fake.state()
        for table, queued in (("segments", self.queued["segments"]), ("screenshots", self.queued["screenshots"])):
            at_service = [r["local_uuid"] for r in state[table]]
            check(len(at_service) == len(set(at_service)), f"one record per local_uuid at the service ({table})")
            for row in queued:
                check(row["local_uuid"] in at_service, f"queued {table} row {row['local_uuid']} reached the service")
        self.no_capture_left("the re-upload")
        # The restarted window shows the contract list; the tile is on the contract's panel.
        user.press(CONTRACT_TITLE, prefix=True)
        eventually(lambda: self.tile("المزامنة المؤجلة") == "0", 30, "the pending-sync tile back at 0")
        user.press("عودة إلى قائمة العقود", window="Velmor Tracker")
        user.wait_for(("push button",), "تحديث العقود", 10, "Velmor Tracker")

    def step6_token_renewal(self):
        log("6. the access token expires: renewed once; the refresh refused: back to sign-in")
        # A session started on the restarted program makes the request that meets the expiry.
        user.press(CONTRACT_TITLE, prefix=True)
        since = self.fake.last_seq()
        self.fake.expire_tokens()
        user.press("بدء التتبع")
        self.wait_api("/sessions/start", since=since, status=201, timeout=30)
        seen = self.fake.requests(since=since)
        refused = [r for r in seen if r["status"] == 401]
        refreshes = [r for r in seen if r["path"] == "/oauth/token"]
        check(refused, "a request met the expired token")
        check(len(refreshes) == 1 and refreshes[0]["body"]["value"].get("grant_type") == "refresh_token"
              and refreshes[0]["status"] == 200, f"one renewal ({len(refreshes)})")
        for r in refused:
            again = [x for x in seen if x["seq"] > refreshes[0]["seq"] and x["path"] == r["path"]
                     and x["method"] == r["method"] and x["status"] is not None and x["status"] < 400]
            check(again, f"{r['method']} {r['path']} went on after the renewal")

        self.fake.expire_tokens(refresh=True)
        # The refresh button reloads the page, whose first read meets the refusal. A request of
        # the running session (a capture, a re-read) may meet it first and sign the window out
        # before the button is pressed; either way the window ends on the sign-in screen.
        try:
            user.press("تحديث العقود", window="Velmor Tracker", timeout=5)
        except LookupError:
            check(user.find(("heading",), "تسجيل الدخول الآمن") is not None, "signed out without the refresh button")
        user.wait_heading("تسجيل الدخول الآمن", 60)
        log("   signed out by the refused renewal; signing in again for the next step")
        user.press("متابعة عبر المتصفح")
        user.wait_text(CONTRACT_TITLE, 60, "Velmor Tracker")

    def step7_sign_out(self):
        log("7. sign out from settings")
        since = self.fake.last_seq()
        if not user.find(("frame",), "الإعدادات"):
            self.tray.click("الإعدادات")
        user.press("تسجيل الخروج", 30, "الإعدادات")
        logout = self.wait_api("/auth/logout", since=since, status=204, timeout=30)[0]
        check(logout["body"]["value"].get("refresh_token"), "sign-out names the refresh token to revoke")
        eventually(lambda: kit.secret("auth-session") is None, 20, "the session gone from the secret store")
        check(kit.secret("device-id") == self.device_id, "the device id stays after sign-out")
        user.wait_heading("تسجيل الدخول الآمن", 30, "الإعدادات")

    def step9_quit(self):
        log("9. quit from the tray")
        self.tray.click("إنهاء", ends_program=True)
        status = self.program.wait(30)
        check(status == 0, f"exit status {status}")

    def check_no_secrets_leaked(self):
        log("no token, code or key in the page's answers' wrong places, standard error or data files")
        secrets = kit.secrets_seen(self.fake)
        refresh = {t["token"] for t in self.fake.state()["tokens"]["refresh"]}
        with open(self.answer_log, encoding="utf-8", errors="replace") as f:
            answers = f.read()
        for token in refresh:
            check(token not in answers, "a refresh token reached the page")
        hits = kit.files_holding(secrets, [p.stderr_path for p in self.programs] + [p.stdout_path for p in self.programs])
        check(not hits, f"secrets on the program's output: {hits}")
        hits = kit.files_holding(secrets, kit.data_files())
        check(not hits, f"secrets in the data directory: {hits}")


    def check_private_files(self):
        log("every folder the program and its web view wrote is 0700, every file 0600 (run under umask 022)")
        roots = kit.program_folders()
        check(roots, "no folder of the program under the user's directories")
        cached = [p for p, _ in kit.modes_under(kit.cache_dir()) if os.path.isfile(p)]
        check(cached, f"the web view cached nothing under {kit.cache_dir()}")
        wide = [f"{path} {mode:o}" for root in roots for path, mode in kit.modes_under(root)
                if mode & 0o077]
        check(not wide, "open to others: " + "; ".join(wide[:20]) + (f" and {len(wide) - 20} more" if len(wide) > 20 else ""))


def window_brightness(title):
    """Mean grey level (0 black .. 1 white) of the window's picture on the X screen."""
    # Only a mapped window has a picture: the toolkit also names its hidden helper windows
    # (one comes to own the selection once text is selected) after the program.
    ids = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", f"^{title}$"], capture_output=True,
                         text=True).stdout.split()
    check(ids, f"no window {title!r}")
    # Windows overlap on the screen (the hours log covers the tracker): raise it first, as
    # the picture of a covered window is what covers it.
    subprocess.run(["xdotool", "windowraise", ids[-1]], check=True)
    time.sleep(0.3)
    shot = subprocess.run(["import", "-window", ids[-1], "png:-"], capture_output=True, check=True).stdout
    mean = subprocess.run(["convert", "png:-", "-colorspace", "gray", "-format", "%[fx:mean]", "info:"],
                          input=shot, capture_output=True, check=True).stdout
    return float(mean)


def main():
    _, info, work = kit.road_program(argparse.ArgumentParser(), "road")
    os.umask(0o022)  # the usual umask: whatever the program keeps private, it makes so itself
    road = Road(info, work)
    started = time.monotonic()
    try:
        road.step1_first_start_and_sign_in()
        road.step2_start_session_and_capture()
        # Step 5 runs in the minute before the second capture.
        road.step5_discard_manual_diary_settings()
        road.step5_hours_log()
        road.step5_dark_settings()
        road.step2_second_capture()
        road.step5_hours_log_thumbnail()
        road.step3_service_down()
        road.step8_kill_and_restart()
        road.step4_queue_drains()
        road.step6_token_renewal()
        road.step7_sign_out()
        road.step9_quit()
        road.check_no_secrets_leaked()
        road.check_private_files()
    except Exception:
        kit.report_failure(road.programs)
        return 1
    finally:
        road.close()
    log(f"the road passed in {time.monotonic() - started:.0f} s")
    return 0


if __name__ == "__main__":
    sys.exit(main())
