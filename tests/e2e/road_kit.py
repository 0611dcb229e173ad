"""What the road test (tests/e2e/road.py) and the soak script (bench/soak) stand on, inside
the virtual desktop of tests/desktop/run-in-desktop: the fake service on the port the page
was built for, with its control routes and a switch that closes its port; the desktop's
tray host; the program as a process;
its data directory, queue.db and secret-store entries; and the search for secrets where
none may be.
"""
import json
import os
import queue
import signal
import sqlite3
import stat
import subprocess
import sys
import threading
import time
import traceback
import urllib.error
import urllib.parse
import urllib.request

import gi

gi.require_version("Secret", "1")
from gi.repository import Secret  # noqa: E402

SOURCE_DIR = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
APP_ID = "com.velmor.tracker.pro"


def check(condition, what):
    if not condition:
        raise AssertionError(what)


def report_failure(programs):
    """What a failed desktop test leaves its reader: the failure, the end of each program
    run's standard error, and the accessibility tree the windows showed."""
    traceback.print_exc()
    for p in programs:
        if p is None:
            continue
        try:
            sys.stderr.write(f"--- program run stderr ({getattr(p, 'stderr_path', '')}):\n")
            sys.stderr.write(p.stderr().decode("utf-8", "replace")[-4000:])
        except OSError:
            pass
    try:
        import atspi_user
        atspi_user.dump()
    except Exception:
        pass


def road_program(parser, name):
    """For a script that runs the road program inside the desktop: parses its arguments
    (the program's info file, --work) and answers them with the info and a work folder named
    `name`; the desktop's browser is told to approve the sign-in."""
    parser.add_argument("program_info")
    parser.add_argument("--work", default=None)
    args = parser.parse_args()
    with open(args.program_info) as f:
        info = json.load(f)
    work = args.work or os.path.join(os.environ.get("VELMOR_DESKTOP_DIR", "/tmp"), name)
    os.makedirs(work, exist_ok=True)
    os.environ["VELMOR_URL_FOLLOW"] = "1"
    return args, info, work


def eventually(condition, timeout, what, interval=0.25):
    """Waits until condition() gives a true value and answers it; raises AssertionError
    naming `what` when it does not come in time."""
    deadline = time.monotonic() + timeout
    while True:
        value = condition()
        if value:
            return value
        if time.monotonic() >= deadline:
            raise AssertionError(f"timed out after {timeout} s waiting for {what}")
        time.sleep(interval)


class Lines:
    """The lines a child writes to its standard output, read on a thread."""

    def __init__(self, stream):
        self._q = queue.Queue()
        threading.Thread(target=self._pump, args=(stream,), daemon=True).start()

    def _pump(self, stream):
        for line in stream:
            self._q.put(line.rstrip("\n"))
        self._q.put(None)

    def next(self, prefix="", timeout=30):
        deadline = time.monotonic() + timeout
        while True:
            left = deadline - time.monotonic()
            if left <= 0:
                raise AssertionError(f"no line starting {prefix!r} within {timeout} s")
            try:
                line = self._q.get(timeout=left)
            except queue.Empty:
                continue
            if line is None:
                raise AssertionError(f"the child ended before a line starting {prefix!r}")
            if line.startswith(prefix):
                return line


