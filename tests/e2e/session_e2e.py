#!/usr/bin/python3
"""The work session's ends in the real WebKitGTK windows, against the fake service: the
tracker window's web process killed during a session; a stop pressed while the service's
port is closed, delivered once the port opens, and again with the program quit and started
in between; a session running when the program is quit from the tray; and a sign-out in
the settings window while a session runs in the tracker window. The program is the one the
road test runs (built for the fake service on its port); the user is played through the
accessibility tree. Run inside tests/desktop/run-in-desktop --atspi --own-network (the own
network gives the desktop its own ports, so that this test and the road can run side by side):

    session_e2e.py PROGRAM_INFO_JSON [--work DIR] [--only crash|stop|stop-quit|quit|sign-out]

The parts of a stop and of the sign-out wait one capture interval (the page never captures
more often than once a minute) to show that no capture follows the stop.
"""
import argparse
import datetime
import os
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import atspi_user as user  # noqa: E402
import road  # noqa: E402
import road_kit as kit  # noqa: E402
from road_kit import check, eventually  # noqa: E402

TRACKER = "Velmor Tracker"
# The road's contract and its one-minute capture policy.
CONTRACT_TITLE = road.CONTRACT_TITLE
POLICY = road.POLICY
MEMO_FIELD = "بماذا تعمل الآن؟"
# Typed on the Arabic layout before the tracker page's web process is killed.
CRASH_MEMO = "تصميم الشعار، النسخة 2"
# One interval and a margin: a capture the stop failed to cancel would have come by then.
AFTER_INTERVAL_S = 66


def log(text):
    print(f"[session {time.strftime('%H:%M:%S')}] {text}", flush=True)


def iso_seconds(text):
    return datetime.datetime.fromisoformat(text.replace("Z", "+00:00")).timestamp()


