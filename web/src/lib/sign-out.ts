// Signing out reaches every window of the program. Each window holds its own copy of the
// session in memory, so the window that signs out announces it through web storage, which all
// windows share, and every other window then ends its own session. The announcement carries
// nothing anyone acts on but the fact itself: a window that hears it only drops what it holds.
import { useSessionStore } from "./session-store";
import {
  RUNNING_PREFIX,
  STOP_PREFIX,
  readRunningRecords,
  readStopRecords,
  runsFresh,
  sameUser,
  webSharedStore,
  type SharedStore,
} from "./work-records";

export const SIGN_OUT_KEY = "velmor-sign-out";
// How long the signing-out window waits for the tracker's stop before the sign-in is revoked.
export const STOPS_WAIT_MS = 5_000;

// Why a window's session ends: the user signed out (its sign-in still serves the last
// requests), or the service refused the sign-in (no request can go any more).
export type SignOutCause = "signed-out" | "session-ended";

// Work a screen must do while its window still holds the sign-in (the tracker's stop).
const beforeSignOut = new Set<(cause: SignOutCause) => void>();

export function onWindowSignOut(listener: (cause: SignOutCause) => void): () => void {
  beforeSignOut.add(listener);
  return () => beforeSignOut.delete(listener);
}

// Ends this window's session: the screens' last work first, then the store, which takes every
// signed-in screen to the sign-in screen. With `endedText` the service ended the sign-in (the
// user did not ask): no request can go any more, and the sign-in screen says why.
export function signOutWindow(endedText?: string): void {
  const cause: SignOutCause = endedText === undefined ? "signed-out" : "session-ended";
  for (const listener of [...beforeSignOut]) {
    try {
      listener(cause);
    } catch (error) {
      console.error("sign-out step failed", error);
    }
  }
  useSessionStore.getState().clear(endedText);
}

// Tells the other windows. Every announcement is a new value: writing the same one again
// would reach nobody.
export function announceSignOut(): void {
  try {
    window.localStorage.setItem(SIGN_OUT_KEY, `${Date.now()}-${Math.random()}`);
  } catch (error) {
    console.warn("sign-out not announced", error);
  }
}

// Follows sign-outs announced by other windows. Returns the unsubscriber.
export function followSignOuts(target: Window = window): () => void {
  const onStorage = (event: StorageEvent) => {
    if (event.key === SIGN_OUT_KEY && event.newValue !== null) signOutWindow();
  };
  target.addEventListener("storage", onStorage);
  return () => target.removeEventListener("storage", onStorage);
}

// Whether a tracker window still has the user's sign-in to use: a session of the user that a
// window runs (it ends it on hearing the sign-out), or a stop of the user on its way.
export function stopsUnderway(store: SharedStore, userId: unknown, now: number): boolean {
  try {
    for (const record of readRunningRecords(store).values()) {
      if (sameUser(record.userId, userId) && runsFresh(record, now)) return true;
    }
    for (const stop of readStopRecords(store).values()) {
      if (sameUser(stop.userId, userId) && stop.tryUntil !== null && stop.tryUntil > now) return true;
    }
  } catch (error) {
    console.warn("work session records not read", error);
  }
  return false;
}

// Resolves once no tracker window uses the user's sign-in any more, as its writes to the
// shared records show, or after `boundMs`. Never fails.
export function waitForStops(userId: unknown, boundMs = STOPS_WAIT_MS, store: SharedStore = webSharedStore()): Promise<void> {
  return new Promise((resolve) => {
    const end = Date.now() + boundMs;
    let done = false;
    const check = () => {
      const now = Date.now();
      if (done || (now < end && stopsUnderway(store, userId, now))) return;
      done = true;
      clearTimeout(timer);
      unsubscribe();
      resolve();
    };
    const unsubscribe = store.subscribe((key) => {
      if (key === null || key.startsWith(RUNNING_PREFIX) || key.startsWith(STOP_PREFIX)) check();
    });
    const timer = setTimeout(check, boundMs);
    check();
  });
}

// The user's sign-out, from the window where it is pressed: the other windows hear of it
// first, and the sign-in is revoked (`revoke`) only once the tracker has delivered its stop,
// or `boundMs` passed: a stop sent after the revocation is refused. A stop that cannot go
// stays kept for this user's next sign-in. Ends with this window signed out, whatever fails.
export async function signOutEverywhere(revoke: () => Promise<void>, boundMs = STOPS_WAIT_MS): Promise<void> {
  const userId = useSessionStore.getState().session?.user?.id ?? null;
  announceSignOut();
  await waitForStops(userId, boundMs);
  try {
    await revoke();
  } catch (error) {
    console.error("logout failed", error);
  } finally {
    signOutWindow();
  }
}
