// A work session's life in the tracker window, as one pure machine: none, starting, running,
// and for each session that ended a stop kept until the service has it. The stop takes effect
// at the press: capturing ends there, the switch is free for the next session at once, and the
// stop, with the press's time, waits in shared storage until one tracker page delivers it,
// this one or one of a later window or run. Only the service's verdict or its confirmation
// ends a kept stop.
//
// The hooks feed it what happens (the press, the answers, the network, a sign-out, the window
// leaving) and carry out what it asks for; storage follows its state (work-session-runner).
import { REQUEST_TIME_LIMIT_MS } from "../../../lib/api/client";
import type { Contract, WorkSessionId } from "../../../lib/api/records";
import { runsFresh, sameUser, stopKey, type RunningRecord, type StopRecord } from "../../../lib/work-records";
import { failureRule } from "./retry-rules";

// How long a try of a stop holds it: the request's own time limit, and a margin.
export const TRY_LEASE_MS = REQUEST_TIME_LIMIT_MS + 5_000;

export interface StartRequest {
  contract: Contract;
  deviceId: string;
  memo: string;
}

export type Phase =
  | { kind: "none" }
  // `wanted` turns false when the screen stops wanting it (a sign-out, the screen gone): its
  // answer's session is then stopped at once.
  | { kind: "starting"; startId: number; contract: Contract; memo: string; wanted: boolean }
  | { kind: "running"; record: RunningRecord };

export interface KeptStop {
  record: StopRecord;
  // The try on its way, if any: only its own answer settles it.
  trying: number | null;
  // Tries of this page copy that did not reach the service's verdict: the back-off's count.
  failures: number;
}

export interface WorkSessionState {
  // The tracker window's id (its running record's key).
  owner: string;
  phase: Phase;
  stops: ReadonlyMap<string, KeptStop>;
  // Set while a tracker screen is mounted signed in: only then are stops sent, and only the
  // stops of that user, with that user's sign-in.
  sender: { userId: unknown } | null;
  online: boolean;
  // The stop of the session that ended on this screen: its clock and last capture stay shown
  // until that stop is settled or another session begins.
  endedHere: string | null;
  nextStartId: number;
  nextTryId: number;
}

// How a try of a stop ended: the service confirmed it; the service refused it (its verdict);
// it did not reach a verdict (no answer, a 5xx, a proxy's page) and is tried again; the
// sign-in it needs is gone (401), so it waits for that user's next sign-in.
export type StopOutcome = "delivered" | "refused" | "again" | "held";

// What a failed try's error means for the stop, by the one rule of failures: only the
// service's verdict on it ends it; a failure that met no verdict goes again (a renewal the
// token endpoint did not answer too), and one whose sign-in is gone waits for that user's
// next sign-in.
export function stopOutcome(error: unknown): Exclude<StopOutcome, "delivered"> {
  const rule = failureRule(error);
  if (rule.signInGone) return "held";
  return rule.counts ? "refused" : "again";
}

export type WorkSessionEvent =
  | {
      kind: "open";
      now: number;
      userId: unknown;
      online: boolean;
      // The page came back after its web process died.
      crashRestore: boolean;
      // The window's id was made just now: its web view kept none (see adoptable).
      ownerMade: boolean;
      running: readonly RunningRecord[];
      stops: ReadonlyMap<string, StopRecord>;
    }
  // `start`: what to start when no session runs (the switch of a selected contract).
  | { kind: "press"; now: number; start: StartRequest | null }
  // The contract shown became blocked: its session, running or starting, is stopped.
  | { kind: "blocked"; now: number }
  | { kind: "started"; now: number; startId: number; sessionId: WorkSessionId; userId: unknown }
  | { kind: "start-failed"; startId: number; errorText: string }
  | { kind: "stop-settled"; now: number; key: string; tryId: number; outcome: StopOutcome; errorText?: string }
  | { kind: "online"; now: number; online: boolean }
  | { kind: "due"; now: number; key: string }
  | { kind: "beat"; now: number }
  | { kind: "leave"; now: number }
  // The memo field changed: a session starting or running keeps it as it now stands.
  | { kind: "memo"; memo: string }
  // `tokenWorks`: the user signed out and the sign-in still serves the last requests; false
  // when the service ended it.
  | { kind: "sign-out"; now: number; tokenWorks: boolean }
  | { kind: "unmount"; now: number };