class Run:
    def __init__(self, info, work):
        self.info = info
        self.work = work
        self.fake = kit.FakeService(info["port"])
        self.fake.seed(policy=POLICY)
        self.tray = kit.TrayHost()
        self.answer_log = os.path.join(work, "answers.log")
        self.programs = []
        self.start_program()

    def start_program(self):
        self.program = kit.Program(self.info["program"], self.work, len(self.programs) + 1,
                                   kit.program_env({"VELMOR_ANSWER_LOG": self.answer_log}))
        self.programs.append(self.program)
        self.tray.wait_item(60)

    def quit_from_tray(self):
        """Quits the program from the tray; answers the moment it had ended."""
        self.quit_chosen = time.time()
        self.tray.click("إنهاء", ends_program=True)
        status = self.program.wait(30)
        check(status == 0, f"quit ends the program with status 0, not {status}")
        return time.time()

    def start_again(self):
        """Starts the program again: signed in from the secret store, the tracker's contracts."""
        self.start_program()
        user.wait_text(CONTRACT_TITLE, 60, TRACKER)

    def close(self):
        for p in self.programs:
            p.stop()
        self.tray.stop()
        self.fake.stop()

    def captures_taken(self):
        """How many captures the native side has answered so far."""
        try:
            with open(self.answer_log, encoding="utf-8", errors="replace") as f:
                return sum(1 for line in f if line.startswith("capture_screenshot\t"))
        except FileNotFoundError:
            return 0

    def api(self, endpoint, since, method="POST"):
        return self.fake.api_requests(endpoint, method, since)

    def wait_api(self, endpoint, since, status, timeout):
        return eventually(lambda: [r for r in self.api(endpoint, since) if r["status"] == status], timeout,
                          f"POST {endpoint} answered {status}")

    def sign_in(self):
        user.wait_heading("تسجيل الدخول الآمن", 60)
        user.press("متابعة عبر المتصفح")
        user.wait_text(CONTRACT_TITLE, 60, TRACKER)

    def start_session(self):
        """Starts a session on the contract; answers the log position before the start and
        the session's id."""
        # After an earlier session the contract's panel is still on screen.
        if user.find(("heading",), CONTRACT_TITLE, TRACKER) is None:
            user.press(CONTRACT_TITLE, prefix=True, window=TRACKER)
        since = self.fake.last_seq()
        user.press("بدء التتبع", window=TRACKER)
        self.wait_api("/sessions/start", since, 201, 30)
        user.wait_text("إيقاف التتبع", 10, TRACKER)
        return since, self.fake.state()["sessions"][-1]["session_id"]

    def crash_of_the_tracker_page(self):
        log("1. a session runs; the tracker window's web process is killed")
        user.press(CONTRACT_TITLE, prefix=True, window=TRACKER)
        memo = user.type_into(MEMO_FIELD, CRASH_MEMO, window=TRACKER)
        eventually(lambda: user.field_text(memo) == CRASH_MEMO, 10, "the memo typed")
        since, session_id = self.start_session()
        self.wait_api("/screenshots/batch", since, 200, 60)
        killed_at = self.fake.last_seq()
        err_before = len(self.program.stderr())
        pids = self.program.kill_web_processes()
        killed = time.monotonic()
        check(pids, "the program has a web process to kill")
        eventually(lambda: b"window tracker: its web process crashed; reloading its page"
                   in self.program.stderr()[err_before:], 10, "the program saying why it reloads the page")
        # The page comes back at once with the session it ran: its switch reads as on, and a
        # capture is taken at once under the same session.
        user.wait_text("إيقاف التتبع", 15, TRACKER)
        check(user.find(user.BUTTONS, "إيقاف التتبع", TRACKER) is not None, "the switch reads as on after the reload")
        shown = time.monotonic() - killed
        segment = self.wait_api("/segments/batch", killed_at, 200, 20)[0]
        log(f"   the tracker back {shown:.1f} s after the kill, its capture {time.monotonic() - killed:.1f} s after")
        check(segment["body"]["value"]["session_id"] == session_id,
              f"the capture after the reload went to the same session: {segment['body']['value']['session_id']}")
        memos = [s.get("memo") for s in segment["body"]["value"]["segments"]]
        check(memos == [CRASH_MEMO], f"the capture after the reload carries the memo typed before the kill: {memos}")
        shown_memo = user.field_text(user.find(user.FIELDS, MEMO_FIELD, TRACKER, by_placeholder=True))
        check(shown_memo == CRASH_MEMO, f"the memo field after the reload: {shown_memo!r}")
        self.wait_api("/screenshots/batch", killed_at, 200, 20)
        for endpoint in ("/sessions/stop", "/sessions/start"):
            sent = self.api(endpoint, killed_at)
            check(not sent, f"no {endpoint} after the reload: {sent}")
        check(self.program.alive(), "the program lives on")

        log("   the session ends as usual from the reloaded page")
        user.press("إيقاف التتبع", window=TRACKER)
        stop = self.wait_api("/sessions/stop", killed_at, 204, 20)
        check(len(stop) == 1 and stop[0]["body"]["value"]["session_id"] == session_id, f"one stop: {stop}")
        eventually(lambda: not user.shows("إيقاف التتبع", TRACKER), 10, "the switch off after the stop")
        user.type_into(MEMO_FIELD, "", window=TRACKER)

    def stop_with_the_port_closed(self):
        log("2. a session runs; the service's port closes; stop is pressed")
        since, session_id = self.start_session()
        self.wait_api("/screenshots/batch", since, 200, 60)
        first_capture_done = time.monotonic()
        self.fake.down()
        taken = self.captures_taken()
        before = time.time()
        user.press("إيقاف التتبع", window=TRACKER)
        after = time.time()
        # Ended here at once, and the screen says the service has not heard it yet.
        user.wait_text("توقف التتبع عند", 10, TRACKER)
        check(user.find(user.BUTTONS, "بدء التتبع", TRACKER) is not None, "the switch reads as off after the press")

        time.sleep(max(0, AFTER_INTERVAL_S - (time.monotonic() - first_capture_done)))
        check(self.captures_taken() == taken, f"no capture after the press ({self.captures_taken() - taken} taken)")
        check(user.shows("توقف التتبع عند", TRACKER), "still waiting for the service")

        log("   the port opens: the stop arrives with the press's time")
        self.fake.up()
        opened = time.time()
        stop = self.wait_api("/sessions/stop", since, 204, 75)[0]
        body = stop["body"]["value"]
        check(body["session_id"] == session_id, f"the stop names the session: {body}")
        stopped_at = iso_seconds(body["stopped_at"])
        check(before - 1 <= stopped_at <= after + 1, f"stopped_at {body['stopped_at']} is the press's time")
        check(iso_seconds(stop["at"]) >= opened - 1, "the stop arrived after the port opened")
        eventually(lambda: not user.shows("توقف التتبع عند", TRACKER), 10, "the waiting line gone once delivered")
        time.sleep(2)
        stops = self.api("/sessions/stop", since)
        check(len(stops) == 1, f"the stop was delivered once ({len(stops)} requests)")
        state = next(s for s in self.fake.state()["sessions"] if s["session_id"] == session_id)
        check(state["stopped_at"] == body["stopped_at"], f"the service ended the session at the press: {state}")
        check(self.captures_taken() == taken, "no capture after the stop")

    def stop_with_the_port_closed_then_quit(self):
        log("3. a session runs; the service's port closes; stop is pressed, the program quit")
        since, session_id = self.start_session()
        self.fake.down()
        before = time.time()
        user.press("إيقاف التتبع", window=TRACKER)
        after = time.time()
        user.wait_text("توقف التتبع عند", 10, TRACKER)
        self.quit_from_tray()

        log("   the port opens and the program starts again: the kept stop goes out with the press's time")
        self.fake.up()
        self.start_again()
        stop = self.wait_api("/sessions/stop", since, 204, 60)[0]
        body = stop["body"]["value"]
        check(body["session_id"] == session_id, f"the stop names the session: {body}")
        check(before - 1 <= iso_seconds(body["stopped_at"]) <= after + 1, f"stopped_at {body['stopped_at']} is the press's time")
        time.sleep(3)
        stops = self.api("/sessions/stop", since)
        check(len(stops) == 1, f"the stop was delivered once ({len(stops)} requests)")

    def quit_during_a_session(self):
        log("4. a session runs; the program is quit from the tray, then started again")
        since, session_id = self.start_session()
        started = iso_seconds(next(s for s in self.fake.state()["sessions"] if s["session_id"] == session_id)["started_at"])
        self.wait_api("/screenshots/batch", since, 200, 60)
        ended = self.quit_from_tray()
        check(not self.api("/sessions/stop", since), "no stop sent while the program ends")

        self.start_again()
        stop = self.wait_api("/sessions/stop", since, 204, 60)[0]
        body = stop["body"]["value"]
        check(body["session_id"] == session_id, f"the stop names the session the program ran: {body}")
        check(started <= iso_seconds(body["stopped_at"]) <= ended + 1,
              f"stopped_at {body['stopped_at']} lies between the start and the quit")
        time.sleep(3)
        stops = self.api("/sessions/stop", since)
        check(len(stops) == 1, f"one stop for the session left running ({len(stops)} requests)")
        check(user.find(user.BUTTONS, "إيقاف التتبع", TRACKER) is None, "the new window runs no session")
        stopped_at = iso_seconds(body["stopped_at"])
        log(f"   stopped_at {stopped_at - self.quit_chosen:+.2f} s from the quit's click, "
            f"{ended - stopped_at:.1f} s before the program had ended")

    def sign_out_in_settings(self):
        log("5. a session runs with a capture queued; sign-out in the settings window")
        self.fake.faults({"status": 500, "paths": [self.fake.api_path("/screenshots/batch")], "count": 1})
        since, session_id = self.start_session()
        queued = eventually(lambda: (lambda rows: rows if rows["segments"] and rows["screenshots"] else None)(
            {t: [r for r in rows if r["status"] == "pending"] for t, rows in kit.queue_rows().items()}),
            60, "the session's first capture queued")
        first_capture_done = time.monotonic()

        self.tray.click("الإعدادات")
        user.press("تسجيل الخروج", 30, "الإعدادات")
        signed_out = self.fake.last_seq()
        taken = self.captures_taken()
        user.wait_heading("تسجيل الدخول الآمن", 20, TRACKER)
        user.wait_heading("تسجيل الدخول الآمن", 20, "الإعدادات")
        self.wait_api("/auth/logout", since, 204, 20)

        time.sleep(max(0, AFTER_INTERVAL_S - (time.monotonic() - first_capture_done)))
        check(self.captures_taken() == taken, f"no capture after the sign-out ({self.captures_taken() - taken} taken)")
        for endpoint in ("/segments/batch", "/screenshots/batch"):
            sent = self.api(endpoint, signed_out)
            check(not sent, f"nothing uploaded after the sign-out: {len(sent)} {endpoint}")
        rows = kit.queue_rows()
        for table in ("segments", "screenshots"):
            kept = {r["local_uuid"]: r for r in rows[table]}
            for row in queued[table]:
                check(kept.get(row["local_uuid"], {}).get("status") == "pending", f"queued {table} row kept")
        for row in queued["screenshots"]:
            check(os.path.exists(row["file_path"]), "the queued capture file kept")
        # The stop leaves before the window lets go of its sign-in; whether the service takes
        # it depends on whether it arrives before the sign-out revokes the token.
        stops = self.api("/sessions/stop", since)
        check([r["body"]["value"].get("session_id") for r in stops] == [session_id], f"one stop for the session: {stops}")
        log(f"   the session's stop was answered {stops[0]['status']}")


def main():
    parser = argparse.ArgumentParser()
    parts = {"crash": Run.crash_of_the_tracker_page, "stop": Run.stop_with_the_port_closed,
             "stop-quit": Run.stop_with_the_port_closed_then_quit, "quit": Run.quit_during_a_session,
             "sign-out": Run.sign_out_in_settings}
    parser.add_argument("--only", choices=list(parts), help="run one part alone")
    args, info, work = kit.road_program(parser, "session")
    run = Run(info, work)
    started = time.monotonic()
    try:
        run.sign_in()
        # The crash comes first, while the tracker is the program's only window.
        for name, part in parts.items():
            if args.only in (None, name):
                part(run)
    except Exception:
        kit.report_failure(run.programs)
        return 1
    finally:
        run.close()
    log(f"passed in {time.monotonic() - started:.0f} s")
    return 0


if __name__ == "__main__":
    sys.exit(main())
