// The capture cycle against a bridge stub (native commands, an in-memory queue) and the fake
// Velmor service on loopback, whose request log shows the bodies as they arrived.
import { QueryClient } from "@tanstack/react-query";
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
import { REQUEST_TIME_LIMIT_MS, TIMED_OUT_MESSAGE, UPLOAD_TIME_LIMIT_MS } from "../../../lib/api/client";
import { startWorkSession } from "../../../lib/api/endpoints";
import type { Contract } from "../../../lib/api/records";
import type { ActivitySnapshot, CaptureResponse } from "../../../lib/bridge/tracking";
import { useSessionStore } from "../../../lib/session-store";
import { installBridge, type CommandHandler } from "../../../test/bridge-stub";
import { closedPortOrigin, FakeApi, type LoggedRequest } from "../../../test/fake-api";
import { makePng, sha256Hex } from "../../../test/png";
import { QueueStub } from "../../../test/queue-stub";
import { useTrackerStore } from "../state/tracker-store";
import {
  CAPTURE_BLOCKED_TEXT,
  captureCycle,
  CYCLE_FAILED_TEXT,
  NO_BATCH_MAP_TEXT,
  NO_CONTRACT_TEXT,
  NO_SESSION_TEXT,
  NOTHING_CAPTURED_TEXT,
  PERMISSION_TEXT,
} from "./capture-cycle";
import { scheduleCaptures } from "./schedule";

const UUID4 = /^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/;
const CONTRACT: Contract = {
  id: 101, project_title: "تطوير تطبيق المتجر", client_name: "شركة الأفق", status: "active",
  hourly_rate: 25, weekly_limit: 40, allow_manual_time: true, funds_ok: true,
};
const ACTIVITY: ActivitySnapshot = {
  supported: true, permission_required: false, keyboard_count: 31, mouse_count: 207, idle_seconds: 12,
  active_percent: 64, duration_ms: 185_250, last_error: null,
};

// Two screens with real PNG files behind their capture paths.
const SCREENS = [
  { path: "/data/captures/capture-a-0.bin", png: makePng(8, 6, 40), monitor_index: 0 },
  { path: "/data/captures/capture-b-1.bin", png: makePng(5, 4, 200), monitor_index: 1 },
];
const captureAnswer = (count: number): CaptureResponse => ({
  captures: SCREENS.slice(0, count).map((s) => ({
    path: s.path, sha256: sha256Hex(s.png), width: s.png === SCREENS[0].png ? 8 : 5, height: s.png === SCREENS[0].png ? 6 : 4,
    monitor_index: s.monitor_index, encrypted: true,
  })),
  permission_required: false, supported: true, reason: null,
});

let fake: FakeApi;
let queue: QueueStub;
let invoke: ReturnType<typeof installBridge>;
let queryClient: QueryClient;

function bridge(over: Record<string, CommandHandler> = {}) {
  invoke = installBridge({
    screen_permission: () => ({ granted: true, platform: "linux" }),
    activity_snapshot: () => ACTIVITY,
    capture_screenshot: (args) => captureAnswer(args?.captureAll ? 2 : 1),
    read_capture_file: (args) => {
      const screen = SCREENS.find((s) => s.path === args?.path);
      if (!screen) throw "io error: No such file or directory (os error 2)";
      return Array.from(screen.png);
    },
    delete_capture: () => null,
    "plugin:notification|is_permission_granted": () => true,
    "plugin:notification|notify": () => null,
    ...queue.handlers(),
    ...over,
  });
}

const commands = (name: string) => invoke.mock.calls.filter(([n]) => n === name).map(([, args]) => args);
const apiRequests = async (): Promise<LoggedRequest[]> =>
  (await fake.requests()).filter((r) => !r.path.endsWith("/sessions/start"));

beforeAll(async () => {
  fake = await FakeApi.start();
});
afterAll(() => fake.close());

