import { describe, expect, it } from "vitest";
import { AnswerError, RenewalUnavailableError, SESSION_ENDED_MESSAGE } from "../../../lib/api/client";
import type { Contract } from "../../../lib/api/records";
import { stopKey, type RunningRecord, type StopRecord } from "../../../lib/work-records";
import {
  initialWorkSession,
  stepWorkSession,
  stopOutcome,
  TRY_LEASE_MS,
  viewOf,
  type StopOutcome,
  type WorkSessionEffect,
  type WorkSessionEvent,
  type WorkSessionState,
} from "./work-session";

const T0 = Date.parse("2025-03-04T10:00:00.000Z");
const at = (s: number) => T0 + s * 1000;
const iso = (ms: number) => new Date(ms).toISOString();
const ME = "window-a";
const CONTRACT = { id: 101, project_title: "مشروع", client_name: "عميل", status: "active", hourly_rate: 20, weekly_limit: 10, allow_manual_time: true } as Contract;
const START = { contract: CONTRACT, deviceId: "device-1", memo: "" };
// Today's waits between tries of a stop, without their jitter.
const WAITS_S = [5, 10, 20, 40, 60, 60];
const deps = { retryDelayMs: (failures: number) => WAITS_S[Math.min(failures, WAITS_S.length - 1)] * 1000 };

function run(events: WorkSessionEvent[], from: WorkSessionState = initialWorkSession(ME)) {
  let state = from;
  const effects: WorkSessionEffect[] = [];
  for (const event of events) {
    const next = stepWorkSession(state, event, deps);
    state = next.state;
    effects.push(...next.effects);
  }
  return { state, effects, sent: effects.flatMap((e) => (e.kind === "send-stop" ? [e.stop.sessionId] : [])) };
}

const running = (patch: Partial<RunningRecord> = {}): RunningRecord => ({
  sessionId: "ws_1", contractId: 101, contract: CONTRACT, userId: 1, memo: "", startedAt: at(-600), beatAt: at(-10), leftAt: null, owner: ME, ...patch,
});
const stop = (patch: Partial<StopRecord> = {}): StopRecord => ({ sessionId: "ws_9", stoppedAt: iso(at(-3600)), userId: 1, tryUntil: null, ...patch });

const open = (patch: Partial<Extract<WorkSessionEvent, { kind: "open" }>> = {}): WorkSessionEvent => ({
  kind: "open", now: T0, userId: 1, online: true, crashRestore: false, ownerMade: false, running: [], stops: new Map(), ...patch,
});
const stopsOf = (stops: StopRecord[]) => new Map(stops.map((s) => [stopKey(s.sessionId), s]));
const kept = (s: WorkSessionState) => [...s.stops.values()].map((e) => [e.record.sessionId, e.record.stoppedAt]);
// The answer to the try of `key` on its way in `state`.
const settle = (state: WorkSessionState, key: string, outcome: StopOutcome): Extract<WorkSessionEvent, { kind: "stop-settled" }> => ({
  kind: "stop-settled", now: T0, key, tryId: state.stops.get(key)?.trying ?? -1, outcome, errorText: "refused text",
});

// A running session as this page started it.
const startedHere = (online = true) => [
  open({ online }),
  { kind: "press", now: at(-600), start: START } as const,
  { kind: "started", now: at(-600), startId: 1, sessionId: "ws_1", userId: 1 } as const,
];

