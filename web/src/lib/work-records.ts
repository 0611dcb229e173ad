// What of a work session must outlive the window that runs it: the session while it runs, and
// each stop the service has not confirmed yet. Both live in the page's local web storage,
// which every window of the program shares and which lasts across runs of the program. A
// second copy of the program shares it too, but sees the other copy's writes only as they
// stood when its own storage was first read, never live.
//
// Each record has a key of its own, so that a writer only ever touches its own records: a
// running session under its window's id, a stop under its session's id.
import type { Contract, WorkSessionId } from "./api/records";
import { newLocalUuid } from "./uuid";

export const RUNNING_PREFIX = "velmor-running-session:";
export const STOP_PREFIX = "velmor-kept-stop:";
// The window's own id, kept in the web view's session storage: it lasts as long as the web
// view, across its reloads, and no other window has it.
export const WINDOW_ID_KEY = "velmor-window-id";

// A session running in a tracker window. Times are epoch milliseconds.
export interface RunningRecord {
  sessionId: WorkSessionId;
  contractId: number;
  // The contract as the list named it at the press, for a window that takes the session over.
  contract: Contract;
  userId: unknown;
  // The memo field as it stands: the segments of a window that takes the session over carry it.
  memo: string;
  // When the start's answer arrived: the session clock counts from here.
  startedAt: number;
  // The last moment the session was known running in its window.
  beatAt: number;
  // When its page was left (closed, reloaded); null while it runs.
  leftAt: number | null;
  owner: string;
}

// A stop to deliver: the session, the moment it ended, and the user whose sign-in may send it.
export interface StopRecord {
  sessionId: WorkSessionId;
  stoppedAt: string;
  userId: unknown;
  // A try of it is on its way until this moment (epoch ms): no other page tries meanwhile.
  tryUntil: number | null;
}

// A running record not refreshed for this long has nobody running it. Its window refreshes it
// every 15 s (with the queue snapshot) and at each capture.
export const STALE_AFTER_MS = 60_000;

// Whether a window may still be running the session: not left, and refreshed within the
// last minute (a moment ahead of now, after the clock was set back, does not count).
export function runsFresh(record: RunningRecord, now: number): boolean {
  const age = now - record.beatAt;
  return record.leftAt === null && age >= 0 && age <= STALE_AFTER_MS;
}

// The one interface over that storage.
export interface SharedStore {
  read(key: string): string | null;
  write(key: string, value: string): void;
  remove(key: string): void;
  keys(): string[];
  // Changes that other windows make; answers the unsubscriber.
  subscribe(listener: (key: string | null) => void): () => void;
}

export function webSharedStore(target: Window = window): SharedStore {
  const storage = () => target.localStorage;
  return {
    read: (key) => storage().getItem(key),
    write: (key, value) => storage().setItem(key, value),
    remove: (key) => storage().removeItem(key),
    keys: () => {
      const all: string[] = [];
      for (let i = 0; i < storage().length; i++) {
        const key = storage().key(i);
        if (key !== null) all.push(key);
      }
      return all;
    },
    subscribe: (listener) => {
      const onStorage = (event: StorageEvent) => listener(event.key);
      target.addEventListener("storage", onStorage);
      return () => target.removeEventListener("storage", onStorage);
    },
  };
}

// Users are told apart by their ids as JSON: the service's id may be a number or a text.
export function sameUser(a: unknown, b: unknown): boolean {
  return JSON.stringify(a ?? null) === JSON.stringify(b ?? null);
}

export const runningKey = (owner: string) => RUNNING_PREFIX + owner;
export const stopKey = (sessionId: WorkSessionId) => STOP_PREFIX + JSON.stringify(sessionId ?? null);

function parse(text: string | null): Record<string, unknown> | null {
  if (text === null) return null;
  try {
    const value: unknown = JSON.parse(text);
    return value !== null && typeof value === "object" && !Array.isArray(value) ? (value as Record<string, unknown>) : null;
  } catch {
    return null;
  }
}

const isTime = (v: unknown): v is number => typeof v === "number" && Number.isFinite(v);

function toRunning(value: Record<string, unknown> | null): RunningRecord | null {
  if (value === null || !("sessionId" in value) || typeof value.owner !== "string") return null;
  if (!Number.isInteger(value.contractId) || !isTime(value.startedAt) || !isTime(value.beatAt)) return null;
  if (value.leftAt !== null && !isTime(value.leftAt)) return null;
  const contract = value.contract as Contract | null;
  if (contract === null || typeof contract !== "object" || contract.id !== value.contractId) return null;
  return { ...(value as unknown as RunningRecord), memo: typeof value.memo === "string" ? value.memo : "" };
}

function toStop(value: Record<string, unknown> | null): StopRecord | null {
  if (value === null || !("sessionId" in value) || typeof value.stoppedAt !== "string") return null;
  if (Number.isNaN(Date.parse(value.stoppedAt))) return null;
  return { sessionId: value.sessionId, stoppedAt: value.stoppedAt, userId: value.userId ?? null, tryUntil: isTime(value.tryUntil) ? value.tryUntil : null };
}

// Records that do not read as records are left where they are and otherwise ignored.
function readAll<T>(store: SharedStore, prefix: string, convert: (v: Record<string, unknown> | null) => T | null): Map<string, T> {
  const found = new Map<string, T>();
  for (const key of store.keys()) {
    if (!key.startsWith(prefix)) continue;
    const record = convert(parse(store.read(key)));
    if (record !== null) found.set(key, record);
  }
  return found;
}

export const readRunningRecords = (store: SharedStore) => readAll(store, RUNNING_PREFIX, toRunning);
export const readStopRecords = (store: SharedStore) => readAll(store, STOP_PREFIX, toStop);

// This window's id, made at its first use. `made` tells that the web view had none.
export function windowId(session: Storage | null = safeSessionStorage()): { id: string; made: boolean } {
  try {
    const held = session?.getItem(WINDOW_ID_KEY);
    if (held) return { id: held, made: false };
  } catch {
    // Fall through: a page without session storage gets a new id each time it loads.
  }
  const id = newLocalUuid();
  try {
    session?.setItem(WINDOW_ID_KEY, id);
  } catch {
    // As above.
  }
  return { id, made: true };
}

function safeSessionStorage(): Storage | null {
  try {
    return typeof window === "undefined" ? null : window.sessionStorage;
  } catch {
    return null;
  }
}