beforeEach(async () => {
  await fake.control("POST", "reset");
  fake.routeFetch();
  useSessionStore.setState({
    ready: true,
    session: { accessToken: await fake.signIn(), expiresAt: null, tokenType: "Bearer", clientId: "c", scope: "s", user: null },
  });
  const { session_id } = await startWorkSession(CONTRACT.id, "device-1");
  useTrackerStore.getState().reset();
  useTrackerStore.getState().set({
    sessionId: session_id, sessionContract: CONTRACT, memoText: "  واجهة الدفع  ",
    policy: { screenshot_interval_minutes: 10, capture_all_monitors: false },
  });
  queue = new QueueStub();
  queryClient = new QueryClient();
  bridge();
  vi.spyOn(console, "error").mockImplementation(() => {});
  vi.spyOn(console, "warn").mockImplementation(() => {});
});
afterEach(() => {
  vi.restoreAllMocks();
  vi.unstubAllGlobals();
});

describe("captureCycle online", () => {
  it("sends the segment, then the batch, then deletes the files; nothing is queued", async () => {
    const before = Date.now();
    useTrackerStore.getState().set({ policy: { screenshot_interval_minutes: 10, capture_all_monitors: true } });
    // Both week values that a week's days can fall under.
    const diaryKeys = [["work-diary", 101, "2025-W01"], ["work-diary", 101, "2025-W02"]];
    for (const key of diaryKeys) queryClient.setQueryData(key, { days: [] });
    await captureCycle({ queryClient, isOnline: () => true });
    const s = useTrackerStore.getState();
    const sessionId = s.sessionId;

    const [segmentRequest, batchRequest, ...rest] = await apiRequests();
    expect(rest).toEqual([]);
    expect([segmentRequest.method, segmentRequest.path]).toEqual(["POST", "/api/tracker/v2/segments/batch"]);
    expect(segmentRequest.status).toBe(200);
    const body = (segmentRequest.body as { value: Record<string, unknown> }).value;
    expect(Object.keys(body)).toEqual(["session_id", "contract_id", "segments"]);
    expect(body.session_id).toBe(sessionId);
    expect(body.contract_id).toBe(101);
    const segments = body.segments as Record<string, unknown>[];
    expect(segments).toHaveLength(1);
    const seg = segments[0];
    expect(Object.keys(seg)).toEqual([
      "local_uuid", "started_at", "ended_at", "duration_seconds", "memo", "activity", "is_manual", "is_low_activity",
    ]);
    expect(seg.local_uuid).toMatch(UUID4);
    const ended = Date.parse(seg.ended_at as string);
    expect(ended).toBeGreaterThanOrEqual(before);
    expect(Date.parse(seg.started_at as string)).toBe(ended - 185_250);
    expect(seg.duration_seconds).toBe(185);
    expect(seg.memo).toBe("واجهة الدفع");
    expect(Object.entries(seg.activity as object)).toEqual([
      ["keyboard_count", 31], ["mouse_count", 207], ["active_percent", 64], ["idle_seconds", 12],
    ]);
    expect(seg.is_manual).toBe(false);
    expect(seg.is_low_activity).toBe(false);

    expect([batchRequest.method, batchRequest.path, batchRequest.status]).toEqual(["POST", "/api/tracker/v2/screenshots/batch", 200]);
    expect(batchRequest.headers["content-type"]).toMatch(/^multipart\/form-data; boundary=/);
    const parts = (batchRequest.body as { parts: { name: string; filename: string | null; contentType: string | null; sha256: string; value?: string }[] }).parts;
    const uuids = parts.filter((p) => p.name.endsWith("[local_uuid]")).map((p) => p.value as string);
    expect(uuids).toHaveLength(2);
    const expectedParts = SCREENS.flatMap((screen, i) => [
      { name: `metadata[${i}][local_uuid]`, value: uuids[i] },
      { name: `metadata[${i}][contract_id]`, value: "101" },
      { name: `metadata[${i}][segment_local_uuid]`, value: seg.local_uuid },
      { name: `metadata[${i}][captured_at]`, value: seg.ended_at },
      { name: `metadata[${i}][monitor_index]`, value: String(i) },
      { name: `metadata[${i}][width]`, value: i === 0 ? "8" : "5" },
      { name: `metadata[${i}][height]`, value: i === 0 ? "6" : "4" },
      { name: `metadata[${i}][sha256]`, value: sha256Hex(screen.png) },
      { name: "files[]", filename: `screenshot-${uuids[i]}.png`, contentType: "image/png", sha256: sha256Hex(screen.png) },
    ]);
    expect(parts.map((p) => (p.filename === null ? { name: p.name, value: p.value } : { name: p.name, filename: p.filename, contentType: p.contentType, sha256: p.sha256 }))).toEqual(expectedParts);

    const state = await fake.control<{ screenshots: { local_uuid: string; id: number }[] }>("GET", "state");
    const firstId = state.screenshots.find((x) => x.local_uuid === uuids[0])?.id;
    expect(s.lastCapture).toEqual({ id: uuids[0], timestamp: seg.ended_at, remoteId: firstId });
    expect(s.lastCaptureAt).toBe(seg.ended_at);
    expect(s.errorText).toBeNull();
    expect(s.captureRunning).toBe(false);
    expect(s.previewUrl).toMatch(/^blob:/);
    expect(s.lastActivity).toEqual(ACTIVITY);
    expect(s.screenPermission).toEqual({ granted: true, platform: "linux" });

    // Each capture file was read once, as bytes: the first one's bytes made the preview and
    // went into the batch.
    const reads = invoke.mock.calls.filter(([n]) => n === "read_capture_file");
    expect(reads).toEqual(SCREENS.map((x) => ["read_capture_file", { path: x.path }, { answer: "bytes" }]));

    // The files go after the upload, both of them; nothing entered the queue.
    expect(commands("delete_capture")).toEqual(SCREENS.map((x) => ({ path: x.path })));
    expect(queue.snapshot()).toEqual({ segments: [], screenshots: [] });
    expect(commands("activity_snapshot")).toEqual([{ reset: true }]);
    expect(commands("capture_screenshot")).toEqual([{ captureAll: true }]);
    expect(commands("plugin:notification|notify")).toEqual([
      { options: { title: "Velmor Tracker", body: expect.stringMatching(/^عقد: تطوير تطبيق المتجر • \d\d:\d\d • جاهزة للمراجعة$/), icon: "icons/128x128.png" } },
    ]);
    expect(diaryKeys.map((key) => queryClient.getQueryState(key)?.isInvalidated)).toEqual([true, true]);
  });

  it("a batch answer without map sends the cycle down the failure path", async () => {
    await fake.control("POST", "faults", { paths: ["/api/tracker/v2/screenshots/batch"], status: 200, body: {} });
    await captureCycle({ queryClient, isOnline: () => true });
    const s = useTrackerStore.getState();
    expect(s.errorText).toBe(NO_BATCH_MAP_TEXT);
    expect(queue.snapshot().segments).toHaveLength(1);
    expect(queue.snapshot().screenshots).toHaveLength(1);
    expect(s.lastCapture).toEqual({ id: queue.snapshot().screenshots[0].local_uuid, timestamp: s.lastCaptureAt, remoteId: null });
    expect(commands("delete_capture")).toEqual([]);
    expect(commands("plugin:notification|notify")).toEqual([]);
  });

  it("a map naming one of two rows: the other is queued with its file, only the named one loses its file", async () => {
    await fake.control("POST", "state", { screenshotMapSkip: [1] });
    useTrackerStore.getState().set({ policy: { screenshot_interval_minutes: 10, capture_all_monitors: true } });
    await captureCycle({ queryClient, isOnline: () => true });
    const s = useTrackerStore.getState();
    const stored = (await fake.control<{ screenshots: { local_uuid: string; id: number }[] }>("GET", "state")).screenshots;
    expect(stored).toHaveLength(1);
    const snap = queue.snapshot();
    // The segment reached the service; only the screenshot it did not name waits.
    expect(snap.segments).toEqual([]);
    expect(snap.screenshots.map((r) => [r.file_path, r.monitor_index, r.status, r.attempts])).toEqual([[SCREENS[1].path, 1, "pending", 0]]);
    expect(snap.screenshots[0].local_uuid).not.toBe(stored[0].local_uuid);
    expect(commands("delete_capture")).toEqual([{ path: SCREENS[0].path }]);
    expect(s.lastCapture).toEqual({ id: stored[0].local_uuid, timestamp: s.lastCaptureAt, remoteId: stored[0].id });
    expect(s.errorText).toBe(NO_BATCH_MAP_TEXT);
    expect(s.queueSnapshot).toEqual(snap);
  });

  it("a map naming no row: every screenshot is queued with its file, the segment is not", async () => {
    await fake.control("POST", "faults", { paths: ["/api/tracker/v2/screenshots/batch"], status: 200, body: { map: {} } });
    await captureCycle({ queryClient, isOnline: () => true });
    const s = useTrackerStore.getState();
    expect(queue.snapshot().segments).toEqual([]);
    expect(queue.snapshot().screenshots.map((r) => r.file_path)).toEqual([SCREENS[0].path]);
    expect(commands("delete_capture")).toEqual([]);
    expect(s.lastCapture).toEqual({ id: queue.snapshot().screenshots[0].local_uuid, timestamp: s.lastCaptureAt });
  });

  it("a segment sent but the batch refused: the segment is queued too, with the service's message", async () => {
    await fake.control("POST", "faults", { paths: ["/api/tracker/v2/screenshots/batch"], status: 422, body: { message: "الملف كبير جداً" } });
    await captureCycle({ queryClient, isOnline: () => true });
    const s = useTrackerStore.getState();
    expect(s.errorText).toBe("الملف كبير جداً");
    const [segmentRequest] = await apiRequests();
    expect(segmentRequest.status).toBe(200);
    const sent = (segmentRequest.body as { value: { segments: { local_uuid: string }[] } }).value.segments[0];
    const snap = queue.snapshot();
    expect(snap.segments.map((r) => [r.local_uuid, r.status, r.attempts])).toEqual([[sent.local_uuid, "pending", 0]]);
    expect(snap.screenshots).toHaveLength(1);
    expect(snap.screenshots[0]).toMatchObject({ segment_local_uuid: sent.local_uuid, file_path: SCREENS[0].path, sha256: sha256Hex(SCREENS[0].png), attempts: 0 });
    // The snapshot behind the pending-count tile followed.
    expect(s.queueSnapshot).toEqual(snap);
    expect(commands("delete_capture")).toEqual([]);
  });

  it("a service that cannot be reached: everything queued, the network layer's message shown", async () => {
    const down = await closedPortOrigin();
    const realFetch = globalThis.fetch;
    vi.stubGlobal("fetch", (input: string, init?: RequestInit) => realFetch(input.replace(/^https?:\/\/[^/]+/, down), init));
    await captureCycle({ queryClient, isOnline: () => true });
    const s = useTrackerStore.getState();
    expect(s.errorText).toBe("fetch failed"); // Node's wording; WebKit's is "Load failed"
    expect(queue.snapshot().segments).toHaveLength(1);
    expect(queue.snapshot().screenshots).toHaveLength(1);
    expect(s.captureRunning).toBe(false);
  });
});

