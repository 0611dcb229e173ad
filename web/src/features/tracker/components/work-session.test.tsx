// @vitest-environment jsdom
// The work session as the tracker window runs it: the whole page (routes, guards, the tracker
// screen) against the bridge stub and the fake Velmor service on loopback, with fake timers for
// the schedule. The faults: a start answered after the user moved on, a stop pressed without a
// network, a sign-out made in another window.
import { notifyManager, onlineManager, QueryClientProvider } from "@tanstack/react-query";
import { act } from "react";
import { createRoot, type Root } from "react-dom/client";
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
import { AppRoot } from "../../../app/AppRoot";
import { RENEWAL_UNAVAILABLE_MESSAGE, SESSION_ENDED_MESSAGE } from "../../../lib/api/client";
import { API_BASE } from "../../../lib/config";
import { createQueryClient } from "../../../lib/query-client";
import { useSessionStore } from "../../../lib/session-store";
import { signOut } from "../../../lib/bridge/session";
import { readRestoreMark } from "../../../lib/page-restore";
import { SIGN_OUT_KEY, signOutEverywhere } from "../../../lib/sign-out";
import { installBridge, type CommandHandler } from "../../../test/bridge-stub";
import { closedPortOrigin, FakeApi, type LoggedPart, type LoggedRequest } from "../../../test/fake-api";
import { makePng, sha256Hex } from "../../../test/png";
import { QueueStub } from "../../../test/queue-stub";
import { localClockText } from "../lib/notify";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

const MIN = 60_000;
vi.setConfig({ testTimeout: 60_000 });
const realSetTimeout = globalThis.setTimeout;
const png = makePng(8, 6, 90);
const CAPTURE_PATH = "/data/captures/c-0.bin";

let fake: FakeApi;
let queue: QueueStub;
let invoke: ReturnType<typeof installBridge>;
let root: Root | null = null;
// Where the page's API requests go: the fake service, or a port with nothing listening.
let target: string;
let closedPort: string;

const commands = (name: string) => invoke.mock.calls.filter(([n]) => n === name);
const captures = () => commands("capture_screenshot").length;
const requestsTo = async (path: string): Promise<LoggedRequest[]> =>
  (await fake.requests(`/api/tracker/v2${path}`)).filter((r) => r.method === "POST");
const jsonOf = (r: LoggedRequest) => (r.body?.kind === "json" ? (r.body as { value: unknown }).value : undefined);
const partsOf = (r: LoggedRequest): LoggedPart[] => (r.body?.kind === "multipart" ? (r.body as { parts: LoggedPart[] }).parts : []);

// Real sockets answer in real time: let the event loop run, and the timers due now (the
// cache's notifications among them), without moving the fake clock.
async function until(what: string, check: () => boolean | Promise<boolean>): Promise<void> {
  // Generous: a loaded machine answers late, and only a fault ever waits this long.
  const end = performance.now() + 20_000;
  for (;;) {
    let done = false;
    await act(async () => {
      await new Promise((r) => realSetTimeout(r, 5));
      await vi.advanceTimersByTimeAsync(0);
      done = await check();
    });
    if (done) return;
    if (performance.now() > end) throw new Error(`timed out waiting for ${what}`);
  }
}

async function advance(ms: number) {
  await act(() => vi.advanceTimersByTimeAsync(ms));
}

const $ = <T extends Element = HTMLElement>(selector: string) => document.querySelector<T>(selector);
const button = (label: string) => $<HTMLButtonElement>(`button[aria-label="${label}"]`);
const sessionSwitch = () => $<HTMLButtonElement>('button[role="switch"]');
const panelTitle = () => $("h1")?.textContent ?? null;
const rowOf = (title: string) =>
  [...document.querySelectorAll<HTMLButtonElement>('ul[aria-label="العقود"] button')].find((b) => b.textContent?.includes(title));
const click = (element: HTMLElement | null | undefined) => {
  if (!element) throw new Error("nothing to click");
  act(() => element.click());
};
// Types the text into the field as the user's input does: React hears the input event.
function typeInto(selector: string, text: string) {
  const field = $<HTMLInputElement>(selector)!;
  act(() => {
    const setValue = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value")!.set!;
    setValue.call(field, text);
    field.dispatchEvent(new Event("input", { bubbles: true }));
  });
  return field;
}
const MEMO_FIELD = 'input[placeholder="بماذا تعمل الآن؟"]';
function searchAndEnter(text: string) {
  const field = typeInto('input[aria-label="ابحث عن العقود"]', text);
  act(() => {
    field.dispatchEvent(new KeyboardEvent("keydown", { key: "Enter", bubbles: true }));
  });
}

