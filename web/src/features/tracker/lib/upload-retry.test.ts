// Re-upload passes against an in-memory queue behind the bridge stub and the fake service.
import { QueryClient, QueryObserver } from "@tanstack/react-query";
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
import { fetchWorkDiary, startWorkSession } from "../../../lib/api/endpoints";
import { queryKeys } from "../../../lib/api/query-keys";
import type { EnqueueScreenshotInput, EnqueueSegmentInput } from "../../../lib/bridge/tracking";
import { REQUEST_TIME_LIMIT_MS } from "../../../lib/api/client";
import { useSessionStore } from "../../../lib/session-store";
import { installBridge, type CommandHandler } from "../../../test/bridge-stub";
import { closedPortOrigin, FakeApi, type LoggedRequest } from "../../../test/fake-api";
import { makePng, sha256Hex } from "../../../test/png";
import { QueueStub } from "../../../test/queue-stub";
import { useTrackerStore } from "../state/tracker-store";
import { createPassRunner, DEAD_SCREENSHOT_TEXT, MISSING_FILE_TEXT, uploadRetryPass } from "./upload-retry";

const PNG = makePng(6, 3, 90);
const FILE = "/data/captures/capture-x-0.bin";
const T0 = 1_760_000_000_000;

let fake: FakeApi;
let queue: QueueStub;
let invoke: ReturnType<typeof installBridge>;
let queryClient: QueryClient;
let sessionId: string;
let now = T0;
let n = 0;

const uuid = () => `${(++n).toString(16).padStart(8, "0")}-1111-4111-8111-111111111111`;

function bridge(over: Record<string, CommandHandler> = {}) {
  invoke = installBridge({
    read_capture_file: (args) => {
      if (args?.path !== FILE) throw "io error: No such file or directory (os error 2)";
      return Array.from(PNG);
    },
    auth_refresh_session: () => null,
    ...queue.handlers(),
    ...over,
  });
}

function seedSegment(over: Partial<EnqueueSegmentInput> = {}, attempts = 0, lastAttemptAt: number | null = null) {
  const input: EnqueueSegmentInput = {
    local_uuid: uuid(), session_id: sessionId, contract_id: 101, started_at: "2025-03-04T10:10:00.000Z",
    ended_at: "2025-03-04T10:20:00.000Z", duration_seconds: 600, memo: null, keyboard_count: 4, mouse_count: 9,
    active_percent: 18, idle_seconds: 500, is_manual: false, is_low_activity: true, attempts: 0, last_attempt_at: null, ...over,
  };
  queue.handlers().queue_enqueue_segment({ payload: input });
  Object.assign(queue.segments.get(input.local_uuid)!, { attempts, last_attempt_at: lastAttemptAt });
  return input.local_uuid;
}

function seedShot(over: Partial<EnqueueScreenshotInput> = {}, attempts = 0, lastAttemptAt: number | null = null) {
  const input: EnqueueScreenshotInput = {
    local_uuid: uuid(), contract_id: 101, segment_local_uuid: "00000000-1111-4111-8111-111111111111",
    captured_at: "2025-03-04T10:20:00.000Z", monitor_index: 0, width: 6, height: 3, sha256: sha256Hex(PNG),
    file_path: FILE, attempts: 0, last_attempt_at: null, ...over,
  };
  queue.handlers().queue_enqueue_screenshot({ payload: input });
  Object.assign(queue.screenshots.get(input.local_uuid)!, { attempts, last_attempt_at: lastAttemptAt });
  return input.local_uuid;
}

const rowsOf = () => {
  const s = queue.snapshot();
  return [...s.segments, ...s.screenshots].map((r) => [r.local_uuid, r.status, r.attempts]);
};
const pass = () => uploadRetryPass({ queryClient, now: () => now, random: () => 0 });
const apiRequests = async (): Promise<LoggedRequest[]> =>
  (await fake.requests()).filter((r) => !r.path.endsWith("/sessions/start"));

