#!/usr/bin/python3
"""Each of the program's windows closed by the window manager while a screen reader's client
reads it: the road program signed in against the fake service, the accessibility bus on, a
client walking the window's accessible tree (names, roles, states, children) without pause
while the window goes; the hours log, settings, about and, last, the tracker window, which
ends the program. Not one GLib critical or warning may reach the program's standard error.

    window_close_a11y.py PROGRAM_INFO [--rounds N]
(inside tests/desktop/run-in-desktop --atspi --own-network)
"""
import argparse
import ctypes
import os
import subprocess
import sys
import time
import traceback

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import atspi_user as user  # noqa: E402
import road_kit as kit  # noqa: E402
from road_kit import check, eventually  # noqa: E402

# The screen reader's side: walks every frame of the program again and again, reading what
# a reader reads of each element, and looks at the source of every event it hears, until
# its standard input closes. Errors of objects that went away are what a reader meets too.
READER = r"""
import sys, pyatspi
from gi.repository import GLib
counts = {"walks": 0, "events": 0}
def read(acc):
    try:
        acc.name; acc.getRoleName(); acc.getState().getStates(); acc.getIndexInParent(); acc.parent
    except Exception:
        pass
def walk(acc, depth=0):
    if depth > 60: return
    try: n = acc.childCount
    except Exception: return
    for i in range(n):
        try: child = acc.getChildAtIndex(i)
        except Exception: continue
        if child is None: continue
        read(child)
        yield child
        yield from walk(child, depth + 1)
held = {}  # by frame: what the last walk of it met, read again after it has gone, as a cache is
def walk_once():
    for acc in [a for objects in held.values() for a in objects]:
        read(acc)
        try:
            for i in range(min(acc.childCount, 5)): read(acc.getChildAtIndex(i))
        except Exception:
            pass
    desktop = pyatspi.Registry.getDesktop(0)
    for i in range(desktop.childCount):
        try:
            app = desktop.getChildAtIndex(i)
            if app is None or app.name != "com.velmor.tracker.pro": continue
            app.clear_cache()
            for j in range(app.childCount):
                frame = app.getChildAtIndex(j)
                if frame is not None:
                    read(frame)
                    held[frame.name] = [frame] + list(walk(frame))[:300]
        except Exception:
            pass
    counts["walks"] += 1
    return True
# A screen reader follows the events too: it looks at each one's source and around it, the
# window's own going included.
def heard(event):
    counts["events"] += 1
    source = event.source
    read(source)
    try:
        for i in range(min(source.childCount, 50)):
            read(source.getChildAtIndex(i))
    except Exception:
        pass
def stop(*_):
    pyatspi.Registry.stop()
    return False
pyatspi.Registry.registerEventListener(heard, "object:state-changed", "object:children-changed",
                                       "object:property-change", "window:", "focus:")
GLib.idle_add(walk_once)
GLib.io_add_watch(sys.stdin.fileno(), GLib.IO_IN | GLib.IO_HUP, stop)
print("reading", flush=True)
pyatspi.Registry.start()
print("walks", counts["walks"], "events", counts["events"], flush=True)
"""

# Window title, a text the window shows once its page is up, and how it is opened.
WINDOWS = [
    ("سجل الساعات", "إجمالي: ", lambda tray: user.press("عرض سجل الساعات", window="Velmor Tracker")),
    ("الإعدادات", "الوضع الداكن", lambda tray: tray.click("الإعدادات")),
    ("حول التتبع", "الإصدار", lambda tray: tray.click("حول")),
]


def log(text):
    print(f"[close {time.strftime('%H:%M:%S')}] {text}", flush=True)


def window_ids(title):
    out = subprocess.run(["xdotool", "search", "--name", f"^{title}$"], capture_output=True, text=True).stdout
    return out.split()


class _ClientMessage(ctypes.Structure):
    _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                ("display", ctypes.c_void_p), ("window", ctypes.c_ulong), ("message_type", ctypes.c_ulong),
                ("format", ctypes.c_int), ("data", ctypes.c_long * 5), ("pad", ctypes.c_long * 12)]