function setOnline(online: boolean) {
  vi.spyOn(navigator, "onLine", "get").mockReturnValue(online);
  act(() => {
    window.dispatchEvent(new Event(online ? "online" : "offline"));
  });
}

async function mountTracker(token: string, userId = 1, over: Record<string, CommandHandler> = {}) {
  const session = { access_token: token, expires_at: null, token_type: "Bearer", client_id: "c", scope: "s", user: { id: userId, name: "سارة", email: "s@x" } };
  invoke = installBridge({
    auth_get_session: () => session,
    auth_refresh_session: () => null,
    device_get_or_create_id: () => "device-1",
    screen_permission: () => ({ granted: true, platform: "linux" }),
    activity_snapshot: () => ({
      supported: true, permission_required: false, keyboard_count: 3, mouse_count: 4, idle_seconds: 0,
      active_percent: 50, duration_ms: 10 * MIN, last_error: null,
    }),
    capture_screenshot: () => ({
      captures: [{ path: CAPTURE_PATH, sha256: sha256Hex(png), width: 8, height: 6, monitor_index: 0, encrypted: true }],
      permission_required: false, supported: true, reason: null,
    }),
    read_capture_file: () => Array.from(png),
    delete_capture: () => null,
    "plugin:notification|is_permission_granted": () => false,
    // The revocation as the native side makes it: the service ends the sign-in at once.
    auth_logout: () =>
      fetch(`${fake.origin}/api/tracker/v2/auth/logout`, {
        method: "POST",
        headers: { Authorization: `Bearer ${token}`, "Content-Type": "application/json" },
        body: JSON.stringify({ client_id: "c", refresh_token: "none" }),
      }).then(() => null),
    ...queue.handlers(),
    ...over,
  });
  window.location.hash = "#/tracker";
  const holder = document.createElement("div");
  document.body.append(holder);
  root = createRoot(holder);
  await act(async () => {
    root!.render(
      <QueryClientProvider client={createQueryClient()}>
        <AppRoot />
      </QueryClientProvider>,
    );
  });
  // The list, or the panel of a session this page copy goes on with.
  await until("the tracker screen", () => rowOf("مشروع 101") !== undefined || panelTitle() !== null);
}

// A page copy ends: its window closed, its program quit or its web process gone. What it
// leaves is only what the program's storage holds.
function closePage() {
  act(() => root?.unmount());
  root = null;
  document.body.innerHTML = "";
  useSessionStore.setState({ ready: false, session: null });
}

const storageNow = () => Object.fromEntries(Object.keys(localStorage).map((key) => [key, localStorage.getItem(key) ?? ""]));
function putStorage(entries: Record<string, string>) {
  localStorage.clear();
  for (const [key, value] of Object.entries(entries)) localStorage.setItem(key, value);
}
const stopsSent = async () => (await requestsTo("/sessions/stop")).map((r) => [r.status, jsonOf(r)]);
const bearerOf = (r: LoggedRequest) => r.headers.authorization;

// Selects a contract and presses start; the service holds its answer for `holdMs`.
async function pressStart(title: string, holdMs = 0) {
  if (holdMs > 0) await fake.control("POST", "faults", { slowMs: holdMs, paths: ["/api/tracker/v2/sessions/start"], count: 1 });
  click(rowOf(title));
  await until("the start switch", () => sessionSwitch()?.disabled === false);
  click(sessionSwitch());
}

async function startSession(title: string) {
  await pressStart(title);
  await until("the session", () => sessionSwitch()?.getAttribute("aria-checked") === "true");
  await until("the first capture's batch", async () => (await requestsTo("/screenshots/batch")).length === 1);
}

const contract = (id: number) => ({
  id, project_title: `مشروع ${id}`, client_name: `عميل ${id}`, status: "active", hourly_rate: 20,
  weekly_limit: 10, allow_manual_time: true, funds_ok: true,
});

beforeAll(async () => {
  // The cache tells the screen of an answer on a zero timeout. A fake zero timeout set while
  // the fake clock is in its tick (an answer arriving from the socket meanwhile) is put a
  // millisecond ahead, and a clock that never moves never fires it: the screen would wait
  // for good for an answer the cache already holds. Its notices go on the real clock.
  notifyManager.setScheduler((notify) => void realSetTimeout(notify, 0));
  fake = await FakeApi.startProcess();
  closedPort = await closedPortOrigin();
});
afterAll(() => fake.close());

