// @vitest-environment jsdom
import { afterEach, describe, expect, it, vi } from "vitest";
import { useSessionStore } from "./session-store";
import { announceSignOut, followSignOuts, onWindowSignOut, SIGN_OUT_KEY, stopsUnderway } from "./sign-out";
import { webSharedStore } from "./work-records";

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

describe("what the signing-out window waits for", () => {
  const NOW = Date.parse("2025-03-04T10:00:00.000Z");
  const running = (patch: Record<string, unknown> = {}) =>
    JSON.stringify({ sessionId: "ws_1", contractId: 101, contract: { id: 101 }, userId: 1, startedAt: NOW - 600_000, beatAt: NOW - 10_000, leftAt: null, owner: "w", ...patch });
  const stop = (patch: Record<string, unknown> = {}) => JSON.stringify({ sessionId: "ws_2", stoppedAt: "2025-03-04T09:00:00.000Z", userId: 1, tryUntil: null, ...patch });
  const cases = [
    { name: "a session of the user that a window runs", records: { "velmor-running-session:w": running() }, waits: true },
    { name: "a session of the user nobody refreshed for a minute", records: { "velmor-running-session:w": running({ beatAt: NOW - 61_000 }) }, waits: false },
    { name: "a session of the user whose page was left", records: { "velmor-running-session:w": running({ leftAt: NOW - 1_000 }) }, waits: false },
    { name: "a session of another user", records: { "velmor-running-session:w": running({ userId: 2 }) }, waits: false },
    { name: "a stop of the user on its way", records: { "velmor-kept-stop:\"ws_2\"": stop({ tryUntil: NOW + 30_000 }) }, waits: true },
    { name: "a stop of the user waiting for the network", records: { "velmor-kept-stop:\"ws_2\"": stop() }, waits: false },
    { name: "a stop whose try ended long ago with its page", records: { "velmor-kept-stop:\"ws_2\"": stop({ tryUntil: NOW - 1 }) }, waits: false },
    { name: "records that do not read as records", records: { "velmor-running-session:w": "{", "velmor-kept-stop:x": "[1]", "velmor-running-session:v": running({ contractId: 7 }) }, waits: false },
  ];
  it.each(cases)("$name", ({ records, waits }) => {
    for (const [key, value] of Object.entries(records)) localStorage.setItem(key, value);
    expect(stopsUnderway(webSharedStore(), 1, NOW)).toBe(waits);
  });
});
