// What a renewal of the sign-in means for the window's session. Only the service's refusal of
// the refresh token ends it: the native side then answers null, having deleted the stored
// session itself. Any other failure (the token endpoint's 5xx or an answer that is not the
// service's, no answer, the time limit, the secret store out of reach) says nothing of the
// sign-in: the window keeps its session, and a later request renews again.
import type { PageAuthSession } from "../auth-session";
import { renewSession } from "../bridge/session";

// The native answer when no stored session is left to renew (a renewal in another window
// was refused, or the user signed out), or the stored one cannot be read.
export const NOTHING_TO_RENEW_TEXT = "tracker authentication failed";

export type RenewalVerdict = "refused" | "unavailable";

export type Renewal =
  | { verdict: "renewed"; session: PageAuthSession }
  | { verdict: RenewalVerdict; failure?: unknown };

interface RenewalFailureRule {
  kind: string;
  // The native failure as the bridge gives it: the display text of the sign-in error.
  matches: (failure: unknown) => boolean;
  verdict: RenewalVerdict;
}

// The first row that matches decides.
export const RENEWAL_FAILURE_RULES: readonly RenewalFailureRule[] = [
  { kind: "no stored session to renew, or one that cannot be read", matches: (f) => f === NOTHING_TO_RENEW_TEXT, verdict: "refused" },
  { kind: "anything else: the token endpoint did not give its verdict, or could not be asked", matches: () => true, verdict: "unavailable" },
];

export async function renewSignIn(): Promise<Renewal> {
  let session: PageAuthSession | null;
  try {
    session = await renewSession();
  } catch (failure) {
    return { verdict: RENEWAL_FAILURE_RULES.find((rule) => rule.matches(failure))!.verdict, failure };
  }
  // Null: the service refused the refresh token.
  return session === null ? { verdict: "refused" } : { verdict: "renewed", session };
}