describe("captureCycle offline", () => {
  it("queues everything, shows the notification and sends nothing", async () => {
    await captureCycle({ queryClient, isOnline: () => false });
    const s = useTrackerStore.getState();
    expect(await apiRequests()).toEqual([]);
    const snap = queue.snapshot();
    expect(snap.segments).toHaveLength(1);
    const seg = snap.segments[0];
    expect(seg).toMatchObject({
      session_id: s.sessionId, contract_id: 101, duration_seconds: 185, memo: "واجهة الدفع", keyboard_count: 31,
      mouse_count: 207, active_percent: 64, idle_seconds: 12, is_manual: false, is_low_activity: false, attempts: 0,
      last_attempt_at: null, status: "pending",
    });
    expect(commands("queue_enqueue_segment")[0]).toEqual({
      payload: {
        local_uuid: seg.local_uuid, session_id: s.sessionId, contract_id: 101, started_at: seg.started_at, ended_at: seg.ended_at,
        duration_seconds: 185, memo: "واجهة الدفع", keyboard_count: 31, mouse_count: 207, active_percent: 64, idle_seconds: 12,
        is_manual: false, is_low_activity: false, attempts: 0, last_attempt_at: null,
      },
    });
    expect(commands("queue_enqueue_screenshot")).toEqual([
      {
        payload: {
          local_uuid: snap.screenshots[0].local_uuid, contract_id: 101, segment_local_uuid: seg.local_uuid, captured_at: seg.ended_at,
          monitor_index: 0, width: 8, height: 6, sha256: sha256Hex(SCREENS[0].png), file_path: SCREENS[0].path, attempts: 0, last_attempt_at: null,
        },
      },
    ]);
    expect(s.lastCapture).toEqual({ id: snap.screenshots[0].local_uuid, timestamp: seg.ended_at, remoteId: null });
    expect(s.lastCaptureAt).toBe(seg.ended_at);
    expect(s.queueSnapshot).toEqual(snap);
    expect(s.errorText).toBeNull();
    expect(commands("plugin:notification|notify")).toHaveLength(1);
    expect(commands("delete_capture")).toEqual([]);
  });

  it("a queue write that fails ends the cycle there and clears the running flag", async () => {
    queue.refuse.set("queue_enqueue_segment", "db error: disk I/O error");
    await captureCycle({ queryClient, isOnline: () => false });
    const s = useTrackerStore.getState();
    expect(s.captureRunning).toBe(false);
    expect(commands("queue_enqueue_screenshot")).toEqual([]);
    expect(s.lastCapture).toBeNull();
  });
});