beforeEach(async () => {
  await fake.control("POST", "reset");
  await fake.control("POST", "state", { contracts: [contract(101), contract(102)] });
  target = fake.origin;
  // The screenshot batch as Node's fetch can send it: jsdom's form and blob classes are not its own.
  vi.stubGlobal("FormData", (await new Response(new URLSearchParams("a=1")).formData()).constructor);
  vi.stubGlobal("Blob", (await new Response("x").blob()).constructor);
  const realFetch = globalThis.fetch;
  vi.stubGlobal("fetch", (input: string, init?: RequestInit) => realFetch(input.replace(API_BASE, `${target}/api/tracker/v2`), init));
  vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout", "setInterval", "clearInterval", "Date"] });
  vi.setSystemTime(new Date("2025-03-04T10:00:00.000Z"));
  queue = new QueueStub();
  useSessionStore.setState({ ready: false, session: null });
  localStorage.clear();
  vi.spyOn(console, "error").mockImplementation(() => {});
  vi.spyOn(console, "warn").mockImplementation(() => {});
});
afterEach(() => {
  act(() => root?.unmount());
  root = null;
  document.body.innerHTML = "";
  onlineManager.setOnline(true);
  vi.useRealTimers();
  vi.restoreAllMocks();
  vi.unstubAllGlobals();
  delete window.__VELMOR__;
});

describe("a session belongs to its contract", () => {
  // What the user does while the start request is on its way.
  const cases = [
    { name: "back, then another contract by search and Enter", meanwhile: () => (click(button("عودة إلى قائمة العقود")), searchAndEnter("مشروع 102")) },
    { name: "back alone (the selection cleared)", meanwhile: () => click(button("عودة إلى قائمة العقود")) },
  ];
  it.each(cases)("$name: the panel, the segments and the stop stay with the contract started", async ({ meanwhile }) => {
    await mountTracker(await fake.signIn());
    await pressStart("مشروع 101", 400);
    await until("the start request", async () => (await fake.requests("/api/tracker/v2/sessions/start")).length === 1);
    meanwhile();
    expect(panelTitle()).toBe("مشروع 101");
    expect(rowOf("مشروع 102")).toBeUndefined();
    expect(sessionSwitch()?.disabled).toBe(true);

    await until("the session", () => sessionSwitch()?.getAttribute("aria-checked") === "true");
    await until("the first segment", async () => (await requestsTo("/segments/batch")).length === 1);
    const [segments] = await requestsTo("/segments/batch");
    expect(segments.status).toBe(200);
    expect(jsonOf(segments)).toMatchObject({ session_id: "ws_1", contract_id: 101 });
    const [shots] = await requestsTo("/screenshots/batch");
    expect(partsOf(shots).find((p) => p.name === "metadata[0][contract_id]")?.value).toBe("101");

    click(sessionSwitch());
    await until("the stop", async () => (await requestsTo("/sessions/stop")).length === 1);
    expect(jsonOf((await requestsTo("/sessions/stop"))[0])).toMatchObject({ session_id: "ws_1" });
  });

  it("a session whose contract leaves the list can still be stopped from its panel", async () => {
    await mountTracker(await fake.signIn());
    await startSession("مشروع 101");
    await fake.control("POST", "state", { contracts: [contract(102)] });
    act(() => {
      window.dispatchEvent(new Event("visibilitychange"));
      window.dispatchEvent(new Event("focus"));
    });
    await until("the re-read list", async () => (await fake.requests("/api/tracker/v2/contracts")).length >= 2);
    await advance(0);
    expect(panelTitle()).toBe("مشروع 101");
    expect(sessionSwitch()?.disabled).toBe(false);
    click(sessionSwitch());
    await until("the stop", async () => (await requestsTo("/sessions/stop")).length === 1);
    await until("the list", () => rowOf("مشروع 102") !== undefined);
  });
});