export type WorkSessionEffect =
  | { kind: "start"; startId: number; request: StartRequest; userId: unknown }
  | { kind: "send-stop"; key: string; tryId: number; stop: StopRecord }
  | { kind: "arm"; key: string; delayMs: number }
  | { kind: "began"; record: RunningRecord; adopted: boolean }
  | { kind: "ended-here" }
  | { kind: "ended-view-cleared" }
  | { kind: "error"; text: string }
  // Another page's running record, now a kept stop (or taken over under this window's id).
  | { kind: "drop-running"; owner: string };

export interface MachineDeps {
  // The wait after a try that did not reach a verdict, by the failures before it.
  retryDelayMs: (failures: number) => number;
}

export function initialWorkSession(owner: string): WorkSessionState {
  return { owner, phase: { kind: "none" }, stops: new Map(), sender: null, online: true, endedHere: null, nextStartId: 1, nextTryId: 1 };
}

// One step: the state after the event, and what the runner is to do.
export function stepWorkSession(
  state: WorkSessionState,
  event: WorkSessionEvent,
  deps: MachineDeps,
): { state: WorkSessionState; effects: WorkSessionEffect[] } {
  const step = new Step(state, deps);
  step.apply(event);
  return { state: step.s, effects: step.effects };
}

const iso = (ms: number) => new Date(ms).toISOString();

class Step {
  effects: WorkSessionEffect[] = [];
  constructor(
    public s: WorkSessionState,
    private readonly deps: MachineDeps,
  ) {}

  apply(e: WorkSessionEvent): void {
    switch (e.kind) {
      case "open":
        return this.open(e);
      case "press":
        if (this.s.phase.kind === "running") return this.endHere(e.now);
        if (this.s.phase.kind === "none" && e.start !== null) return this.start(e.start);
        return; // the switch waits for the start's answer
      case "blocked":
        return this.stopWanting(e.now);
      case "started":
        return this.started(e.now, e.startId, e.sessionId, e.userId);
      case "start-failed": {
        const phase = this.s.phase;
        if (phase.kind !== "starting" || phase.startId !== e.startId) return;
        this.s = { ...this.s, phase: { kind: "none" } };
        if (phase.wanted) this.effects.push({ kind: "error", text: e.errorText });
        return;
      }
      case "stop-settled":
        return this.settled(e.key, e.tryId, e.outcome, e.errorText);
      case "online":
        this.s = { ...this.s, online: e.online };
        if (e.online) this.tryAll(e.now, false);
        return;
      case "due":
        return this.tryStop(e.key, e.now, false);
      case "beat":
      case "leave": {
        const phase = this.s.phase;
        if (phase.kind !== "running") return;
        // A beat after a leave means the page is still there (shown again from the cache).
        const record = { ...phase.record, beatAt: e.now, leftAt: e.kind === "leave" ? e.now : null };
        this.s = { ...this.s, phase: { kind: "running", record } };
        return;
      }
      case "memo": {
        const phase = this.s.phase;
        if (phase.kind === "starting" && phase.memo !== e.memo) this.s = { ...this.s, phase: { ...phase, memo: e.memo } };
        if (phase.kind === "running" && phase.record.memo !== e.memo) this.s = { ...this.s, phase: { kind: "running", record: { ...phase.record, memo: e.memo } } };
        return;
      }
      case "sign-out":
        if (!e.tokenWorks) this.s = { ...this.s, sender: null };
        this.stopWanting(e.now);
        // The stops go while this window still holds the sign-in, whatever the web view says
        // of the network: after this, only that user's next sign-in can send them.
        if (e.tokenWorks) this.tryAll(e.now, true);
        this.s = { ...this.s, sender: null };
        return;
      case "unmount":
        this.s = { ...this.s, sender: null };
        this.stopWanting(e.now);
        this.s = { ...this.s, endedHere: null };
        return;
    }
  }

