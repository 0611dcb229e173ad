import { describe, expect, it } from "vitest";
import { authGateOutcome, sessionGuardOutcome, type GuardOutcome } from "./guard-decision";

describe("guards", () => {
  const cases: { name: string; ready: boolean; signedIn: boolean; guard: GuardOutcome; gate: GuardOutcome }[] = [
    { name: "loading before the session load ends", ready: false, signedIn: false, guard: "loading", gate: "loading" },
    { name: "loading even with a session, until ready", ready: false, signedIn: true, guard: "loading", gate: "loading" },
    { name: "signed in: screen shown, sign-in sends to tracker", ready: true, signedIn: true, guard: "show", gate: "redirect" },
    { name: "signed out: screen sends to auth, sign-in shown", ready: true, signedIn: false, guard: "redirect", gate: "show" },
  ];
  it.each(cases)("$name", ({ ready, signedIn, guard, gate }) => {
    expect(sessionGuardOutcome(ready, signedIn)).toBe(guard);
    expect(authGateOutcome(ready, signedIn)).toBe(gate);
  });
});