describe("stop means stop at the press", () => {
  // How the network is missing when stop is pressed, and how it comes back.
  const cases = [
    { name: "the web view reports no network", down: () => setOnline(false), up: () => setOnline(true), waiting: "بانتظار الاتصال لإبلاغ الخادم" },
    {
      name: "the service's port is closed",
      down: () => void (target = closedPort),
      up: () => void (target = fake.origin),
      // The web view has the network: it is the service that has not heard the stop.
      waiting: "لم يؤكد الخادم الإيقاف بعد",
    },
  ];
  it.each(cases)("$name: no capture after the press; one stop with the press's time once it can go", async ({ down, up, waiting }) => {
    await mountTracker(await fake.signIn());
    await startSession("مشروع 101");
    expect(captures()).toBe(1);

    down();
    await advance(3 * MIN);
    const pressedAt = new Date().toISOString();
    click(sessionSwitch());
    expect(sessionSwitch()?.getAttribute("aria-checked")).toBe("false");
    // The stop is kept: the switch is free for the next session at once.
    expect(sessionSwitch()?.disabled).toBe(false);
    const clockAtPress = $('[data-testid="session-clock"]')?.textContent;
    expect($('[data-testid="stop-pending"]')?.textContent).toBe(`توقف التتبع عند ${localClockText(pressedAt)} · ${waiting}`);

    // 35 minutes: three intervals of the schedule, and the stop's tries meeting no service.
    for (let i = 0; i < 35; i++) {
      await advance(MIN);
      await act(() => new Promise((r) => realSetTimeout(r, 2)));
    }
    expect(captures()).toBe(1);
    expect($('[data-testid="session-clock"]')?.textContent).toBe(clockAtPress);
    expect(await requestsTo("/sessions/stop")).toEqual([]);

    up();
    // The next try falls due within a minute. The fake clock moves in small steps, so that it
    // does not run out the request's own time limit while the real socket answers.
    await until("the stop", async () => {
      if ((await requestsTo("/sessions/stop")).length === 1) return true;
      await vi.advanceTimersByTimeAsync(250);
      return false;
    });
    await until("the ended session", () => $('[data-testid="stop-pending"]') === null);
    await advance(10 * MIN);
    await act(() => new Promise((r) => realSetTimeout(r, 20)));
    const stops = await requestsTo("/sessions/stop");
    expect(stops.map((s) => [s.status, jsonOf(s)])).toEqual([[204, { session_id: "ws_1", stopped_at: pressedAt }]]);
    expect(captures()).toBe(1);
    expect($('[data-testid="session-clock"]')?.textContent).toBe("00 س · 00 د · 00 ث");
    expect(sessionSwitch()?.disabled).toBe(false);
  });

  it("a stop the service refuses shows its message and ends the session here", async () => {
    await mountTracker(await fake.signIn());
    await startSession("مشروع 101");
    await fake.control("POST", "faults", { status: 409, paths: ["/api/tracker/v2/sessions/stop"], count: 1, body: { message: "الجلسة مغلقة مسبقاً" } });
    click(sessionSwitch());
    await until("the refusal", () => $('[role="alert"]')?.textContent === "الجلسة مغلقة مسبقاً");
    expect(sessionSwitch()?.getAttribute("aria-checked")).toBe("false");
    await advance(30 * MIN);
    expect(captures()).toBe(1);
    expect(await requestsTo("/sessions/stop")).toHaveLength(1);
  });
});

describe("sign-out in another window", () => {
  it("the tracker ends its session, stops its timers, shows the sign-in screen and keeps the queue", async () => {
    await mountTracker(await fake.signIn());
    await startSession("مشروع 101");
    // One capture waits in the queue, as one made offline would.
    queue.handlers().queue_enqueue_screenshot({
      payload: {
        local_uuid: "2f9a7d0e-9c1b-4c3a-8d2e-1b2c3d4e5f60", contract_id: 101, segment_local_uuid: "2f9a7d0e-9c1b-4c3a-8d2e-1b2c3d4e5f61",
        captured_at: "2025-03-04T09:50:00.000Z", monitor_index: 0, width: 8, height: 6, sha256: sha256Hex(png), file_path: CAPTURE_PATH,
        attempts: 0, last_attempt_at: null,
      },
    });
    const signedOutAt = new Date().toISOString();
    // What the settings window's sign-out writes reaches this window as a storage event.
    act(() => {
      window.dispatchEvent(new StorageEvent("storage", { key: SIGN_OUT_KEY, newValue: "1-0.5" }));
    });
    expect(useSessionStore.getState().session).toBeNull();
    await until("the sign-in screen", () => document.body.textContent?.includes("تسجيل الدخول الآمن") === true);
    await until("the stop", async () => (await requestsTo("/sessions/stop")).length === 1);
    expect((await requestsTo("/sessions/stop"))[0]).toMatchObject({ status: 204, body: { value: { session_id: "ws_1", stopped_at: signedOutAt } } });

    const logged = (await fake.requests()).length;
    const calls = invoke.mock.calls.length;
    act(() => {
      window.dispatchEvent(new Event("online"));
    });
    await advance(60 * MIN);
    await act(() => new Promise((r) => realSetTimeout(r, 20)));
    expect(captures()).toBe(1);
    expect(invoke.mock.calls.length).toBe(calls); // no capture, pass, snapshot or clean-up
    expect((await fake.requests()).length).toBe(logged);
    expect(queue.snapshot().screenshots.map((r) => r.local_uuid)).toEqual(["2f9a7d0e-9c1b-4c3a-8d2e-1b2c3d4e5f60"]);
  });
});

