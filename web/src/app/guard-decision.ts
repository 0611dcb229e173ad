export type GuardOutcome = "loading" | "show" | "redirect";

// SessionGuard shows its screen to a signed-in user and sends others to "/auth";
// AuthGate shows the sign-in screen to a signed-out user and sends others to "/tracker".
export function sessionGuardOutcome(ready: boolean, signedIn: boolean): GuardOutcome {
  if (!ready) return "loading";
  return signedIn ? "show" : "redirect";
}

export function authGateOutcome(ready: boolean, signedIn: boolean): GuardOutcome {
  if (!ready) return "loading";
  return signedIn ? "redirect" : "show";
}
