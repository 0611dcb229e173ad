// Runs the work-session machine for this page copy: feeds it the events, keeps the shared
// records equal to its state, sends the stops, arms the retries and shows the outcome in the
// tracker's stores. One per page copy; it outlives the tracker screen, so that an answer that
// arrives after the screen went is still handled (its session stopped).
import { onlineManager } from "@tanstack/react-query";
import { stopWorkSession } from "../../../lib/api/endpoints";
import { errorMessage } from "../../../lib/error-message";
import { takeCrashRestore } from "../../../lib/page-restore";
import { useSessionStore } from "../../../lib/session-store";
import { onWindowSignOut } from "../../../lib/sign-out";
import {
  readRunningRecords,
  readStopRecords,
  runningKey,
  webSharedStore,
  windowId,
  type RunningRecord,
  type SharedStore,
  type StopRecord,
} from "../../../lib/work-records";
import { useTrackerScreenStore } from "../state/screen-store";
import { useTrackerStore } from "../state/tracker-store";
import { notifySessionStarted } from "./notify";
import { releasePreview } from "./preview";
import { backoffDelay } from "./retry-rules";
import {
  initialWorkSession,
  stepWorkSession,
  stopOutcome,
  viewOf,
  type WorkSessionEffect,
  type WorkSessionEvent,
  type WorkSessionState,
} from "./work-session";

export const STOP_FAILED_TEXT = "تعذر إيقاف الجلسة";

// The wait between tries stays short: the service bills until it hears the stop.
const RETRY_CAP_MS = 60_000;

export type StartEffect = Extract<WorkSessionEffect, { kind: "start" }>;

let state: WorkSessionState | null = null;
let store: SharedStore | null = null;
let startRequest: ((effect: StartEffect) => void) | null = null;
const timers = new Map<string, ReturnType<typeof setTimeout>>();

const deps = { retryDelayMs: (failures: number) => Math.min(RETRY_CAP_MS, backoffDelay(failures)) };

function currentUserId(): unknown {
  return useSessionStore.getState().session?.user?.id ?? null;
}

// The tracker screen mounts the machine. Answers the unmount.
export function mountWorkSession(start: (effect: StartEffect) => void): () => void {
  // The window's id as its web view keeps it (the same for every screen of a page copy).
  const id = windowId();
  state = state === null ? initialWorkSession(id.id) : state.owner === id.id ? state : { ...state, owner: id.id };
  store ??= webSharedStore();
  startRequest = start;
  const onPageHide = () => feedWorkSession({ kind: "leave", now: Date.now() });
  window.addEventListener("pagehide", onPageHide);
  const offOnline = onlineManager.subscribe((online) => feedWorkSession({ kind: "online", now: Date.now(), online }));
  const offSignOut = onWindowSignOut((cause) => feedWorkSession({ kind: "sign-out", now: Date.now(), tokenWorks: cause === "signed-out" }));
  const offMemo = useTrackerStore.subscribe((now, before) => {
    if (now.memoText !== before.memoText) feedWorkSession({ kind: "memo", memo: now.memoText });
  });

  const found = readRecords(store);
  feedWorkSession({
    kind: "open",
    now: Date.now(),
    userId: currentUserId(),
    online: onlineManager.isOnline(),
    crashRestore: takeCrashRestore(),
    ownerMade: id.made,
    running: found.running,
    stops: found.stops,
  });

  return () => {
    window.removeEventListener("pagehide", onPageHide);
    offOnline();
    offSignOut();
    offMemo();
    startRequest = null;
    timers.forEach(clearTimeout);
    timers.clear();
    feedWorkSession({ kind: "unmount", now: Date.now() });
  };
}

// The session is known running at this moment (the housekeeping timer, a capture).
export function noteSessionRunning(): void {
  feedWorkSession({ kind: "beat", now: Date.now() });
}

function readRecords(from: SharedStore): { running: RunningRecord[]; stops: Map<string, StopRecord> } {
  try {
    return { running: [...readRunningRecords(from).values()], stops: readStopRecords(from) };
  } catch (error) {
    console.warn("work session records not read", error);
    return { running: [], stops: new Map() };
  }
}

export function feedWorkSession(event: WorkSessionEvent): void {
  if (state === null) return;
  const before = state;
  const { state: after, effects } = stepWorkSession(before, event, deps);
  state = after;
  if (store) syncRecords(store, before, after, effects);
  publish(after);
  for (const effect of effects) run(effect);
}

