// @vitest-environment jsdom
import { afterEach, describe, expect, it, vi } from "vitest";
import { useSessionStore } from "./session-store";
import { announceSignOut, followSignOuts, onWindowSignOut, SIGN_OUT_KEY } from "./sign-out";

const signedIn = () =>
  useSessionStore.setState({ ready: true, session: { accessToken: "t", expiresAt: null, tokenType: "Bearer", clientId: "c", scope: "s", user: null } });

afterEach(() => {
  localStorage.clear();
  vi.restoreAllMocks();
});

describe("sign-out across windows", () => {
  it("every announcement is a new value, so that each one reaches the other windows", () => {
    announceSignOut();
    const first = localStorage.getItem(SIGN_OUT_KEY);
    announceSignOut();
    expect(first).not.toBeNull();
    expect(localStorage.getItem(SIGN_OUT_KEY)).not.toBe(first);
  });

  const events = [
    { name: "the sign-out key", event: { key: SIGN_OUT_KEY, newValue: "1-0.2" }, signsOut: true },
    { name: "the theme key", event: { key: "velmor-theme", newValue: "dark" }, signsOut: false },
    { name: "storage cleared (no key)", event: { key: null, newValue: null }, signsOut: false },
    { name: "the sign-out key removed", event: { key: SIGN_OUT_KEY, newValue: null }, signsOut: false },
  ];
  it.each(events)("$name from another window", ({ event, signsOut }) => {
    signedIn();
    const tokenSeen: (string | null)[] = [];
    const leave = onWindowSignOut(() => tokenSeen.push(useSessionStore.getState().session?.accessToken ?? null));
    const stop = followSignOuts();
    window.dispatchEvent(new StorageEvent("storage", event));
    stop();
    leave();
    // The screens' last work runs while the window still holds its sign-in.
    expect(tokenSeen).toEqual(signsOut ? ["t"] : []);
    expect(useSessionStore.getState().session === null).toBe(signsOut);
    expect(useSessionStore.getState().ready).toBe(true);
  });

  it("a failing step does not keep the window signed in", () => {
    signedIn();
    vi.spyOn(console, "error").mockImplementation(() => {});
    const leave = onWindowSignOut(() => {
      throw new Error("boom");
    });
    const stop = followSignOuts();
    window.dispatchEvent(new StorageEvent("storage", { key: SIGN_OUT_KEY, newValue: "2" }));
    stop();
    leave();
    expect(useSessionStore.getState().session).toBeNull();
  });
});