describe("a tracker window that opens takes over what it finds", () => {
  const cases: {
    name: string;
    found: RunningRecord;
    crash?: boolean;
    ownerMade?: boolean;
    userId?: unknown;
    stops?: StopRecord[];
    adopted?: boolean;
    stoppedAt?: string | null;
  }[] = [
    { name: "after a crash, its own record goes on", found: running(), crash: true, adopted: true },
    { name: "after a crash, its own record left by its page is stopped when left", found: running({ leftAt: at(-5) }), crash: true, stoppedAt: iso(at(-5)) },
    { name: "its own record without a crash (a reload) is stopped at its last beat", found: running(), stoppedAt: iso(at(-10)) },
    { name: "another window's record refreshed 20 s ago is left alone", found: running({ owner: "window-b", beatAt: at(-20) }), stoppedAt: null },
    { name: "another window's record not refreshed for 61 s is stopped at its last beat", found: running({ owner: "window-b", beatAt: at(-61) }), stoppedAt: iso(at(-61)) },
    { name: "another window's left record is stopped when left, fresh or not", found: running({ owner: "window-b", beatAt: at(-2), leftAt: at(-2) }), stoppedAt: iso(at(-2)) },
    { name: "a record ahead of the clock (set back) is stopped now, not in the future", found: running({ owner: "window-b", beatAt: at(90) }), stoppedAt: iso(T0) },
    { name: "after a crash that lost the window's id, the fresh record of the user goes on", found: running({ owner: "window-old", beatAt: at(-3) }), crash: true, ownerMade: true, adopted: true },
    { name: "after a crash that lost the window's id, a stale record is stopped", found: running({ owner: "window-old", beatAt: at(-70) }), crash: true, ownerMade: true, stoppedAt: iso(at(-70)) },
    { name: "after a crash, its own record of another user is stopped", found: running(), crash: true, userId: 2, stoppedAt: iso(at(-10)) },
    {
      name: "after a crash, a record whose stop is kept already keeps the press's time",
      found: running(),
      crash: true,
      stops: [stop({ sessionId: "ws_1", stoppedAt: iso(at(-30)) })],
      stoppedAt: iso(at(-30)),
    },
  ];
  it.each(cases)("$name", ({ found, crash = false, ownerMade = false, userId = 1, stops = [], adopted = false, stoppedAt }) => {
    const { state, effects } = run([open({ crashRestore: crash, ownerMade, userId, running: [found], stops: stopsOf(stops) })]);
    const dropped = effects.flatMap((e) => (e.kind === "drop-running" ? [e.owner] : []));
    if (adopted) {
      expect(state.phase).toMatchObject({ kind: "running", record: { sessionId: "ws_1", contractId: 101, owner: ME, beatAt: T0, leftAt: null } });
      expect(kept(state)).toEqual([]);
      expect(effects).toContainEqual(expect.objectContaining({ kind: "began", adopted: true }));
      expect(dropped).toEqual(found.owner === ME ? [] : [found.owner]);
      return;
    }
    expect(state.phase.kind).toBe("none");
    expect(kept(state)).toEqual(stoppedAt === null ? [] : [["ws_1", stoppedAt]]);
    expect(dropped).toEqual(stoppedAt === null ? [] : [found.owner]);
  });

  it("one record per window: after a crash only its own goes on, the left one of another window is stopped", () => {
    const { state } = run([open({ crashRestore: true, running: [running({ owner: "window-b", sessionId: "ws_2", leftAt: at(-30) }), running()] })]);
    expect(state.phase).toMatchObject({ kind: "running", record: { sessionId: "ws_1" } });
    expect(kept(state)).toEqual([["ws_2", iso(at(-30))]]);
  });
});

