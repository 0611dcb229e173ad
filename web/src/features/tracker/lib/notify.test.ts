import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { installBridge } from "../../../test/bridge-stub";
import { ensureNotificationPermission, localClockText, notifyCaptureReady, notifySessionStarted } from "./notify";

const GRANTED = "plugin:notification|is_permission_granted";
const REQUEST = "plugin:notification|request_permission";
const NOTIFY = "plugin:notification|notify";

function pagePermission(permission: string | undefined) {
  if (permission === undefined) vi.stubGlobal("Notification", undefined);
  else vi.stubGlobal("Notification", { permission });
}

beforeEach(() => vi.spyOn(console, "error").mockImplementation(() => {}));
afterEach(() => {
  vi.restoreAllMocks();
  vi.unstubAllGlobals();
});

describe("ensureNotificationPermission", () => {
  const cases = [
    { name: "page permission granted: allowed, the shell not asked", page: "granted", shell: true, request: "denied", allowed: true, asked: [] },
    { name: "page permission denied: not allowed, the shell not asked", page: "denied", shell: true, request: "granted", allowed: false, asked: [] },
    { name: "undecided, the shell allows", page: "default", shell: true, request: "denied", allowed: true, asked: [GRANTED] },
    { name: "undecided, the shell does not, the request grants", page: "default", shell: false, request: "granted", allowed: true, asked: [GRANTED, REQUEST] },
    { name: "undecided, the shell does not, the request refuses", page: "default", shell: false, request: "denied", allowed: false, asked: [GRANTED, REQUEST] },
    { name: "no page interface counts as undecided", page: undefined, shell: null, request: "default", allowed: false, asked: [GRANTED, REQUEST] },
  ];
  it.each(cases)("$name", async ({ page, shell, request, allowed, asked }) => {
    pagePermission(page);
    const invoke = installBridge({ [GRANTED]: () => shell, [REQUEST]: () => request });
    await expect(ensureNotificationPermission()).resolves.toBe(allowed);
    expect(invoke.mock.calls.map(([n]) => n)).toEqual(asked);
  });

  it("a failure is logged and gives false", async () => {
    pagePermission("default");
    installBridge({ [GRANTED]: () => { throw "dbus: no such service"; } });
    await expect(ensureNotificationPermission()).resolves.toBe(false);
    expect(console.error).toHaveBeenCalledWith("notification permission failed", "dbus: no such service");
  });
});

describe("notifications", () => {
  it("session started: title, body with the contract, the program's icon", async () => {
    pagePermission("granted");
    const invoke = installBridge({ [NOTIFY]: () => null });
    await notifySessionStarted("تطوير تطبيق المتجر");
    await notifySessionStarted(null);
    expect(invoke.mock.calls).toEqual([
      [NOTIFY, { options: { title: "Velmor Tracker", body: "بدأت تتبع عقد: تطوير تطبيق المتجر", icon: "icons/128x128.png" } }],
      [NOTIFY, { options: { title: "Velmor Tracker", body: "بدأت تتبع عقد: عقد", icon: "icons/128x128.png" } }],
    ]);
  });

  it("capture ready: the end time as local HH:mm", async () => {
    pagePermission("granted");
    const invoke = installBridge({ [NOTIFY]: () => null });
    const end = new Date(2025, 2, 4, 7, 5, 59).toISOString();
    await notifyCaptureReady("عقد أ", end);
    expect(invoke.mock.calls[0][1]).toEqual({
      options: { title: "Velmor Tracker", body: "عقد: عقد أ • 07:05 • جاهزة للمراجعة", icon: "icons/128x128.png" },
    });
  });

  it.each([
    { name: "midnight", at: new Date(2025, 0, 1, 0, 0), text: "00:00" },
    { name: "late evening", at: new Date(2025, 0, 1, 23, 59), text: "23:59" },
  ])("localClockText: $name", ({ at, text }) => expect(localClockText(at.toISOString())).toBe(text));

  it("nothing is sent when not allowed, and a failed send is only logged", async () => {
    pagePermission("denied");
    const invoke = installBridge({ [NOTIFY]: () => null });
    await notifySessionStarted("x");
    expect(invoke).not.toHaveBeenCalled();
    pagePermission("granted");
    installBridge({ [NOTIFY]: () => { throw "notify failed"; } });
    await expect(notifyCaptureReady("x", new Date().toISOString())).resolves.toBeUndefined();
    expect(console.error).toHaveBeenCalledWith("capture notification failed", "notify failed");
    await expect(notifySessionStarted("x")).resolves.toBeUndefined();
    expect(console.error).toHaveBeenCalledWith("notification failed", "notify failed");
  });
});