describe("captureCycle failures before anything is built", () => {
  const cases: { name: string; setup: () => void; error: string; captured: boolean }[] = [
    { name: "no contract selected", setup: () => useTrackerStore.getState().set({ sessionContract: null }), error: NO_CONTRACT_TEXT, captured: false },
    { name: "no work session", setup: () => useTrackerStore.getState().set({ sessionId: null }), error: NO_SESSION_TEXT, captured: false },
    {
      name: "screen permission refused",
      setup: () => bridge({ screen_permission: () => ({ granted: false, platform: "linux" }) }),
      error: PERMISSION_TEXT, captured: false,
    },
    {
      name: "capture blocked",
      setup: () => bridge({ capture_screenshot: () => ({ ...captureAnswer(1), permission_required: true }) }),
      error: CAPTURE_BLOCKED_TEXT, captured: true,
    },
    {
      name: "no screen captured",
      setup: () => bridge({ capture_screenshot: () => captureAnswer(0) }),
      error: NOTHING_CAPTURED_TEXT, captured: true,
    },
    {
      name: "a native refusal of the capture",
      setup: () => bridge({ capture_screenshot: () => { throw "capture not supported: no displays detected"; } }),
      error: CYCLE_FAILED_TEXT, captured: true,
    },
    {
      name: "a native refusal of the activity snapshot",
      setup: () => bridge({ activity_snapshot: () => { throw "failed"; } }),
      error: CYCLE_FAILED_TEXT, captured: false,
    },
  ];
  it.each(cases)("$name", async ({ setup, error, captured }) => {
    useTrackerStore.getState().set({ errorText: "an old error" });
    setup();
    await captureCycle({ queryClient, isOnline: () => true });
    const s = useTrackerStore.getState();
    expect(s.errorText).toBe(error);
    expect(s.captureRunning).toBe(false);
    expect(queue.snapshot()).toEqual({ segments: [], screenshots: [] });
    expect(await apiRequests()).toEqual([]);
    expect(s.lastCapture).toBeNull();
    expect(commands("capture_screenshot").length > 0).toBe(captured);
  });

  it("permission refused: the answer is kept for the screen's warning and the activity window is not read", async () => {
    bridge({ screen_permission: () => ({ granted: false, platform: "linux" }) });
    await captureCycle({ queryClient, isOnline: () => true });
    expect(useTrackerStore.getState().screenPermission).toEqual({ granted: false, platform: "linux" });
    expect(commands("activity_snapshot")).toEqual([]);
  });

  it("a preview that cannot be read is only a console warning; the capture goes on", async () => {
    bridge({ read_capture_file: () => { throw "capture not supported: capture file is corrupted"; } });
    await captureCycle({ queryClient, isOnline: () => false });
    const s = useTrackerStore.getState();
    expect(s.errorText).toBeNull();
    expect(s.previewUrl).toBeNull();
    expect(queue.snapshot().screenshots).toHaveLength(1);
    expect(console.warn).toHaveBeenCalledWith("failed to build local preview", expect.anything());
  });

  it("a capture file that cannot be read for the batch: everything queued, the fixed text", async () => {
    useTrackerStore.getState().set({ policy: { screenshot_interval_minutes: 10, capture_all_monitors: true } });
    bridge({
      read_capture_file: (args) => {
        if (args?.path === SCREENS[1].path) throw "io error: No such file or directory (os error 2)";
        return Array.from(SCREENS[0].png);
      },
    });
    await captureCycle({ queryClient, isOnline: () => true });
    expect(useTrackerStore.getState().errorText).toBe(CYCLE_FAILED_TEXT);
    expect(queue.snapshot().segments).toHaveLength(1);
    expect(queue.snapshot().screenshots).toHaveLength(2);
  });

  it("a preview that could not be read: the batch reads the file again", async () => {
    let reads = 0;
    bridge({
      read_capture_file: () => {
        if (++reads === 1) throw "capture not supported: capture file is corrupted";
        return Array.from(SCREENS[0].png);
      },
    });
    await captureCycle({ queryClient, isOnline: () => true });
    expect(useTrackerStore.getState().errorText).toBeNull();
    expect(reads).toBe(2);
    const batch = (await apiRequests()).find((r) => r.path.endsWith("/screenshots/batch"))!;
    const file = (batch.body as { parts: { name: string; sha256: string }[] }).parts.find((p) => p.name === "files[]");
    expect(file?.sha256).toBe(sha256Hex(SCREENS[0].png));
  });
});