describe("a stop outlives the page that kept it", () => {
  // How the tracker page goes before the network comes back, and how the next one comes.
  const cases = [
    { name: "the screen unmounted, and a new one mounted in the same window", newWebView: false },
    { name: "the program quit from the tray, and started again", newWebView: true },
  ];
  it.each(cases)("$name: the next tracker page delivers it once, with the press's time", async ({ newWebView }) => {
    await mountTracker(await fake.signIn());
    await startSession("مشروع 101");
    target = closedPort;
    await advance(2 * MIN);
    const pressedAt = new Date().toISOString();
    click(sessionSwitch());
    await until("the first try", () => $('[data-testid="stop-pending"]') !== null);
    await advance(MIN);
    closePage();
    if (newWebView) sessionStorage.clear();

    target = fake.origin;
    await advance(10 * MIN);
    await mountTracker(await fake.signIn());
    await until("the stop", async () => (await requestsTo("/sessions/stop")).length === 1);
    await until("the line gone", () => $('[data-testid="stop-pending"]') === null);
    await advance(10 * MIN);
    await act(() => new Promise((r) => realSetTimeout(r, 20)));
    expect(await stopsSent()).toEqual([[204, { session_id: "ws_1", stopped_at: pressedAt }]]);
    expect(Object.keys(localStorage).filter((k) => k.startsWith("velmor-kept-stop:"))).toEqual([]);
  });
});

describe("a session its window lost", () => {
  // The session runs two minutes (its record refreshed every 15 s, last at 10:02:00), then its
  // page goes at 10:02:05 without a word, the way a quit or a crash leaves it, or with its
  // page left (a reload). What storage held then is what the next page copy finds.
  const cases = [
    { name: "the program quit and started again 2 minutes later", left: false, newWebView: true, crash: false, gapMs: 2 * MIN, outcome: "stopped at its last beat" },
    { name: "a second copy of the program opened while the first runs it", left: false, newWebView: true, crash: false, gapMs: 20_000, outcome: "left alone" },
    { name: "the web process crashed and the shell loaded the page again", left: false, newWebView: false, crash: true, gapMs: 3_000, outcome: "goes on" },
    { name: "the user reloaded the page (the refresh button)", left: true, newWebView: false, crash: false, gapMs: 1_000, outcome: "stopped when left" },
  ] as const;
  it.each(cases)("$name: $outcome", async ({ left, newWebView, crash, gapMs, outcome }) => {
    await mountTracker(await fake.signIn());
    await startSession("مشروع 101");
    typeInto(MEMO_FIELD, "تصميم الشعار");
    await advance(2 * MIN + 5_000);
    if (left) act(() => void window.dispatchEvent(new Event("pagehide")));
    const held = storageNow();
    const goneAt = new Date().toISOString();
    closePage();
    putStorage(held);
    if (newWebView) sessionStorage.clear();
    vi.setSystemTime(Date.now() + gapMs);
    if (crash) {
      window.history.replaceState(null, "", "/index.html?restored=crash#/tracker?contractId=101");
      readRestoreMark();
      expect(window.location.search).toBe("");
    }

    await mountTracker(await fake.signIn());
    if (outcome === "goes on") {
      await until("the session", () => sessionSwitch()?.getAttribute("aria-checked") === "true");
      await until("a capture at once", async () => (await requestsTo("/segments/batch")).length === 2);
      const segments = await requestsTo("/segments/batch");
      expect(segments.map((r) => [r.status, (jsonOf(r) as { session_id: string }).session_id])).toEqual([[200, "ws_1"], [200, "ws_1"]]);
      // The clock counts from the start, not from the reload.
      expect($('[data-testid="session-clock"]')?.textContent).toMatch(/^00 س · 02 د · 0[89] ث$/);
      await advance(10 * MIN);
      await until("the schedule's next capture", async () => (await requestsTo("/segments/batch")).length === 3);
      // The memo typed before the crash stays in its field and rides with the segments.
      expect($<HTMLInputElement>(MEMO_FIELD)?.value).toBe("تصميم الشعار");
      const memos = (await requestsTo("/segments/batch")).map((r) => (jsonOf(r) as { segments: { memo: string | null }[] }).segments[0].memo);
      expect(memos.slice(1)).toEqual(["تصميم الشعار", "تصميم الشعار"]);
      expect(await stopsSent()).toEqual([]);
      // Stopped by the user, it ends like any other, on its contract's panel.
      const pressedAt = new Date().toISOString();
      click(sessionSwitch());
      await until("the stop", async () => (await requestsTo("/sessions/stop")).length === 1);
      expect(await stopsSent()).toEqual([[204, { session_id: "ws_1", stopped_at: pressedAt }]]);
      expect(panelTitle()).toBe("مشروع 101");
      return;
    }
    if (outcome === "left alone") {
      await advance(5 * MIN);
      await act(() => new Promise((r) => realSetTimeout(r, 50)));
      expect(await stopsSent()).toEqual([]);
      // This copy runs nothing: its list shows.
      expect(rowOf("مشروع 101")).toBeDefined();
      expect(Object.keys(localStorage).filter((k) => k.startsWith("velmor-running-session:"))).toHaveLength(1);
      return;
    }
    await until("the stop", async () => (await requestsTo("/sessions/stop")).length === 1);
    await advance(5 * MIN);
    await act(() => new Promise((r) => realSetTimeout(r, 20)));
    const stoppedAt = left ? goneAt : "2025-03-04T10:02:00.000Z";
    expect(await stopsSent()).toEqual([[204, { session_id: "ws_1", stopped_at: stoppedAt }]]);
    expect(stoppedAt <= goneAt).toBe(true);
    expect(captures()).toBe(0); // the new page copy captured nothing
    expect(Object.keys(localStorage).filter((k) => k.startsWith("velmor-"))).toEqual([]);
  });
});