function guarded(what: () => void): void {
  try {
    what();
  } catch (error) {
    console.warn("work session record not stored", error);
  }
}

// Storage follows the state: new and changed stops first, then the running records, so that a
// window watching (the one signing out) never sees a session that is neither running nor kept.
function syncRecords(to: SharedStore, before: WorkSessionState, after: WorkSessionState, effects: WorkSessionEffect[]): void {
  for (const [key, entry] of after.stops) {
    if (before.stops.get(key)?.record !== entry.record) guarded(() => to.write(key, JSON.stringify(entry.record)));
  }
  const was = before.phase.kind === "running" ? before.phase.record : null;
  const now = after.phase.kind === "running" ? after.phase.record : null;
  if (now !== null && now !== was) guarded(() => to.write(runningKey(after.owner), JSON.stringify(now)));
  if (now === null && was !== null) guarded(() => to.remove(runningKey(after.owner)));
  for (const effect of effects) {
    if (effect.kind === "drop-running" && (effect.owner !== after.owner || now === null)) guarded(() => to.remove(runningKey(effect.owner)));
  }
  for (const key of before.stops.keys()) {
    if (!after.stops.has(key)) guarded(() => to.remove(key));
  }
}

function publish(s: WorkSessionState): void {
  const view = viewOf(s);
  const tracker = useTrackerStore.getState();
  if (
    tracker.sessionId !== view.sessionId ||
    tracker.sessionContract !== view.sessionContract ||
    tracker.sessionStarting !== view.starting ||
    tracker.keptStop !== view.keptStop ||
    tracker.online !== view.online
  ) {
    tracker.set({
      sessionId: view.sessionId,
      sessionContract: view.sessionContract,
      sessionStarting: view.starting,
      keptStop: view.keptStop,
      online: view.online,
    });
  }
}

// What the screen shows of a session's captures, gone with it.
function clearSessionView(): void {
  useTrackerStore.getState().set({ lastCaptureAt: null, lastCapture: null, lastActivity: null });
  releasePreview();
}

function run(effect: WorkSessionEffect): void {
  switch (effect.kind) {
    case "start":
      startRequest?.(effect);
      return;
    case "send-stop":
      return sendStop(effect.key, effect.tryId, effect.stop);
    case "arm": {
      if (startRequest === null) return; // no screen: the next one tries
      clearTimeout(timers.get(effect.key));
      const key = effect.key;
      timers.set(
        key,
        setTimeout(() => {
          timers.delete(key);
          feedWorkSession({ kind: "due", now: Date.now(), key });
        }, effect.delayMs),
      );
      return;
    }
    case "began": {
      clearSessionView();
      // The clock counts from the start's answer, also for a session taken over after a crash.
      const ranMs = Math.max(0, Date.now() - effect.record.startedAt);
      // The session's contract stays selected after it, a session taken over included.
      useTrackerScreenStore.getState().set({
        sessionClockStart: performance.now() - ranMs,
        sessionClockEnd: null,
        selectedContractId: effect.record.contractId,
      });
      // A session taken over goes on with its memo: its next segments carry it.
      if (effect.adopted) useTrackerStore.getState().set({ memoText: effect.record.memo });
      else void notifySessionStarted(effect.record.contract.project_title);
      return;
    }
    case "ended-here":
      useTrackerScreenStore.getState().set({ sessionClockEnd: performance.now() });
      return;
    case "ended-view-cleared":
      clearSessionView();
      useTrackerScreenStore.getState().set({ sessionClockStart: null, sessionClockEnd: null });
      return;
    case "error":
      useTrackerStore.getState().set({ errorText: effect.text });
      return;
    case "drop-running":
      return; // done with the records
  }
}

function sendStop(key: string, tryId: number, stop: StopRecord): void {
  // Called at once: the request takes this moment's sign-in with it.
  let request: Promise<void>;
  try {
    request = stopWorkSession(stop.sessionId, stop.stoppedAt);
  } catch (error) {
    request = Promise.reject(error);
  }
  request.then(
    () => feedWorkSession({ kind: "stop-settled", now: Date.now(), key, tryId, outcome: "delivered" }),
    (error: unknown) => {
      const outcome = stopOutcome(error);
      if (outcome !== "refused") console.warn("stop not delivered yet", error);
      feedWorkSession({ kind: "stop-settled", now: Date.now(), key, tryId, outcome, errorText: errorMessage(error, STOP_FAILED_TEXT) });
    },
  );
}
