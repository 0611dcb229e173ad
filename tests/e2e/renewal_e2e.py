#!/usr/bin/python3
"""The sign-in's renewal while a work session runs, in the real WebKitGTK window, with the
program's own renewal against the fake service's token endpoint: the token endpoint
answering 500 once keeps the session running (that capture waits in the queue, counted
against nothing, and the next one renews and goes out); a refused refresh token ends the
session as a sign-out does, the sign-in screen says why, and the session's stop, kept,
goes out at the user's next sign-in. The program and the user are
those of session_e2e.py. Run inside tests/desktop/run-in-desktop --atspi --own-network:

    renewal_e2e.py PROGRAM_INFO_JSON [--work DIR]
"""
import argparse
import os
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import atspi_user as user  # noqa: E402
import road_kit as kit  # noqa: E402
import session_e2e  # noqa: E402
from road_kit import check, eventually  # noqa: E402

TRACKER = session_e2e.TRACKER
RENEWAL_UNAVAILABLE = "تعذر تجديد الجلسة الآن، ستُعاد المحاولة لاحقاً"
SESSION_ENDED = "انتهت الجلسة، يرجى تسجيل الدخول مجدداً"
# A capture interval of the one-minute policy and a margin.
INTERVAL_S = session_e2e.AFTER_INTERVAL_S


def log(text):
    print(f"[renewal {time.strftime('%H:%M:%S')}] {text}", flush=True)


def token_answers(fake, since):
    return [r["status"] for r in fake.requests("/oauth/token", "POST", since)]


def quiet(fake, for_s=2.0, timeout=20):
    """Waits until the service has heard nothing for `for_s` seconds."""
    def settled():
        seen = fake.requests()
        if any(r["status"] is None for r in seen[-5:]):
            return False
        last = seen[-1]["seq"] if seen else 0
        time.sleep(for_s)
        return fake.last_seq() == last
    eventually(settled, timeout, "the service quiet")


def pending(rows):
    return [(r["status"], r["attempts"]) for table in ("segments", "screenshots") for r in rows[table]]


def token_hiccup(run):
    log("1. a session runs; the access token expires and the token endpoint answers 500 once")
    since, session_id = run.start_session()
    run.wait_api("/screenshots/batch", since, 200, 60)
    # The capture's re-reads of the hours log follow it; once they are answered, the next
    # capture is the next request, and so the one that meets the hiccup.
    quiet(run.fake)
    hiccup = run.fake.last_seq()
    run.fake.faults({"status": 500, "paths": ["/oauth/token"], "count": 1})
    run.fake.expire_tokens()

    try:
        rows = eventually(lambda: (lambda r: r if len(pending(r)) == 2 else None)(kit.queue_rows()), INTERVAL_S + 30,
                          "the capture that met the hiccup queued")
    except AssertionError:
        met = [f"{r['method']} {r['path']} {r['status']}" for r in run.fake.requests(since=hiccup)]
        raise AssertionError(f"the capture that met the hiccup was not queued; requests since: {met}") from None
    check(pending(rows) == [("pending", 0), ("pending", 0)], f"queued and counted against nothing: {pending(rows)}")
    check(token_answers(run.fake, hiccup) == [500], f"one renewal, answered 500: {token_answers(run.fake, hiccup)}")
    user.wait_text(RENEWAL_UNAVAILABLE, 10, TRACKER)
    check(user.find(user.BUTTONS, "إيقاف التتبع", TRACKER) is not None, "the session still runs")
    check(user.find(("heading",), "تسجيل الدخول الآمن", TRACKER) is None, "still signed in")

    log("   the next capture renews and goes out")
    renewed = eventually(lambda: 200 in token_answers(run.fake, hiccup), INTERVAL_S + 30, "a renewal answered 200")
    check(renewed, "renewed")
    run.wait_api("/screenshots/batch", hiccup, 200, 30)
    check(user.find(user.BUTTONS, "إيقاف التتبع", TRACKER) is not None, "the session runs on")
    check(not run.api("/sessions/stop", since), "no stop was sent")
    # Still waiting for a pass, still counted against nothing.
    check(all(a == 0 for _, a in pending(kit.queue_rows())), "the queued capture's rows uncounted")
    return since, session_id


def refused_refresh(run, since, session_id):
    log("2. the refresh token is refused: the session ends as at a sign-out")
    refusal = run.fake.last_seq()
    refused_at = time.time()
    run.fake.expire_tokens(refresh=True)
    user.wait_heading("تسجيل الدخول الآمن", INTERVAL_S + 30, TRACKER)
    ended_seen = time.time()
    user.wait_text(SESSION_ENDED, 10, TRACKER)
    taken = run.captures_taken()
    check(400 in token_answers(run.fake, refusal), f"the renewal was refused: {token_answers(run.fake, refusal)}")
    time.sleep(INTERVAL_S)
    check(run.captures_taken() == taken, f"no capture after the session ended ({run.captures_taken() - taken} taken)")
    # No request can carry the stop any more: it is kept for the user's next sign-in.
    check(not run.api("/sessions/stop", since), "no stop sent without a sign-in")

    log("   signed in again, the kept stop goes out once, with the moment the session ended")
    signed_in = run.fake.last_seq()
    run.sign_in()
    stops = run.wait_api("/sessions/stop", signed_in, 204, 30)
    time.sleep(5)
    stops = run.api("/sessions/stop", since)
    check([r["body"]["value"].get("session_id") for r in stops] == [session_id], f"one stop for the session: {stops}")
    stopped_at = session_e2e.iso_seconds(stops[0]["body"]["value"]["stopped_at"])
    check(refused_at - 1 <= stopped_at <= ended_seen + 1,
          f"stopped_at {stopped_at - refused_at:.1f} s after the refusal, the sign-in screen seen at {ended_seen - refused_at:.1f} s")


def main():
    args, info, work = kit.road_program(argparse.ArgumentParser(), "renewal")
    run = session_e2e.Run(info, work)
    started = time.monotonic()
    try:
        run.sign_in()
        since, session_id = token_hiccup(run)
        refused_refresh(run, since, session_id)
    except Exception:
        kit.report_failure([run.program])
        return 1
    finally:
        run.close()
    log(f"passed in {time.monotonic() - started:.0f} s")
    return 0


if __name__ == "__main__":
    sys.exit(main())