def close_by_window_manager(title):
    """What the title bar's close button has the window manager send: WM_DELETE_WINDOW."""
    ids = window_ids(title)
    check(ids, f"no window {title!r} to close")
    x = ctypes.CDLL("libX11.so.6")
    x.XOpenDisplay.restype = ctypes.c_void_p
    x.XOpenDisplay.argtypes = [ctypes.c_char_p]
    x.XInternAtom.restype = ctypes.c_ulong
    x.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
    x.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long, ctypes.c_void_p]
    x.XFlush.argtypes = x.XCloseDisplay.argtypes = [ctypes.c_void_p]
    dpy = x.XOpenDisplay(None)
    check(dpy, "no X display")
    window = int(ids[-1])
    ev = _ClientMessage(type=33, window=window, message_type=x.XInternAtom(dpy, b"WM_PROTOCOLS", 0), format=32)
    ev.data[0] = x.XInternAtom(dpy, b"WM_DELETE_WINDOW", 0)
    x.XSendEvent(dpy, window, 0, 0, ctypes.byref(ev))
    x.XFlush(dpy)
    x.XCloseDisplay(dpy)


def read_while(title, reader_wanted, action):
    """Runs `action` while the reader walks the program's windows, and a moment after."""
    reader = subprocess.Popen([sys.executable, "-c", READER], stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
    try:
        check(reader.stdout.readline().strip() == "reading", "the reader did not start")
        time.sleep(reader_wanted)
        action()
        time.sleep(reader_wanted)
    finally:
        reader.stdin.close()
        walks = reader.stdout.read().strip()
        reader.wait(30)
    log(f"   {title}: reader {walks}")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--rounds", type=int, default=1)
    args, info, work = kit.road_program(parser, "window-close")
    fake = kit.FakeService(info["port"])
    tray = kit.TrayHost()
    wm = subprocess.Popen(["openbox", "--sm-disable"], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    program = None
    try:
        # Windows mapped before the window manager runs would stay its strangers.
        eventually(lambda: "window id" in subprocess.run(["xprop", "-root", "_NET_SUPPORTING_WM_CHECK"],
                                                         capture_output=True, text=True).stdout,
                   20, "the window manager")
        program = kit.Program(info["program"], work, 1, kit.program_env())
        tray.wait_item(60)
        user.press("متابعة عبر المتصفح", timeout=60)
        user.wait_text("تطوير تطبيق المتجر", 60, "Velmor Tracker")
        user.press("تطوير تطبيق المتجر", prefix=True)
        for round_ in range(args.rounds):
            for title, shown, open_window in WINDOWS:
                open_window(tray)
                user.wait_text(shown, 60, title)

                def close():
                    close_by_window_manager(title)
                    eventually(lambda: not window_ids(title), 20, f"the window {title!r} gone")

                read_while(title, 0.6, close)
                check(program.alive(), f"the program ended with the window {title!r}")
        read_while("Velmor Tracker", 0.6, lambda: close_by_window_manager("Velmor Tracker"))
        status = program.wait(30)
        check(status == 0, f"the program ended with status {status}")
        stderr = program.stderr().decode("utf-8", "replace")
        bad = [line for line in stderr.splitlines() if "CRITICAL" in line or "-WARNING" in line]
        check(not bad, "the program's standard error:\n" + "\n".join(bad[:40]) + f"\n({len(bad)} lines)")
        log("every window closed under the reader, nothing on standard error")
        return 0
    except Exception:
        traceback.print_exc()
        if program is not None:
            sys.stderr.write(program.stderr().decode("utf-8", "replace")[-6000:])
        return 1
    finally:
        if program is not None:
            program.stop()
        tray.stop()
        fake.stop()
        wm.terminate()
        wm.wait(10)


if __name__ == "__main__":
    sys.exit(main())