describe("a start answered when nobody wants its session any more", () => {
  // What happens while the start request is on its way (the service holds its answer).
  const cases = [
    {
      name: "the user signed out in another window",
      meanwhile: () => act(() => void window.dispatchEvent(new StorageEvent("storage", { key: SIGN_OUT_KEY, newValue: "1-0.3" }))),
      nextPage: true,
    },
    { name: "the screen went", meanwhile: () => closePage(), nextPage: true },
    {
      name: "a re-read of the list showed its contract blocked (the screen's own stop)",
      meanwhile: async () => {
        await fake.control("POST", "faults", {
          status: 200, method: "GET", paths: ["/api/tracker/v2/contracts"], count: 1, body: [{ ...contract(101), funds_ok: false }, contract(102)],
        });
        act(() => {
          window.dispatchEvent(new Event("visibilitychange"));
          window.dispatchEvent(new Event("focus"));
        });
        await until("the blocked text", () => document.body.textContent?.includes("رصيد المحفظة غير كافٍ لتشغيل التتبع.") === true);
      },
      nextPage: false,
    },
  ];
  it.each(cases)("$name: its session is stopped at once, when a sign-in of its user is at hand", async ({ meanwhile, nextPage }) => {
    await mountTracker(await fake.signIn());
    await pressStart("مشروع 101", 1_500);
    await until("the start request", async () => (await fake.requests("/api/tracker/v2/sessions/start")).length === 1);
    await meanwhile();
    await until("the start's answer", async () => (await fake.requests("/api/tracker/v2/sessions/start"))[0]?.status === 201);
    const answeredAt = new Date().toISOString();
    await advance(0);
    if (nextPage) {
      expect(await stopsSent()).toEqual([]);
      closePage();
      await mountTracker(await fake.signIn());
    }
    await until("the stop", async () => (await requestsTo("/sessions/stop")).length === 1);
    await advance(10 * MIN);
    await act(() => new Promise((r) => realSetTimeout(r, 20)));
    expect(await stopsSent()).toEqual([[204, { session_id: "ws_1", stopped_at: answeredAt }]]);
    expect(captures()).toBe(0);
    expect(sessionSwitch()?.getAttribute("aria-checked") ?? "false").toBe("false");
  });
});

// Web storage as another window sees it: each write of this page reaches the window as a
// storage event afterwards, so that the tracker and the settings window can share one jsdom.
function echoStorageEvents() {
  const { setItem, removeItem } = Storage.prototype;
  const echo = (key: string, oldValue: string | null, newValue: string | null) =>
    queueMicrotask(() => window.dispatchEvent(new StorageEvent("storage", { key, oldValue, newValue, storageArea: localStorage })));
  vi.spyOn(Storage.prototype, "setItem").mockImplementation(function (this: Storage, key: string, value: string) {
    const old = this.getItem(key);
    setItem.call(this, key, value);
    echo(key, old, value);
  });
  vi.spyOn(Storage.prototype, "removeItem").mockImplementation(function (this: Storage, key: string) {
    const old = this.getItem(key);
    removeItem.call(this, key);
    echo(key, old, null);
  });
}