describe("kept stops and their delivery", () => {
  it("a stop is sent only to its own user's sign-in; a try of a page gone holds it until its lease ends", () => {
    const leased = stop({ sessionId: "ws_8", tryUntil: at(20) });
    const { state, effects, sent } = run([open({ stops: stopsOf([stop(), stop({ sessionId: "ws_7", userId: 2 }), leased]) })]);
    expect(sent).toEqual(["ws_9"]);
    expect(effects).toContainEqual({ kind: "arm", key: stopKey("ws_8"), delayMs: 20_000 });
    expect(state.stops.get(stopKey("ws_9"))?.record.tryUntil).toBe(T0 + TRY_LEASE_MS);
    // Due before the lease ends: still held. After it: tried.
    expect(run([{ kind: "due", now: at(19), key: stopKey("ws_8") }], state).sent).toEqual([]);
    expect(run([{ kind: "due", now: at(20), key: stopKey("ws_8") }], state).sent).toEqual(["ws_8"]);
  });

  it("offline it waits; the network's return sends it once, a second report sends nothing more", () => {
    const { state, sent } = run([open({ online: false, stops: stopsOf([stop()]) }), { kind: "due", now: at(60), key: stopKey("ws_9") }]);
    expect(sent).toEqual([]);
    const back = run([{ kind: "online", now: at(61), online: true }, { kind: "online", now: at(62), online: true }], state);
    expect(back.sent).toEqual(["ws_9"]);
  });

  it("a try that met no verdict goes again after 5 s, 10 s, 20 s, 40 s, then every minute", () => {
    let { state } = run([open({ stops: stopsOf([stop()]) })]);
    const key = stopKey("ws_9");
    const waits: number[] = [];
    for (let i = 0; i < 6; i++) {
      const failed = run([settle(state, key, "again")], state);
      const arm = failed.effects.find((e) => e.kind === "arm");
      waits.push(arm?.kind === "arm" ? arm.delayMs / 1000 : -1);
      ({ state } = run([{ kind: "due", now: T0, key }], failed.state));
      expect(state.stops.get(key)?.trying).not.toBeNull();
    }
    expect(waits).toEqual(WAITS_S);
  });

  it("only the answer of the try on its way settles the stop", () => {
    const { state } = run([open({ stops: stopsOf([stop()]) })]);
    const key = stopKey("ws_9");
    const first = settle(state, key, "again");
    const retried = run([first, { kind: "due", now: at(10), key }], state).state;
    // A late answer of the first try: the second try is still on its way.
    expect(run([{ ...first, outcome: "delivered" }], retried).state.stops.get(key)?.trying).toBe(retried.stops.get(key)?.trying);
    expect(run([settle(retried, key, "delivered")], retried).state.stops.has(key)).toBe(false);
  });

  // What a failed try's error makes of the stop.
  const failures = [
    { name: "a refusal of the service", error: new Error("الجلسة مغلقة"), outcome: "refused" },
    { name: "a native refusal text", error: "io error: broken", outcome: "refused" },
    { name: "the service's 400 refusal", error: new AnswerError("session already stopped", 400, true), outcome: "refused" },
    { name: "a failed fetch (WebKit's text)", error: new TypeError("Load failed"), outcome: "again" },
    { name: "a failed fetch (Chromium's text)", error: new TypeError("Failed to fetch"), outcome: "again" },
    { name: "a 503 of the service", error: new AnswerError("unavailable", 503, true), outcome: "again" },
    { name: "a 429 of the service", error: new AnswerError("slow down", 429, true), outcome: "again" },
    { name: "a proxy's HTML page", error: new AnswerError("<html>", 502, false), outcome: "again" },
    { name: "a renewal the token endpoint answered 500", error: new RenewalUnavailableError(""), outcome: "again" },
    { name: "a renewal with no answer in time", error: new RenewalUnavailableError("network request failed: operation timed out"), outcome: "again" },
    { name: "the sign-in ended (401 after a refused renewal)", error: new AnswerError(SESSION_ENDED_MESSAGE, 401, true), outcome: "held" },
  ] as const;
  it.each(failures)("a try that failed with $name: $outcome", ({ error, outcome }) => {
    expect(stopOutcome(error)).toBe(outcome);
  });

  const outcomes = [
    { outcome: "delivered", keptAfter: false, error: false, armed: false },
    { outcome: "refused", keptAfter: false, error: true, armed: false },
    { outcome: "again", keptAfter: true, error: false, armed: true },
    // The sign-in is gone: kept for the user's next sign-in, nothing armed.
    { outcome: "held", keptAfter: true, error: false, armed: false },
  ] as const;
  it.each(outcomes)("a try answered $outcome", ({ outcome, keptAfter, error, armed }) => {
    const before = run(startedHere().concat([{ kind: "press", now: at(0), start: null }]));
    const key = stopKey("ws_1");
    const { state, effects } = run([settle(before.state, key, outcome)], before.state);
    expect(state.stops.has(key)).toBe(keptAfter);
    expect(state.stops.get(key)?.record.tryUntil ?? null).toBeNull();
    expect(effects.some((e) => e.kind === "error")).toBe(error);
    expect(effects.some((e) => e.kind === "arm")).toBe(armed);
    // The view of the session that ended here goes once its stop is settled.
    expect(effects.some((e) => e.kind === "ended-view-cleared")).toBe(!keptAfter);
  });
});

