// When a queued record is sent again, and which failures count against it.
import { AnswerError, isTransportFailure, RenewalUnavailableError } from "../../../lib/api/client";

const BASE_MS = 5_000;
const CAP_MS = 300_000;
const JITTER_MS = 5_000;
// The fifth counted failure gives a record up.
export const MAX_COUNTED_FAILURES = 5;

export type Random = () => number;

export function backoffDelay(attempts: number, random: Random = Math.random): number {
  const growth = Math.min(CAP_MS, BASE_MS * 2 ** Math.max(0, attempts));
  return Math.min(CAP_MS, growth + random() * JITTER_MS);
}

// A fresh jitter draw at every check.
export function isRetryDue(attempts: number, lastAttemptAt: number | null, now: number, random: Random = Math.random): boolean {
  if (!lastAttemptAt) return true;
  return now - lastAttemptAt >= backoffDelay(attempts, random);
}

// Whether a failure now, after `attempts` earlier ones, is the last one allowed.
export function isFinalAttempt(attempts: number): boolean {
  return attempts + 1 >= MAX_COUNTED_FAILURES;
}

function errorText(error: unknown): string {
  if (error instanceof Error) return error.message;
  if (error === null || error === undefined) return "";
  return String(error);
}

// Texts that name a missing network: the Chromium and WebKit transport texts, for errors that
// reach here without the API client's transport mark.
const NETWORK_WORDS = ["network", "fetch", "load failed"];

// A failure that says nothing about the record: the request never reached the service.
export function isNetworkError(error: unknown): boolean {
  if (isTransportFailure(error)) return true;
  // An answer's own text may name the network ("network policy refused") and still be one.
  if (error instanceof AnswerError || error instanceof UnconfirmedError) return false;
  const text = errorText(error).toLowerCase();
  return NETWORK_WORDS.some((word) => text.includes(word));
}

// The service answered the batch but named not every record sent: those are not stored yet.
export class UnconfirmedError extends Error {
  constructor(message: string) {
    super(message);
    this.name = "UnconfirmedError";
  }
}

const answered = (error: unknown, test: (e: AnswerError) => boolean) => error instanceof AnswerError && test(error);

export interface FailureRule {
  kind: string;
  matches: (error: unknown) => boolean;
  // Whether it counts against the record (the fifth counted failure gives it up).
  counts: boolean;
  // Whether the rest of the pass waits too: without a sign-in every request fails alike.
  endsPass: boolean;
  // Whether the window's sign-in is gone, so that nothing can be sent from it any more.
  signInGone: boolean;
}

// Only the service's verdict on a record counts against it; every other failure leaves the
// record as it was, to be sent again later. The first row that matches decides.
export const FAILURE_RULES: readonly FailureRule[] = [
  { kind: "no answer: no network, refused, broken off, out of time", matches: isNetworkError, counts: false, endsPass: false, signInGone: false },
  // Every request of the pass would ask the token endpoint again: the next pass does.
  { kind: "the sign-in needed renewing and the token endpoint did not answer it", matches: (e) => e instanceof RenewalUnavailableError, counts: false, endsPass: true, signInGone: false },
  { kind: "the sign-in session ended (401 after a failed renewal)", matches: (e) => answered(e, (a) => a.status === 401), counts: false, endsPass: true, signInGone: true },
  { kind: "the service asks to come back later (408, 429)", matches: (e) => answered(e, (a) => a.status === 408 || a.status === 429), counts: false, endsPass: false, signInGone: false },
  { kind: "the service's refusal of the record (another 4xx, its own JSON)", matches: (e) => answered(e, (a) => a.status >= 400 && a.status <= 499 && a.serviceJson), counts: true, endsPass: false, signInGone: false },
  { kind: "any other answer: 5xx, a proxy's or captive portal's page", matches: (e) => e instanceof AnswerError, counts: false, endsPass: false, signInGone: false },
  { kind: "the answer did not name the record", matches: (e) => e instanceof UnconfirmedError, counts: false, endsPass: false, signInGone: false },
  // A native refusal (a capture file missing or damaged, a queue report refused) is the
  // record's own fault.
  { kind: "anything else", matches: () => true, counts: true, endsPass: false, signInGone: false },
];

export function failureRule(error: unknown): FailureRule {
  return FAILURE_RULES.find((rule) => rule.matches(error))!;
}