async function signIn() {
  useSessionStore.setState({
    ready: true,
    session: { accessToken: await fake.signIn(), expiresAt: null, tokenType: "Bearer", clientId: "c", scope: "s", user: null },
  });
}

function serviceDown(origin: string) {
  const realFetch = globalThis.fetch;
  vi.stubGlobal("fetch", (input: string, init?: RequestInit) => realFetch(input.replace(/^https?:\/\/[^/]+/, origin), init));
}

beforeAll(async () => {
  fake = await FakeApi.start();
});
afterAll(() => fake.close());

beforeEach(async () => {
  await fake.control("POST", "reset");
  fake.routeFetch();
  await signIn();
  sessionId = String((await startWorkSession(101, "device-1")).session_id);
  await fake.control("DELETE", "requests");
  now = T0;
  queue = new QueueStub(() => now);
  queryClient = new QueryClient();
  useTrackerStore.getState().reset();
  bridge();
  vi.spyOn(console, "error").mockImplementation(() => {});
});
afterEach(() => {
  vi.restoreAllMocks();
  vi.unstubAllGlobals();
});

describe("uploadRetryPass", () => {
  it("sends every due row once, segments first, rebuilt from the rows, and marks them uploaded", async () => {
    const shot = seedShot();
    const seg = seedSegment({ memo: "تقرير" });
    const notDue = seedSegment({}, 2, T0 - 19_999); // due after 20 s
    seedSegment({ local_uuid: "dead" }, 5);
    queue.segments.get("dead")!.status = "dead";
    // Both week values that a week's days can fall under.
    const diaryKeys = [["work-diary", 101, "2025-W01"], ["work-diary", 101, "2025-W02"]];
    for (const key of diaryKeys) queryClient.setQueryData(key, { days: [] });

    await pass();

    const sent = await apiRequests();
    expect(sent.map((r) => [r.path, r.status])).toEqual([
      ["/api/tracker/v2/segments/batch", 200],
      ["/api/tracker/v2/screenshots/batch", 200],
    ]);
    const body = (sent[0].body as { value: Record<string, unknown> }).value;
    expect(Object.keys(body)).toEqual(["session_id", "contract_id", "segments"]);
    expect(body).toEqual({
      session_id: sessionId,
      contract_id: 101,
      segments: [
        {
          local_uuid: seg, started_at: "2025-03-04T10:10:00.000Z", ended_at: "2025-03-04T10:20:00.000Z", duration_seconds: 600,
          memo: "تقرير", activity: { keyboard_count: 4, mouse_count: 9, active_percent: 18, idle_seconds: 500 },
          is_manual: false, is_low_activity: true,
        },
      ],
    });
    expect(Object.keys((body.segments as object[])[0])).toEqual([
      "local_uuid", "started_at", "ended_at", "duration_seconds", "memo", "activity", "is_manual", "is_low_activity",
    ]);
    const parts = (sent[1].body as { parts: { name: string; filename: string | null; contentType: string | null; sha256: string; value?: string }[] }).parts;
    expect(parts.map((p) => [p.name, p.filename === null ? p.value : `${p.filename} ${p.contentType} ${p.sha256}`])).toEqual([
      ["metadata[0][local_uuid]", shot],
      ["metadata[0][contract_id]", "101"],
      ["metadata[0][segment_local_uuid]", "00000000-1111-4111-8111-111111111111"],
      ["metadata[0][captured_at]", "2025-03-04T10:20:00.000Z"],
      ["metadata[0][monitor_index]", "0"],
      ["metadata[0][width]", "6"],
      ["metadata[0][height]", "3"],
      ["metadata[0][sha256]", sha256Hex(PNG)],
      ["files[]", `screenshot-${shot}.png image/png ${sha256Hex(PNG)}`],
    ]);

    expect(invoke.mock.calls.filter(([c]) => c === "queue_mark_uploaded").map(([, a]) => a)).toEqual([
      { kind: "segment", localUuid: seg },
      { kind: "screenshot", localUuid: shot },
    ]);
    expect(rowsOf()).toEqual([[notDue, "pending", 2], ["dead", "dead", 5]]);
    // The pass leaves the snapshot of its end for the pending-count tile.
    expect(useTrackerStore.getState().queueSnapshot).toEqual(queue.snapshot());
    expect(diaryKeys.map((key) => queryClient.getQueryState(key)?.isInvalidated)).toEqual([true, true]);
    expect(invoke.mock.calls.filter(([c]) => c === "queue_mark_attempt")).toEqual([]);
  });

  describe("failures that never reached the service change nothing", () => {
    const transports = [
      { name: "connection refused", down: async () => serviceDown(await closedPortOrigin()) },
      { name: "WebKit's Load failed", down: async () => vi.stubGlobal("fetch", async () => { throw new TypeError("Load failed"); }) },
      { name: "an engine text naming nothing", down: async () => vi.stubGlobal("fetch", async () => { throw new TypeError("The operation couldn't be completed."); }) },
    ];
    it.each(transports)("$name: several passes, rows still pending with their attempts", async ({ down }) => {
      const seg = seedSegment();
      const shot = seedShot();
      const worn = seedShot({}, 4, T0 - 600_000); // one counted failure from dead
      await down();
      for (let i = 0; i < 6; i++) {
        await pass();
        now += 600_000;
      }
      expect(rowsOf()).toEqual([[seg, "pending", 0], [shot, "pending", 0], [worn, "pending", 4]]);
      expect(invoke.mock.calls.filter(([c]) => c === "queue_mark_attempt")).toEqual([]);
      expect(useTrackerStore.getState().errorText).toBeNull();
    });
  });

  describe("only the service's refusal of a record counts", () => {
    const HTML = "<html><body>Bad gateway</body></html>";
    const answers = [
      { name: "503 for every pass", fault: { status: 503 }, counted: false },
      { name: "502 proxy page", fault: { status: 502, body: HTML, contentType: "text/html" }, counted: false },
      { name: "504", fault: { status: 504 }, counted: false },
      { name: "429 too many requests", fault: { status: 429, body: { message: "slow down" } }, counted: false },
      { name: "408", fault: { status: 408 }, counted: false },
      { name: "captive portal 200 page", fault: { status: 200, body: "<html>Wi-Fi sign-in</html>", contentType: "text/html" }, counted: false },
      { name: "403 proxy page", fault: { status: 403, body: HTML, contentType: "text/html" }, counted: false },
      { name: "400 refusal", fault: { status: 400 }, counted: true },
      { name: "422 refusal with errors", fault: { status: 422, body: { message: "invalid", errors: { segments: ["bad"] } } }, counted: true },
    ];
    it.each(answers)("$name: counted $counted", async ({ fault, counted }) => {
      await fake.control("POST", "faults", { paths: ["/api/tracker/v2/"], ...fault });
      const seg = seedSegment();
      const shot = seedShot();
      const worn = seedShot({}, 4, T0 - 600_000); // one counted failure from dead
      // An hour of passes, every row due each time.
      for (let i = 0; i < 6; i++) {
        await pass();
        now += 600_000;
      }
      const sent = await apiRequests();
      if (counted) {
        expect(rowsOf()).toEqual([[seg, "dead", 5], [shot, "dead", 5], [worn, "dead", 5]]);
      } else {
        expect(rowsOf()).toEqual([[seg, "pending", 0], [shot, "pending", 0], [worn, "pending", 4]]);
        expect(invoke.mock.calls.filter(([c]) => c === "queue_mark_attempt")).toEqual([]);
        expect(sent).toHaveLength(18); // tried again at every pass
        // The service is back: everything goes.
        await fake.control("DELETE", "faults");
        await pass();
        expect(rowsOf()).toEqual([]);
        expect((await fake.control<{ screenshots: unknown[] }>("GET", "state")).screenshots).toHaveLength(2);
      }
    });
  });

  it("a screenshot the batch answer does not name keeps its row and its file; nothing counted", async () => {
    await fake.control("POST", "state", { screenshotMapSkip: [0] });
    const shot = seedShot();
    await pass();
    expect(rowsOf()).toEqual([[shot, "pending", 0]]);
    expect(invoke.mock.calls.filter(([c]) => c === "queue_mark_uploaded" || c === "queue_mark_attempt")).toEqual([]);
    await fake.control("POST", "state", { screenshotMapSkip: [] });
    await pass();
    expect(rowsOf()).toEqual([]);
    expect(invoke.mock.calls.filter(([c]) => c === "queue_mark_uploaded").map(([, a]) => a)).toEqual([{ kind: "screenshot", localUuid: shot }]);
  });

  it("a request that never answers ends at its time limit, counts nothing, and the pass goes on", async () => {
    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout"] });
    try {
      await fake.control("POST", "faults", { hang: true, paths: ["/api/tracker/v2/segments/batch"], count: 1 });
      const seg = seedSegment();
      const shot = seedShot();
      const running = pass();
      await vi.waitFor(async () => expect((await apiRequests()).map((r) => r.path)).toEqual(["/api/tracker/v2/segments/batch"]));
      await vi.advanceTimersByTimeAsync(REQUEST_TIME_LIMIT_MS);
      await running;
      expect(rowsOf()).toEqual([[seg, "pending", 0]]);
      expect(invoke.mock.calls.filter(([c]) => c === "queue_mark_uploaded").map(([, a]) => a)).toEqual([{ kind: "screenshot", localUuid: shot }]);
    } finally {
      vi.useRealTimers();
    }
  });

  it("a refusal by the service counts once per pass; the fifth makes the row dead", async () => {
    await fake.control("POST", "faults", { paths: ["/api/tracker/v2/"], status: 400 });
    const seg = seedSegment();
    const shot = seedShot();
    const history: unknown[] = [];
    for (let i = 0; i < 7; i++) {
      await pass();
      history.push(rowsOf().map(([, status, attempts]) => `${status}/${attempts}`).join(" "));
      now += 300_000; // every row is due again
    }
    expect(history).toEqual([
      "pending/1 pending/1", "pending/2 pending/2", "pending/3 pending/3", "pending/4 pending/4",
      "dead/5 dead/5", "dead/5 dead/5", "dead/5 dead/5",
    ]);
    expect(rowsOf().map(([id]) => id)).toEqual([seg, shot]);
    expect(useTrackerStore.getState().errorText).toBe(DEAD_SCREENSHOT_TEXT);
    // Dead rows were not sent again.
    expect((await apiRequests()).length).toBe(10);
  });

  it("a row with four failures that is refused becomes dead; the back-off keeps rows that are not due", async () => {
    await fake.control("POST", "faults", { paths: ["/api/tracker/v2/segments/batch"], status: 422, body: { message: "invalid" } });
    const worn = seedSegment({}, 4, T0 - 80_000); // due at 80 s with no jitter
    const fresh = seedSegment({}, 1, T0 - 9_000); // not due before 10 s
    await pass();
    expect(rowsOf()).toEqual([[worn, "dead", 5], [fresh, "pending", 1]]);
    expect(invoke.mock.calls.filter(([c]) => c === "queue_mark_attempt").map(([, a]) => a)).toEqual([
      { kind: "segment", localUuid: worn, dead: true },
    ]);
  });

  it("a missing capture file fails five due passes and then goes dead with the message", async () => {
    const shot = seedShot({ file_path: "/data/captures/gone-0.bin" });
    const seen: string[] = [];
    for (let i = 0; i < 5; i++) {
      expect(useTrackerStore.getState().errorText).toBeNull();
      await pass();
      seen.push(`${rowsOf()[0][1]}/${rowsOf()[0][2]}`);
      now += 1_000; // not due yet: nothing changes
      await pass();
      now += 300_000;
    }
    expect(seen).toEqual(["pending/1", "pending/2", "pending/3", "pending/4", "dead/5"]);
    expect(rowsOf()).toEqual([[shot, "dead", 5]]);
    expect(useTrackerStore.getState().errorText).toBe(DEAD_SCREENSHOT_TEXT);
    expect(await apiRequests()).toEqual([]);
  });

  it("a screenshot row without a file path is dead at once", async () => {
    const shot = seedShot({ file_path: "" });
    await pass();
    expect(rowsOf()).toEqual([[shot, "dead", 1]]);
    expect(useTrackerStore.getState().errorText).toBe(MISSING_FILE_TEXT);
    expect(await apiRequests()).toEqual([]);
  });

  it("the sign-in session ending during a pass counts nothing and ends the pass: the rows wait for the next sign-in", async () => {
    await fake.control("POST", "expire-tokens", {});
    const rows = [seedSegment(), seedSegment(), seedShot(), seedShot()];
    await pass();
    expect(rowsOf()).toEqual(rows.map((id) => [id, "pending", 0]));
    expect(useSessionStore.getState().session).toBeNull();
    expect(invoke.mock.calls.filter(([c]) => c === "auth_refresh_session")).toHaveLength(1);
    // Nothing more went out without a sign-in.
    expect((await apiRequests()).map((r) => r.status)).toEqual([401]);
    expect(invoke.mock.calls.filter(([c]) => c === "read_capture_file")).toEqual([]);

    await signIn();
    await pass();
    expect(rowsOf()).toEqual([]);
  });

  it("a renewal the token endpoint did not answer counts nothing, keeps the sign-in and ends the pass; the next pass renews", async () => {
    await fake.control("POST", "expire-tokens", {});
    let renewals = 0;
    bridge({
      // What the native renewal answers when the token endpoint answers 500 with an empty body.
      auth_refresh_session: async () => {
        if (++renewals === 1) throw "";
        return { access_token: await fake.signIn(), expires_at: null, token_type: "Bearer", client_id: "c", scope: "s", user: null };
      },
    });
    const expired = useSessionStore.getState().session;
    const rows = [seedSegment(), seedSegment(), seedShot(), seedShot()];
    await pass();
    expect(rowsOf()).toEqual(rows.map((id) => [id, "pending", 0]));
    expect(useSessionStore.getState().session).toBe(expired);
    expect((await apiRequests()).map((r) => r.status)).toEqual([401]);

    await pass();
    expect(rowsOf()).toEqual([]);
    expect(renewals).toBe(2);
    expect(useSessionStore.getState().session?.accessToken).not.toBe(expired?.accessToken);
  });

  it("a refused upload report counts as a failure of the row", async () => {
    const seg = seedSegment();
    queue.refuse.set("queue_mark_uploaded", "db error: database is locked");
    await pass();
    expect(rowsOf()).toEqual([[seg, "pending", 1]]);
  });

  it("a refused failure report ends the pass there", async () => {
    await fake.control("POST", "faults", { paths: ["/api/tracker/v2/"], status: 422 });
    seedSegment();
    seedShot();
    queue.refuse.set("queue_mark_attempt", "db error: poisoned lock: another task failed inside");
    await pass();
    expect((await apiRequests()).map((r) => r.path)).toEqual(["/api/tracker/v2/segments/batch"]);
  });

  it("a queue that cannot be read ends the pass before anything is sent", async () => {
    seedSegment();
    queue.refuse.set("queue_snapshot", "db error: unable to open database file");
    await pass();
    expect(await apiRequests()).toEqual([]);
    expect(console.error).toHaveBeenCalledWith("failed loading queue", "db error: unable to open database file");
  });
});