describe("sign-out in the settings window while a session runs", () => {
  beforeEach(() => fake.control("POST", "state", { users: [{ id: 1, name: "سارة", email: "s@x" }, { id: 2, name: "علي", email: "a@x" }] }));
  const logoutOf = async () => (await fake.requests("/api/tracker/v2/auth/logout")).filter((r) => r.method === "POST");

  it("the service answers the revocation at once and the stop slowly: the stop still comes first", async () => {
    await mountTracker(await fake.signIn());
    await startSession("مشروع 101");
    echoStorageEvents();
    await fake.control("POST", "faults", { slowMs: 1_500, paths: ["/api/tracker/v2/sessions/stop"], count: 1 });
    const signedOutAt = new Date().toISOString();
    let done = false;
    void signOutEverywhere(signOut).then(() => (done = true));
    await until("the sign-out's end", () => done);
    const [stop] = await requestsTo("/sessions/stop");
    const [logout] = await logoutOf();
    expect([stop.status, jsonOf(stop)]).toEqual([204, { session_id: "ws_1", stopped_at: signedOutAt }]);
    expect(logout.seq).toBeGreaterThan(stop.seq);
    expect(Date.parse(logout.at) - Date.parse(stop.at)).toBeGreaterThanOrEqual(1_400);
    expect(await stopsSent()).toHaveLength(1);
  });

  it("a stop that cannot go stays kept for that user: another user's sign-in does not send it, the user's next one does", async () => {
    await mountTracker(await fake.signIn());
    await startSession("مشروع 101");
    echoStorageEvents();
    target = closedPort;
    const signedOutAt = new Date().toISOString();
    let done = false;
    void signOutEverywhere(signOut).then(() => (done = true));
    await until("the sign-out's end", () => done);
    expect(await logoutOf()).toHaveLength(1);
    await until("the sign-in screen", () => document.body.textContent?.includes("تسجيل الدخول الآمن") === true);
    closePage();
    target = fake.origin;

    const other = await fake.control<{ access_token: string }>("POST", "issue-token", { userId: 2 });
    await mountTracker(other.access_token, 2);
    await advance(10 * MIN);
    await act(() => new Promise((r) => realSetTimeout(r, 50)));
    expect(await stopsSent()).toEqual([]);
    expect($('[data-testid="stop-pending"]')).toBeNull();
    closePage();

    const again = await fake.signIn();
    await mountTracker(again, 1);
    await until("the stop", async () => (await requestsTo("/sessions/stop")).length === 1);
    const [stop] = await requestsTo("/sessions/stop");
    expect([stop.status, jsonOf(stop), bearerOf(stop)]).toEqual([204, { session_id: "ws_1", stopped_at: signedOutAt }, `Bearer ${again}`]);
  });

  it("a stop answered 401 after the sign-out was announced does not renew the window back in; it waits for the next sign-in", async () => {
    let renewals = 0;
    await mountTracker(await fake.signIn(), 1, {
      // The stored refresh token still works until the revocation.
      auth_refresh_session: async () => {
        renewals += 1;
        return { access_token: await fake.signIn(), expires_at: null, token_type: "Bearer", client_id: "c", scope: "s", user: { id: 1, name: "سارة", email: "s@x" } };
      },
    });
    await startSession("مشروع 101");
    echoStorageEvents();
    await fake.control("POST", "expire-tokens", {});
    const signedOutAt = new Date().toISOString();
    let done = false;
    void signOutEverywhere(signOut).then(() => (done = true));
    await until("the sign-out's end", () => done);
    expect((await requestsTo("/sessions/stop")).map((r) => r.status)).toEqual([401]);
    expect(renewals).toBe(0);
    await advance(10 * MIN);
    await act(() => new Promise((r) => realSetTimeout(r, 20)));
    expect(useSessionStore.getState().session).toBeNull();
    expect(document.body.textContent).toContain("تسجيل الدخول الآمن");
    expect(captures()).toBe(1);
    closePage();

    await mountTracker(await fake.signIn(), 1);
    await until("the stop", async () => (await stopsSent()).some(([status]) => status === 204));
    expect((await stopsSent()).filter(([status]) => status === 204)).toEqual([[204, { session_id: "ws_1", stopped_at: signedOutAt }]]);
  });
});

describe("a stop the service keeps answering 503", () => {
  it("tried on today's back-off while a new session runs; delivered once the service takes it", async () => {
    await mountTracker(await fake.signIn());
    await startSession("مشروع 101");
    await fake.control("POST", "faults", { status: 503, paths: ["/api/tracker/v2/sessions/stop"], count: 10_000, body: { message: "صيانة" } });
    const pressedAt = new Date().toISOString();
    click(sessionSwitch());
    await until("the first refusal", async () => (await requestsTo("/sessions/stop")).length === 1);
    expect($('[data-testid="stop-pending"]')?.textContent).toBe(`توقف التتبع عند ${localClockText(pressedAt)} · لم يؤكد الخادم الإيقاف بعد`);
    expect(sessionSwitch()?.disabled).toBe(false);
    click(sessionSwitch());
    await until("the new session", () => sessionSwitch()?.getAttribute("aria-checked") === "true");

    for (let i = 0; i < 30; i++) {
      await advance(MIN);
      await act(() => new Promise((r) => realSetTimeout(r, 5)));
    }
    const tries = await requestsTo("/sessions/stop");
    // 5, 10, 20 and 40 s, then every minute: about one a minute over the half hour.
    expect(tries.length).toBeGreaterThanOrEqual(28);
    expect(tries.length).toBeLessThanOrEqual(36);
    expect(new Set(tries.map((r) => r.status))).toEqual(new Set([503]));
    expect(new Set(tries.map((r) => (jsonOf(r) as { session_id: string }).session_id))).toEqual(new Set(["ws_1"]));
    expect(sessionSwitch()?.getAttribute("aria-checked")).toBe("true");
    const segments = await requestsTo("/segments/batch");
    expect(segments.filter((r) => (jsonOf(r) as { session_id: string }).session_id === "ws_2").length).toBeGreaterThanOrEqual(3);

    await fake.control("DELETE", "faults");
    await until("the confirmation", async () => {
      if ((await requestsTo("/sessions/stop")).some((r) => r.status === 204)) return true;
      await vi.advanceTimersByTimeAsync(250);
      return false;
    });
    await until("the line gone", () => $('[data-testid="stop-pending"]') === null);
    const delivered = (await requestsTo("/sessions/stop")).filter((r) => r.status === 204);
    expect(delivered.map(jsonOf)).toEqual([{ session_id: "ws_1", stopped_at: pressedAt }]);
    const state = await fake.control<{ sessions: { session_id: string; stopped_at: string | null }[] }>("GET", "state");
    expect(state.sessions.map((s) => [s.session_id, s.stopped_at])).toEqual([["ws_1", pressedAt], ["ws_2", null]]);
    expect(sessionSwitch()?.getAttribute("aria-checked")).toBe("true");
  });
});