describe("preview", () => {
  it("each cycle releases the preview URL it replaces", async () => {
    const revoke = vi.spyOn(URL, "revokeObjectURL");
    await captureCycle({ queryClient, isOnline: () => false });
    const first = useTrackerStore.getState().previewUrl;
    await captureCycle({ queryClient, isOnline: () => false });
    const second = useTrackerStore.getState().previewUrl;
    expect(second).not.toBe(first);
    expect(revoke.mock.calls).toEqual([[first]]);
    const blob = await (await fetch(second as string)).arrayBuffer();
    expect(sha256Hex(new Uint8Array(blob))).toBe(sha256Hex(SCREENS[0].png));
  });
});

describe("a request that hangs", () => {
  beforeEach(() => {
    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout"] });
  });
  afterEach(() => {
    vi.useRealTimers();
  });

  const stalls = [
    { name: "the segment batch", path: "/api/tracker/v2/segments/batch", limit: REQUEST_TIME_LIMIT_MS },
    { name: "the screenshot batch", path: "/api/tracker/v2/screenshots/batch", limit: UPLOAD_TIME_LIMIT_MS },
  ];
  it.each(stalls)("$name never answers: the cycle ends queued at the time limit and the next turn still captures", async ({ path, limit }) => {
    await fake.control("POST", "faults", { hang: true, paths: [path], count: 1 });
    const stop = scheduleCaptures({
      runCycle: () => captureCycle({ queryClient, isOnline: () => true }),
      isCycleRunning: () => useTrackerStore.getState().captureRunning,
      policy: () => useTrackerStore.getState().policy,
    });
    try {
      await vi.waitFor(async () => expect((await apiRequests()).map((r) => r.path)).toContain(path));
      expect(useTrackerStore.getState().captureRunning).toBe(true);
      await vi.advanceTimersByTimeAsync(limit);
      await vi.waitFor(() => expect(useTrackerStore.getState().captureRunning).toBe(false));
      const s = useTrackerStore.getState();
      expect(s.errorText).toBe(TIMED_OUT_MESSAGE);
      // The stalled cycle's records wait in the queue, its segment too.
      expect(queue.snapshot().segments).toHaveLength(1);
      expect(queue.snapshot().screenshots.map((r) => r.file_path)).toEqual([SCREENS[0].path]);
      expect(commands("delete_capture")).toEqual([]);

      // The first timer was armed at the start, one interval ahead: that turn captures and sends.
      await vi.advanceTimersByTimeAsync(10 * 60_000 - limit);
      await vi.waitFor(() => expect(commands("capture_screenshot")).toHaveLength(2));
      await vi.waitFor(() => expect(commands("delete_capture")).toHaveLength(1));
      const answered = (await apiRequests()).filter((r) => r.status === 200).map((r) => r.path);
      expect(answered.slice(-2)).toEqual(["/api/tracker/v2/segments/batch", "/api/tracker/v2/screenshots/batch"]);
      expect(useTrackerStore.getState().errorText).toBeNull();
    } finally {
      stop();
    }
  });
});
