// @vitest-environment jsdom
// The work session as the tracker window runs it: the whole page (routes, guards, the tracker
// screen) against the bridge stub and the fake Velmor service on loopback, with fake timers for
// the schedule. The faults: a start answered after the user moved on, a stop pressed without a
// network, a sign-out made in another window.
import { onlineManager, QueryClientProvider } from "@tanstack/react-query";
import { act } from "react";
import { createRoot, type Root } from "react-dom/client";
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
import { AppRoot } from "../../../app/AppRoot";
import { RENEWAL_UNAVAILABLE_MESSAGE, SESSION_ENDED_MESSAGE } from "../../../lib/api/client";
import { API_BASE } from "../../../lib/config";
import { createQueryClient } from "../../../lib/query-client";
import { useSessionStore } from "../../../lib/session-store";
import { SIGN_OUT_KEY } from "../../../lib/sign-out";
import { installBridge, type CommandHandler } from "../../../test/bridge-stub";
import { closedPortOrigin, FakeApi, type LoggedPart, type LoggedRequest } from "../../../test/fake-api";
import { makePng, sha256Hex } from "../../../test/png";
import { QueueStub } from "../../../test/queue-stub";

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
function searchAndEnter(text: string) {
  const field = $<HTMLInputElement>('input[aria-label="ابحث عن العقود"]')!;
  act(() => {
    const setValue = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value")!.set!;
    setValue.call(field, text);
    field.dispatchEvent(new Event("input", { bubbles: true }));
  });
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

async function mountTracker(token: string, over: Record<string, CommandHandler> = {}) {
  const session = { access_token: token, expires_at: null, token_type: "Bearer", client_id: "c", scope: "s", user: { id: 1, name: "سارة", email: "s@x" } };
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
  await until("the contract list", () => rowOf("مشروع 101") !== undefined);
}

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
    { name: "the web view reports no network", down: () => setOnline(false), up: () => setOnline(true) },
    {
      name: "the service's port is closed",
      down: () => void (target = closedPort),
      up: () => void (target = fake.origin),
    },
  ];
  it.each(cases)("$name: no capture after the press; one stop with the press's time once it can go", async ({ down, up }) => {
    await mountTracker(await fake.signIn());
    await startSession("مشروع 101");
    expect(captures()).toBe(1);

    down();
    await advance(3 * MIN);
    const pressedAt = new Date().toISOString();
    click(sessionSwitch());
    expect(sessionSwitch()?.getAttribute("aria-checked")).toBe("false");
    expect(sessionSwitch()?.disabled).toBe(true);
    const clockAtPress = $('[data-testid="session-clock"]')?.textContent;
    expect($('[data-testid="stop-pending"]')?.textContent).toMatch(/^توقف التتبع عند \d\d:\d\d · بانتظار الاتصال لإبلاغ الخادم$/);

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

describe("the sign-in's renewal", () => {
  const alertText = () => $('[role="alert"]')?.textContent ?? null;
  const queued = () => {
    const { segments, screenshots } = queue.snapshot();
    return [...segments, ...screenshots].map((r) => [r.status, r.attempts]);
  };

  it("the token endpoint answering 500 once: tracking goes on, that capture queues uncounted, the next request renews", async () => {
    let renewals = 0;
    const token = await fake.signIn();
    await mountTracker(token, {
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
    await until("the stop", async () => (await requestsTo("/sessions/stop")).length === 1);
    expect(jsonOf((await requestsTo("/sessions/stop"))[0])).toEqual({ session_id: "ws_1", stopped_at: endedAt });
    // The capture that met the refusal waits in the queue, counted against nothing.
    expect(queued()).toEqual([["pending", 0], ["pending", 0]]);

    await advance(60 * MIN);
    await act(() => new Promise((r) => realSetTimeout(r, 20)));
    expect(captures()).toBe(2);
  });
});