describe("the hours log after a pass", () => {
  // A screen showing one week of a contract's hours log, read from the service.
  function showDiary(contractId: number) {
    const observer = new QueryObserver(queryClient, {
      queryKey: queryKeys.workDiary(contractId, "2025-W10"),
      queryFn: () => fetchWorkDiary(contractId, "2025-W10"),
    });
    return observer.subscribe(() => {});
  }
  const diaryReads = async (contractId: number) =>
    (await fake.requests("/api/tracker/v2/work-diary")).filter((r) => (r as { query?: Record<string, string> }).query?.contract_id === String(contractId)).length;
  const settled = () => vi.waitFor(() => expect(queryClient.isFetching()).toBe(0));

  const cases: { name: string; rows: () => string[]; fault?: object; marked: number[] }[] = [
    { name: "a backlog of 40 segments", rows: () => Array.from({ length: 40 }, () => seedSegment()), marked: [101] },
    { name: "20 segments and 20 screenshots", rows: () => Array.from({ length: 20 }, () => [seedSegment(), seedShot()]).flat(), marked: [101] },
    {
      name: "rows of two contracts, each log once",
      rows: () => Array.from({ length: 10 }, () => [seedSegment(), seedShot(), seedShot({ contract_id: 102 })]).flat(),
      marked: [101, 102],
    },
    { name: "a pass the service refused whole", fault: { status: 503 }, rows: () => Array.from({ length: 40 }, () => seedSegment()), marked: [] },
    { name: "nothing due", rows: () => Array.from({ length: 5 }, () => seedSegment({}, 3, T0 - 1_000)), marked: [] },
  ];
  it.each(cases)("$name: marked stale once per contract it changed, at the end", async ({ rows, fault, marked }) => {
    const screens = [showDiary(101), showDiary(102)];
    await settled();
    await fake.control("DELETE", "requests");
    if (fault) await fake.control("POST", "faults", { paths: ["/api/tracker/v2/segments/", "/api/tracker/v2/screenshots/"], ...fault });
    const seeded = rows();
    const invalidate = vi.spyOn(queryClient, "invalidateQueries");

    await pass();
    await settled();

    expect(rowsOf()).toHaveLength(fault || marked.length === 0 ? seeded.length : 0);
    expect(invalidate.mock.calls.map(([filter]) => filter?.queryKey)).toEqual(marked.map((id) => queryKeys.workDiaryOf(id)));
    expect([await diaryReads(101), await diaryReads(102)]).toEqual([101, 102].map((id) => (marked.includes(id) ? 1 : 0)));
    screens.forEach((unsubscribe) => unsubscribe());
  });
});