describe("the sign-in's renewal", () => {
  const alertText = () => $('[role="alert"]')?.textContent ?? null;
  const queued = () => {
    const { segments, screenshots } = queue.snapshot();
    return [...segments, ...screenshots].map((r) => [r.status, r.attempts]);
  };

  it("the token endpoint answering 500 once: tracking goes on, that capture queues uncounted, the next request renews", async () => {
    let renewals = 0;
    const token = await fake.signIn();
    await mountTracker(token, 1, {
      // The native renewal's answer to a 500 with an empty body, then a renewed session.
      auth_refresh_session: async () => {
        if (++renewals === 1) throw "";
        return { access_token: await fake.signIn(), expires_at: null, token_type: "Bearer", client_id: "c", scope: "s", user: null };
      },
    });
    await startSession("مشروع 101");
    await fake.control("POST", "expire-tokens", {});

    await advance(10 * MIN);
    await until("the capture queued", () => queued().length === 2);
    expect(queued()).toEqual([["pending", 0], ["pending", 0]]);
    expect(renewals).toBe(1);
    expect(alertText()).toBe(RENEWAL_UNAVAILABLE_MESSAGE);
    expect(useSessionStore.getState().session).not.toBeNull();
    expect(sessionSwitch()?.getAttribute("aria-checked")).toBe("true");

    // The next capture, and the queued one (re-sent by the network's return, or the pass's
    // timer when it falls due with the capture), renew and go out.
    await advance(10 * MIN);
    act(() => {
      window.dispatchEvent(new Event("online"));
    });
    const atService = async () => {
      const state = await fake.control<{ segments: unknown[]; screenshots: unknown[] }>("GET", "state");
      return [state.segments.length, state.screenshots.length];
    };
    await until("every capture at the service", async () => queued().length === 0 && (await atService()).join() === "3,3");
    expect(captures()).toBe(3);
    expect(renewals).toBeGreaterThanOrEqual(2);
    expect(useSessionStore.getState().session?.accessToken).not.toBe(token);
    expect(await requestsTo("/sessions/stop")).toEqual([]);
    expect(sessionSwitch()?.getAttribute("aria-checked")).toBe("true");
  });

  it("a refused refresh token ends the session as a sign-out does, and the sign-in screen says why", async () => {
    await mountTracker(await fake.signIn());
    await startSession("مشروع 101");
    await fake.control("POST", "expire-tokens", { refresh: true });

    await advance(10 * MIN);
    const endedAt = new Date().toISOString();
    await until("the sign-in screen", () => document.body.textContent?.includes("تسجيل الدخول الآمن") === true);
    expect(alertText()).toBe(SESSION_ENDED_MESSAGE);
    // The capture that met the refusal waits in the queue, counted against nothing.
    expect(queued()).toEqual([["pending", 0], ["pending", 0]]);

    await advance(60 * MIN);
    await act(() => new Promise((r) => realSetTimeout(r, 20)));
    expect(captures()).toBe(2);
    // No request can carry the stop any more: it waits for the user's next sign-in.
    expect(await requestsTo("/sessions/stop")).toEqual([]);
    closePage();
    await mountTracker(await fake.signIn());
    await until("the stop", async () => (await requestsTo("/sessions/stop")).length === 1);
    expect(await stopsSent()).toEqual([[204, { session_id: "ws_1", stopped_at: endedAt }]]);
  });
});
