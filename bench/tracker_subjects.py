"""The windows the window benchmarks (bench/idle-cpu, bench/window-memory) set side by side in
one virtual desktop: the program signed in from a seeded session, with or without a work
session; the bare WebKitGTK pages (bench/idle_bare_page); and the tracker screen saved from a
running window of the program, shown by the same bare program without the page's script.
Used inside tests/desktop/run-in-desktop, with tests/e2e/road_kit for the fake service and
the program."""
import json
import os
import subprocess
import time
import uuid

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.dirname(HERE)

# The next capture comes ten minutes after the first, as do the re-upload timer and the queue
# clean-up.
POLICY = {
    "segment_minutes": 10,
    "screenshot_interval_minutes": 10,
    "screenshot_random_offset_seconds": 0,
    "low_activity_idle_minutes": 5,
    "capture_all_monitors": False,
    "timezone_mode": "local",
    "week_start_day": "saturday",
}
CONTRACT = {
    "id": 101,
    "project_title": "تطوير تطبيق المتجر",
    "client_name": "شركة الأفق",
    "status": "active",
    "hourly_rate": 25,
    "weekly_limit": 40,
    "allow_manual_time": True,
    "funds_ok": True,
}
CLIENT_ID = "velmor-tracker-desktop"
TRACKER_TITLE = "Velmor Tracker"
# The page's tab order on the panel of a selected contract: the search field, the refresh
# button, the back button, the session switch.
TABS_TO_SWITCH = 4
# Where the build puts the road program's page files (the page the road program embeds).
ROAD_PAGE = "tests/e2e/road-page"


def xdotool(*args):
    return subprocess.run(["xdotool", *args], capture_output=True, text=True).stdout.split()


def window_of(pid, title, kit):
    return kit.eventually(lambda: xdotool("search", "--pid", str(pid), "--name", f"^{title}$"), 60,
                          f"the window {title!r} of process {pid}")[-1]


def seed(kit, fake):
    """The fake service's one contract and policy, and a stored session the program reads at
    start, as a sign-in would have left it. Answers the session as the page holds it."""
    fake.seed(policy=POLICY, contracts=[CONTRACT], tokenLifetimeSeconds=86400)
    issued = fake.control("POST", "/__control/issue-token", {"clientId": CLIENT_ID})
    session = {
        "access_token": issued["access_token"],
        "refresh_token": issued["refresh_token"],
        "expires_at": int(time.time() * 1000) + issued["expires_in"] * 1000,
        "token_type": issued["token_type"],
        "client_id": CLIENT_ID,
        "scope": issued["scope"],
        "user": issued["user"],
    }
    kit.store_secret("auth-session", json.dumps(session, ensure_ascii=False))
    kit.store_secret("device-id", str(uuid.uuid4()))
    return {k: v for k, v in session.items() if k != "refresh_token"}


def wait_panel(kit, fake, since, what):
    """The contract panel is open once the page reads the selected contract's hours log."""
    kit.eventually(lambda: fake.api_requests("/work-diary", "GET", since), 60, f"{what}: the contract panel")


def start_session_by_keyboard(kit, fake, window):
    """As a user without a screen reader starts it (Tab to the switch, space); answers once the
    first capture is uploaded, with the request log's mark from before the start."""
    since = fake.last_seq()
    subprocess.run(["xdotool", "windowfocus", "--sync", window], check=True)
    time.sleep(0.5)
    subprocess.run(["xdotool", "key", "--delay", "150", *(["Tab"] * TABS_TO_SWITCH), "space"], check=True)
    kit.eventually(lambda: [r for r in fake.api_requests("/sessions/start", "POST", since) if r["status"] == 201], 30,
                   "the session started (POST /sessions/start answered 201)")
    kit.eventually(lambda: [r for r in fake.api_requests("/screenshots/batch", "POST", since) if r["status"] == 200],
                   90, "the first capture uploaded")
    return since


def shots_since(fake, since):
    return len([r for r in fake.api_requests("/screenshots/batch", "POST", since) if r["status"] == 200])


def start_bare(build, mode, title, work, site=None, page=None):
    """bench/idle_bare_page in its own process group: the clock line's modes ("clock",
    "static", "call") or a saved tracker page ("page-clock", ...: `site` and `page`)."""
    out = open(os.path.join(work, f"bare-{title}.log"), "wb")
    modules = os.path.join(build, "web-extensions")  # the shell's web-process module, for the call modes
    if mode.startswith("page-"):
        args = [site, page, modules]
    else:
        # The clock's line in the face the tracker draws it with (its font list's first family).
        args = [os.path.join(SOURCE, "web/src/assets/fonts/cairo-700.woff2"), modules]
    return subprocess.Popen([os.path.join(build, "bench/idle_bare_page"), mode, title, *args], stdout=out, stderr=out,
                            start_new_session=True)


def save_tracker_pages(kit, fake, build, session, site, page=None):
    """The tracker screen as a window of the program shows it, saved without its script into
    `site` (tests/e2e/tracker_window_host with a folder to save into): "signed-in.html" (the
    panel, no session) and "session.html" (a session running, the first capture's preview
    painted), beside the page's own files. `page`: the page files to show (the build's road
    page unless told: the page of the program measured). The host starts a work session of its
    own at the fake service."""
    os.makedirs(site, exist_ok=True)
    session_file = os.path.join(site, "host-session.json")
    with open(session_file, "w") as f:
        json.dump(session, f, ensure_ascii=False)
    env = dict(os.environ, VELMOR_WEB_BASE=fake.base)
    with open(os.path.join(site, "host.log"), "wb") as out:
        host = subprocess.Popen([os.path.join(build, "tests/e2e/tracker_window_host"), page or os.path.join(build, ROAD_PAGE),
                                 "/tracker", session_file, "light", site], stdout=out, stderr=out, env=env,
                                start_new_session=True)
        try:
            host.wait(150)
        except subprocess.TimeoutExpired:
            os.killpg(host.pid, 9)
            host.wait()
            raise AssertionError("the tracker screen was not saved within 150 s (see host.log)")
    for name in ("signed-in.html", "session.html", "preview.png"):
        if not os.path.exists(os.path.join(site, name)):
            raise AssertionError(f"the saved tracker screen lacks {name} (host ended with {host.returncode})")
    try:
        os.killpg(host.pid, 9)  # its web processes, should any outlive it
    except ProcessLookupError:
        pass
