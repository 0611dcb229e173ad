// When a queued record is sent again, and which failures count against it.
import { isTransportFailure } from "../../../lib/api/client";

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
  const text = errorText(error).toLowerCase();
  return NETWORK_WORDS.some((word) => text.includes(word));
}
