// Signing out reaches every window of the program. Each window holds its own copy of the
// session in memory, so the window that signs out announces it through web storage, which all
// windows share, and every other window then ends its own session. The announcement carries
// nothing anyone acts on but the fact itself: a window that hears it only drops what it holds.
import { useSessionStore } from "./session-store";

export const SIGN_OUT_KEY = "velmor-sign-out";

// Work a screen must do while its window still holds the sign-in (the tracker's stop).
const beforeSignOut = new Set<() => void>();

export function onWindowSignOut(listener: () => void): () => void {
  beforeSignOut.add(listener);
  return () => beforeSignOut.delete(listener);
}

// Ends this window's session: the screens' last work first, then the store, which takes every
// signed-in screen to the sign-in screen. `endedText` says why when the user did not ask.
export function signOutWindow(endedText?: string): void {
  for (const listener of [...beforeSignOut]) {
    try {
      listener();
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