  // A tracker screen opens: it takes the stops kept in storage, and the running sessions it
  // finds that nobody runs any more become stops too.
  private open(e: Extract<WorkSessionEvent, { kind: "open" }>): void {
    const stops = new Map<string, KeptStop>();
    for (const [key, record] of e.stops) {
      // A try this page copy still has on its way stays its own.
      const held = this.s.stops.get(key);
      stops.set(key, held && held.trying !== null ? { ...held, record: { ...record, tryUntil: held.record.tryUntil } } : { record, trying: null, failures: 0 });
    }
    this.s = { ...this.s, stops, sender: { userId: e.userId }, online: e.online };

    const adopted = this.s.phase.kind === "none" && e.crashRestore ? this.adoptable(e) : undefined;
    for (const record of e.running) {
      if (record === adopted) continue;
      // This window's own record is from a page of it that is gone. Another window's record
      // that is left, or that nobody refreshed for a minute, has nobody running it. A fresh
      // one may be run by a window of a second copy of the program, which shares this
      // storage: left alone. That copy's later refreshes may never show here (a copy sees
      // the other's writes as they stood when it first read the storage), so records are
      // judged only here, when a tracker screen opens, never on a timer.
      if (record.owner === this.s.owner || !runsFresh(record, e.now)) this.convert(record, e.now);
    }
    if (adopted) {
      const record = { ...adopted, owner: this.s.owner, beatAt: e.now, leftAt: null };
      if (adopted.owner !== this.s.owner) this.effects.push({ kind: "drop-running", owner: adopted.owner });
      this.s = { ...this.s, phase: { kind: "running", record }, endedHere: null };
      this.effects.push({ kind: "began", record, adopted: true });
    }

    for (const [key, entry] of this.s.stops) {
      const lease = entry.record.tryUntil;
      // A try that a page now gone had on its way: it may still reach the service; the next
      // try waits until it would have ended.
      if (entry.trying === null && lease !== null && lease > e.now) this.effects.push({ kind: "arm", key, delayMs: lease - e.now });
    }
    this.tryAll(e.now, false);
  }

  // After a crash the window goes on with the session its crashed page ran: its own running
  // record, not left. Should the web view have lost the window's id, the freshest such record
  // of the same user stands in for it.
  private adoptable(e: Extract<WorkSessionEvent, { kind: "open" }>): RunningRecord | undefined {
    const candidates = e.running.filter((r) => r.leftAt === null && sameUser(r.userId, e.userId) && !this.s.stops.has(stopKey(r.sessionId)));
    const own = candidates.find((r) => r.owner === this.s.owner);
    if (own || !e.ownerMade) return own;
    const fresh = candidates.filter((r) => runsFresh(r, e.now)).sort((a, b) => b.beatAt - a.beatAt);
    return fresh[0];
  }

  private convert(record: RunningRecord, now: number): void {
    this.effects.push({ kind: "drop-running", owner: record.owner });
    // Never later than the moment it was last known running; never in the future.
    this.keep({ sessionId: record.sessionId, stoppedAt: iso(Math.min(record.leftAt ?? record.beatAt, now)), userId: record.userId, tryUntil: null });
  }

  // A stop already kept for the session stays as it is: its time is the press's.
  private keep(stop: StopRecord): string {
    const key = stopKey(stop.sessionId);
    if (!this.s.stops.has(key)) {
      const stops = new Map(this.s.stops);
      stops.set(key, { record: stop, trying: null, failures: 0 });
      this.s = { ...this.s, stops };
    }
    return key;
  }

  private start(request: StartRequest): void {
    const startId = this.s.nextStartId;
    this.s = { ...this.s, nextStartId: startId + 1, phase: { kind: "starting", startId, contract: request.contract, memo: request.memo, wanted: true } };
    this.effects.push({ kind: "start", startId, request, userId: this.s.sender?.userId ?? null });
  }

  private started(now: number, startId: number, sessionId: WorkSessionId, userId: unknown): void {
    const phase = this.s.phase;
    if (phase.kind === "starting" && phase.startId === startId && phase.wanted) {
      const record: RunningRecord = {
        sessionId,
        contractId: phase.contract.id,
        contract: phase.contract,
        userId,
        memo: phase.memo,
        startedAt: now,
        beatAt: now,
        leftAt: null,
        owner: this.s.owner,
      };
      this.s = { ...this.s, phase: { kind: "running", record }, endedHere: null };
      this.effects.push({ kind: "began", record, adopted: false });
      return;
    }
    // Nobody wants this session any more: the service opened it, so it is stopped at once.
    if (phase.kind === "starting" && phase.startId === startId) this.s = { ...this.s, phase: { kind: "none" } };
    const key = this.keep({ sessionId, stoppedAt: iso(now), userId, tryUntil: null });
    this.tryStop(key, now, false);
  }