describe("createPassRunner", () => {
  it("never runs two passes at once; triggers during a pass make exactly one more after it", async () => {
    let active = 0;
    let most = 0;
    const releases: (() => void)[] = [];
    const runPass = vi.fn(async () => {
      most = Math.max(most, ++active);
      await new Promise<void>((resolve) => releases.push(resolve));
      active--;
    });
    const trigger = createPassRunner(runPass);
    const first = trigger();
    await Promise.resolve();
    trigger(); // the "online" event during a timed pass
    trigger();
    trigger();
    expect(runPass).toHaveBeenCalledTimes(1);
    releases.shift()!();
    await vi.waitFor(() => expect(runPass).toHaveBeenCalledTimes(2));
    releases.shift()!();
    await first;
    expect(runPass).toHaveBeenCalledTimes(2);
    expect(most).toBe(1);
    // Idle again: the next trigger starts a pass at once.
    const next = trigger();
    await vi.waitFor(() => expect(runPass).toHaveBeenCalledTimes(3));
    releases.shift()!();
    await next;
  });

  it("two real passes triggered together send each due row once and count one failure once", async () => {
    await fake.control("POST", "faults", { paths: ["/api/tracker/v2/segments/batch"], status: 400 });
    const seg = seedSegment();
    const trigger = createPassRunner(pass);
    await Promise.all([trigger(), trigger()]);
    // The second pass ran after the first and found the row not yet due again.
    expect(rowsOf()).toEqual([[seg, "pending", 1]]);
    expect((await apiRequests()).length).toBe(1);
  });
});