class FakeService:
    """tests/fake-service/server.mjs on a fixed port, its state kept while its port is down."""

    def __init__(self, port, node="node"):
        self.port = port
        self.base = f"http://127.0.0.1:{port}"
        self.api = self.base + "/api/tracker/v2"
        self.proc = subprocess.Popen(
            [node, os.path.join(SOURCE_DIR, "tests/fake-service/server.mjs"), "--port", str(port),
             "--exit-on-stdin-close"],
            stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        self.lines = Lines(self.proc.stdout)
        try:
            self.lines.next("listening ", 30)
        except AssertionError:
            raise AssertionError(f"the fake service did not start on port {port} (taken by another program?)")
        self.is_down = False

    def control(self, method, path, body=None):
        data = None if body is None else json.dumps(body).encode()
        req = urllib.request.Request(self.base + path, data=data, method=method,
                                     headers={"content-type": "application/json"} if data else {})
        try:
            with urllib.request.urlopen(req, timeout=30) as r:
                text = r.read().decode()
        except urllib.error.HTTPError as e:
            raise AssertionError(f"control {method} {path}: {e.code} {e.read().decode()}")
        return json.loads(text) if text else None

    def seed(self, **keys):
        return self.control("POST", "/__control/state", keys)

    def state(self):
        return self.control("GET", "/__control/state")

    def requests(self, path="", method=None, since=0):
        q = {"path": path, "since": str(since)}
        if method:
            q["method"] = method
        return self.control("GET", "/__control/requests?" + urllib.parse.urlencode(q))

    def last_seq(self):
        log = self.requests()
        return log[-1]["seq"] if log else 0

    def api_requests(self, endpoint, method="POST", since=0):
        return self.requests(self.api_path(endpoint), method, since)

    @staticmethod
    def api_path(endpoint):
        return "/api/tracker/v2" + endpoint

    def faults(self, *faults):
        return self.control("POST", "/__control/faults", list(faults))

    def clear_faults(self):
        self.control("DELETE", "/__control/faults")

    def expire_tokens(self, refresh=False):
        self.control("POST", "/__control/expire-tokens", {"refresh": True} if refresh else {})

    def down(self):
        """Closes the port: clients meet refused connections. The state stays."""
        self.proc.send_signal(signal.SIGUSR2)
        self.lines.next("closed", 15)
        self.is_down = True

    def up(self):
        self.proc.send_signal(signal.SIGHUP)
        self.lines.next("listening ", 15)
        self.is_down = False

    def stop(self):
        if self.proc.poll() is None:
            self.proc.terminate()
            try:
                self.proc.wait(10)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()


class TrayHost:
    """The desktop's tray host (tests/shell/sni_host.py): it owns the StatusNotifierWatcher
    of the private bus and drives the program's menu through com.canonical.dbusmenu."""

    def __init__(self):
        self.proc = subprocess.Popen(["/usr/bin/python3", os.path.join(SOURCE_DIR, "tests/shell/sni_host.py")],
                                     stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        self.lines = Lines(self.proc.stdout)
        self.lines.next("ready", 30)

    def wait_item(self, timeout=60):
        return self.lines.next("item ", timeout)

    def ask(self, command):
        self.proc.stdin.write(command + "\n")
        self.proc.stdin.flush()
        while True:
            line = self.lines.next("", 30)
            if not line.startswith("item "):
                return line

    def labels(self):
        return json.loads(self.ask("labels")[len("labels "):])

    def click(self, label, ends_program=False):
        """Clicks a menu item. An item that ends the program may end it before its answer to
        the click goes out: the bus then reports the program gone, which is what was asked."""
        answer = self.ask("click " + label)
        if ends_program and "NoReply" in answer:
            return
        if not answer.startswith("clicked "):
            raise AssertionError(f"tray item {label!r}: {answer}")

    def stop(self):
        if self.proc.poll() is None:
            self.proc.stdin.close()
            self.proc.terminate()
            self.proc.wait(10)


def program_env(extra=None):
    env = dict(os.environ)
    env.update(extra or {})
    return env


class Program:
    """One run of the program, its standard error kept in a file."""

    def __init__(self, path, workdir, run, env):
        self.stderr_path = os.path.join(workdir, f"stderr-{run}.log")
        self.stdout_path = os.path.join(workdir, f"stdout-{run}.log")
        self._err = open(self.stderr_path, "wb")
        self._out = open(self.stdout_path, "wb")
        self.proc = subprocess.Popen([path], stdout=self._out, stderr=self._err, env=env, start_new_session=True)
        self.pid = self.proc.pid

    def alive(self):
        return self.proc.poll() is None

    def kill(self):
        """SIGKILL, as a crash or a power cut ends it: nothing runs after."""
        os.kill(self.pid, signal.SIGKILL)
        self.proc.wait(10)
        self._reap_group()

    def wait(self, timeout):
        try:
            status = self.proc.wait(timeout)
        finally:
            self._reap_group()
        return status

    def _reap_group(self):
        # The web processes go with their parent; give them a moment, then make sure.
        for _ in range(50):
            try:
                os.killpg(self.pid, 0)
            except ProcessLookupError:
                break
            time.sleep(0.1)
        else:
            try:
                os.killpg(self.pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
        self._err.close()
        self._out.close()

    def stop(self):
        if self.alive():
            self.kill()

    def web_processes(self):
        """The pids of the program's web processes (WebKit starts one for a window's page)."""
        pids = []
        for name in os.listdir("/proc"):
            if not name.isdigit():
                continue
            try:
                with open(f"/proc/{name}/stat") as f:
                    stat = f.read()
            except OSError:
                continue
            comm = stat[stat.find("(") + 1:stat.rfind(")")]
            fields = stat[stat.rfind(")") + 2:].split()
            if comm.startswith("WebKitWebProces") and int(fields[1]) == self.pid and fields[0] != "Z":
                pids.append(int(name))
        return pids

    def kill_web_processes(self):
        """SIGKILLs the program's web processes, as a crash or the kernel's memory killer ends
        them; answers their pids."""
        pids = self.web_processes()
        for pid in pids:
            os.kill(pid, signal.SIGKILL)
        return pids

    def stderr(self):
        with open(self.stderr_path, "rb") as f:
            return f.read()


def network(up):
    """Takes the desktop's network away or gives it back (run-in-desktop --own-network): the
    web view reports it gone or back; loopback, and so the fake service, stays reachable."""
    if os.environ.get("VELMOR_DESKTOP_NETWORK") != "own":
        raise RuntimeError("the network can be switched only in a desktop run with --own-network")
    switch = os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "desktop/network-switch")
    subprocess.run([switch, "on" if up else "off"], check=True)


def focus_elsewhere():
    """The freelancer goes back to the program they work in: the keyboard focus leaves the
    program's windows, which then draw as inactive (no blinking caret). The virtual desktop
    has no other program to give it to, so it goes to none."""
    import ctypes

    x11 = ctypes.CDLL("libX11.so.6")
    x11.XOpenDisplay.restype = ctypes.c_void_p
    display = x11.XOpenDisplay(None)
    if not display:
        raise RuntimeError("cannot open the X display")
    display = ctypes.c_void_p(display)
    none, revert_to_pointer_root, current_time = ctypes.c_ulong(0), 1, ctypes.c_ulong(0)
    x11.XSetInputFocus(display, none, revert_to_pointer_root, current_time)
    x11.XSync(display, 0)
    x11.XCloseDisplay(display)


def data_dir():
    base = os.environ.get("XDG_DATA_HOME") or os.path.join(os.environ["HOME"], ".local/share")
    return os.path.join(base, APP_ID)


def cache_dir():
    base = os.environ.get("XDG_CACHE_HOME") or os.path.join(os.environ["HOME"], ".cache")
    return os.path.join(base, APP_ID)


def program_folders():
    """The program's own folders under the user's directories that exist: its data and cache
    folders, and any folder the web view would make on its own (webkitgtk)."""
    bases = [os.environ.get(v) or os.path.join(os.environ["HOME"], d)
             for v, d in (("XDG_DATA_HOME", ".local/share"), ("XDG_CACHE_HOME", ".cache"),
                          ("XDG_CONFIG_HOME", ".config"), ("XDG_STATE_HOME", ".local/state"))]
    return [p for b in bases for p in (os.path.join(b, APP_ID), os.path.join(b, "webkitgtk")) if os.path.isdir(p)]


def modes_under(root):
    """(path, permission bits) of `root` and of everything beneath it, links not followed."""
    out = []
    for folder, dirs, files in os.walk(root):
        out.append((folder, os.lstat(folder).st_mode & 0o7777))
        for n in files:
            path = os.path.join(folder, n)
            try:
                st = os.lstat(path)
            except OSError:
                continue
            if not stat.S_ISLNK(st.st_mode):
                out.append((path, st.st_mode & 0o7777))
    return out


def captures():
    """The capture files on disk, by path."""
    folder = os.path.join(data_dir(), "captures")
    if not os.path.isdir(folder):
        return []
    return sorted(os.path.join(folder, n) for n in os.listdir(folder))


def queue_rows():
    """Every row of queue.db, as {"segments": [...], "screenshots": [...]} of dicts; empty
    lists before the program made the file. Read-only, so the program's writes go on."""
    path = os.path.join(data_dir(), "queue.db")
    out = {"segments": [], "screenshots": []}
    if not os.path.exists(path):
        return out
    db = sqlite3.connect(f"file:{path}?mode=ro", uri=True, timeout=10)
    try:
        db.row_factory = sqlite3.Row
        for table in out:
            try:
                out[table] = [dict(r) for r in db.execute(f"SELECT * FROM {table} ORDER BY id")]
            except sqlite3.OperationalError as e:
                if "no such table" not in str(e):
                    raise
    finally:
        db.close()
    return out


def data_dir_size():
    total = 0
    for root, _, files in os.walk(data_dir()):
        for n in files:
            try:
                total += os.path.getsize(os.path.join(root, n))
            except OSError:
                pass
    return total


_SCHEMA = Secret.Schema.new("com.velmor.tracker.pro.Entry", Secret.SchemaFlags.DONT_MATCH_NAME,
                            {"service": Secret.SchemaAttributeType.STRING,
                             "username": Secret.SchemaAttributeType.STRING})


def secret(entry):
    """The program's secret-store entry `entry` ("auth-session", "device-id", "capture-key"),
    or None when there is none."""
    return Secret.password_lookup_sync(_SCHEMA, {"service": APP_ID, "username": entry}, None)


def store_secret(entry, value):
    """Writes the program's secret-store entry `entry` as the program itself writes it."""
    Secret.password_store_sync(_SCHEMA, {"service": APP_ID, "username": entry}, Secret.COLLECTION_DEFAULT,
                               f"{APP_ID} {entry}", value, None)


def secrets_seen(fake):
    """Every token, code, verifier and key of the run, for the searches below: the tokens the
    service issued, what the sign-in posted to the token endpoint, and the capture key."""
    found = set()
    tokens = fake.state()["tokens"]
    for kind in ("access", "refresh"):
        found.update(t["token"] for t in tokens[kind])
    for r in fake.requests("/oauth/token"):
        form = (r.get("body") or {}).get("value") or {}
        for key in ("code", "code_verifier", "refresh_token"):
            if form.get(key):
                found.add(form[key])
    key = secret("capture-key")
    if key:
        found.add(key)
    return {s for s in found if len(s) >= 16}


def files_holding(secrets, paths):
    """(path, secret) for every file among `paths` that holds one of `secrets`, read as bytes."""
    hits = []
    for path in paths:
        try:
            with open(path, "rb") as f:
                data = f.read()
        except OSError:
            continue
        for s in secrets:
            if s.encode() in data:
                hits.append((path, s[:6] + "…"))
    return hits


def data_files():
    out = []
    for root, _, files in os.walk(data_dir()):
        out.extend(os.path.join(root, n) for n in files)
    return out