describe("the switch and the session's end", () => {
  it("stop at the press: the stop is kept with the press's time and the switch starts the next session meanwhile", () => {
    const { state, effects, sent } = run(
      startedHere().concat([
        { kind: "press", now: at(30), start: null },
        { kind: "press", now: at(31), start: START },
        { kind: "started", now: at(32), startId: 2, sessionId: "ws_2", userId: 1 },
      ]),
    );
    expect(sent).toEqual(["ws_1"]);
    expect(kept(state)).toEqual([["ws_1", iso(at(30))]]);
    expect(state.phase).toMatchObject({ kind: "running", record: { sessionId: "ws_2" } });
    expect(effects.filter((e) => e.kind === "start")).toHaveLength(2);
    // The old stop's confirmation leaves the new session's view alone.
    expect(run([settle(state, stopKey("ws_1"), "delivered")], state).effects).toEqual([]);
    expect(viewOf(state)).toMatchObject({ sessionId: "ws_2", keptStop: { sessionId: "ws_1" } });
  });

  it("a press while the start is on its way does nothing", () => {
    const { state, effects } = run([open(), { kind: "press", now: T0, start: START }, { kind: "press", now: at(1), start: START }]);
    expect(effects.filter((e) => e.kind === "start")).toHaveLength(1);
    expect(state.phase.kind).toBe("starting");
  });

  it("the record of a running session: refreshed by beats, marked when its page is left, unmarked by a beat after", () => {
    const { state } = run(startedHere().concat([{ kind: "beat", now: at(15) }]));
    expect(state.phase).toMatchObject({ record: { beatAt: at(15), leftAt: null } });
    const left = run([{ kind: "leave", now: at(20) }], state).state;
    expect(left.phase).toMatchObject({ record: { beatAt: at(20), leftAt: at(20) } });
    expect(run([{ kind: "beat", now: at(30) }], left).state.phase).toMatchObject({ record: { leftAt: null } });
  });

  it("the record keeps the memo as it stands: edited while starting and while running, and taken over after a crash", () => {
    const edited = run([
      open(),
      { kind: "press", now: T0, start: { ...START, memo: "تصميم" } },
      { kind: "memo", memo: "تصميم الشعار" },
      { kind: "started", now: at(1), startId: 1, sessionId: "ws_1", userId: 1 },
    ]);
    expect(edited.state.phase).toMatchObject({ kind: "running", record: { memo: "تصميم الشعار" } });
    const later = run([{ kind: "memo", memo: "مراجعة" }], edited.state).state;
    expect(later.phase).toMatchObject({ record: { memo: "مراجعة" } });
    // The same text again changes nothing, so nothing is written.
    expect(run([{ kind: "memo", memo: "مراجعة" }], later).state).toBe(later);
    const found = later.phase.kind === "running" ? later.phase.record : running();
    const taken = run([open({ crashRestore: true, running: [found] })], initialWorkSession(ME));
    expect(taken.effects).toContainEqual({ kind: "began", adopted: true, record: expect.objectContaining({ memo: "مراجعة" }) });
  });

  it("sign-out sends every stop of the user now, offline too; after it nothing is tried", () => {
    const offline = startedHere(false);
    offline[0] = open({ online: false, stops: stopsOf([stop()]) });
    const { state, sent } = run(offline.concat([{ kind: "sign-out", now: at(40), tokenWorks: true }]));
    expect(sent.sort()).toEqual(["ws_1", "ws_9"]);
    expect(kept(state)).toContainEqual(["ws_1", iso(at(40))]);
    const later = run([settle(state, stopKey("ws_1"), "again"), { kind: "online", now: at(50), online: true }, { kind: "due", now: at(100), key: stopKey("ws_1") }], state);
    expect(later.sent).toEqual([]);
    expect(later.state.stops.has(stopKey("ws_1"))).toBe(true);
  });

  it("the service ending the sign-in keeps the running session's stop without a try", () => {
    const { state, sent } = run(startedHere().concat([{ kind: "sign-out", now: at(40), tokenWorks: false }]));
    expect(sent).toEqual([]);
    expect(kept(state)).toEqual([["ws_1", iso(at(40))]]);
    expect(state.stops.get(stopKey("ws_1"))?.record.userId).toBe(1);
  });

  it("the screen gone ends a running session: its stop is kept for the next screen", () => {
    const { state, sent } = run(startedHere().concat([{ kind: "unmount", now: at(40) }]));
    expect(sent).toEqual([]);
    expect(kept(state)).toEqual([["ws_1", iso(at(40))]]);
    // The next screen of the same user sends it.
    expect(run([open({ now: at(50), stops: new Map([...state.stops].map(([k, e]) => [k, e.record])) })], state).sent).toEqual(["ws_1"]);
  });

  // What happens while a start is on its way; its answer then opens a session nobody wants.
  const unwanted: { name: string; meanwhile: WorkSessionEvent[]; sentAtAnswer: boolean }[] = [
    { name: "a sign-out", meanwhile: [{ kind: "sign-out", now: at(1), tokenWorks: true }], sentAtAnswer: false },
    { name: "the screen gone", meanwhile: [{ kind: "unmount", now: at(1) }], sentAtAnswer: false },
    { name: "its contract blocked (the screen's own stop)", meanwhile: [{ kind: "blocked", now: at(1) }], sentAtAnswer: true },
  ];
  it.each(unwanted)("a start answered after $name is stopped at once, at the answer's moment", ({ meanwhile, sentAtAnswer }) => {
    const before = run([open(), { kind: "press", now: T0, start: START }, ...meanwhile]);
    const { state, effects, sent } = run([{ kind: "started", now: at(5), startId: 1, sessionId: "ws_1", userId: 1 }], before.state);
    expect(state.phase.kind).toBe("none");
    expect(effects.some((e) => e.kind === "began")).toBe(false);
    expect([...state.stops.values()].map((e) => e.record)).toEqual([
      { sessionId: "ws_1", stoppedAt: iso(at(5)), userId: 1, tryUntil: sentAtAnswer ? at(5) + TRY_LEASE_MS : null },
    ]);
    expect(sent).toEqual(sentAtAnswer ? ["ws_1"] : []);
    // A failed start nobody wants shows nothing.
    expect(run([{ kind: "start-failed", startId: 1, errorText: "x" }], before.state).effects).toEqual([]);
  });

  it("the line shows the latest stop of the signed-in user only", () => {
    const { state } = run([open({ online: false, stops: stopsOf([stop(), stop({ sessionId: "ws_5", stoppedAt: iso(at(-60)) }), stop({ sessionId: "ws_6", userId: 2, stoppedAt: iso(at(-1)) })]) })]);
    expect(viewOf(state)).toMatchObject({ keptStop: { sessionId: "ws_5" }, online: false, sessionId: null });
  });
});