  // The session ends here at this moment; its stop is kept, and tried when it can go.
  private endHere(now: number): void {
    const phase = this.s.phase;
    if (phase.kind !== "running") return;
    const { sessionId, userId } = phase.record;
    this.s = { ...this.s, phase: { kind: "none" } };
    const key = this.keep({ sessionId, stoppedAt: iso(now), userId, tryUntil: null });
    this.s = { ...this.s, endedHere: key };
    this.effects.push({ kind: "ended-here" });
    this.tryStop(key, now, false);
  }

  // The screen no longer wants its session (signed out, gone): a running one ends now, a
  // start on its way is stopped when its answer comes.
  private stopWanting(now: number): void {
    const phase = this.s.phase;
    if (phase.kind === "running") this.endHere(now);
    else if (phase.kind === "starting") this.s = { ...this.s, phase: { ...phase, wanted: false } };
  }

  private settled(key: string, tryId: number, outcome: StopOutcome, errorText: string | undefined): void {
    const entry = this.s.stops.get(key);
    if (!entry || entry.trying !== tryId) return;
    const stops = new Map(this.s.stops);
    if (outcome === "delivered" || outcome === "refused") {
      stops.delete(key);
      this.s = { ...this.s, stops };
      if (outcome === "refused" && errorText !== undefined) this.effects.push({ kind: "error", text: errorText });
      if (this.s.endedHere === key) {
        this.s = { ...this.s, endedHere: null };
        this.effects.push({ kind: "ended-view-cleared" });
      }
      return;
    }
    const failures = outcome === "again" ? entry.failures + 1 : entry.failures;
    stops.set(key, { record: { ...entry.record, tryUntil: null }, trying: null, failures });
    this.s = { ...this.s, stops };
    if (outcome === "again") this.effects.push({ kind: "arm", key, delayMs: this.deps.retryDelayMs(entry.failures) });
  }

  private tryAll(now: number, force: boolean): void {
    for (const key of [...this.s.stops.keys()]) this.tryStop(key, now, force);
  }

  // One try, when this page may send it now: a tracker screen signed in as the stop's user,
  // no try of it on its way (here or in another page), and the network there (unless forced).
  private tryStop(key: string, now: number, force: boolean): void {
    const entry = this.s.stops.get(key);
    const sender = this.s.sender;
    if (!entry || entry.trying !== null || sender === null || !sameUser(entry.record.userId, sender.userId)) return;
    if (entry.record.tryUntil !== null && entry.record.tryUntil > now) return;
    if (!force && !this.s.online) return;
    const record = { ...entry.record, tryUntil: now + TRY_LEASE_MS };
    const tryId = this.s.nextTryId;
    const stops = new Map(this.s.stops);
    stops.set(key, { ...entry, record, trying: tryId });
    this.s = { ...this.s, stops, nextTryId: tryId + 1 };
    this.effects.push({ kind: "send-stop", key, tryId, stop: record });
  }
}

// What the screen shows of the machine.
export interface WorkSessionView {
  sessionId: WorkSessionId | null;
  // The contract of a session starting or running.
  sessionContract: Contract | null;
  starting: boolean;
  // The latest stop of the signed-in user that the service has not confirmed yet.
  keptStop: StopRecord | null;
  online: boolean;
}

export function viewOf(s: WorkSessionState): WorkSessionView {
  const phase = s.phase;
  let keptStop: StopRecord | null = null;
  if (s.sender !== null) {
    for (const { record } of s.stops.values()) {
      if (sameUser(record.userId, s.sender.userId) && (keptStop === null || record.stoppedAt > keptStop.stoppedAt)) keptStop = record;
    }
  }
  return {
    sessionId: phase.kind === "running" ? phase.record.sessionId : null,
    sessionContract: phase.kind === "running" ? phase.record.contract : phase.kind === "starting" ? phase.contract : null,
    starting: phase.kind === "starting",
    keptStop,
    online: s.online,
  };
}
