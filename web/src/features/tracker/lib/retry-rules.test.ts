import { describe, expect, it } from "vitest";
import { AnswerError, RenewalUnavailableError, SESSION_ENDED_MESSAGE } from "../../../lib/api/client";
import { backoffDelay, failureRule, isFinalAttempt, isNetworkError, isRetryDue, UnconfirmedError } from "./retry-rules";

// Just below 1: the top of the jitter's half-open range.
const TOP = 1 - Number.EPSILON;

describe("backoffDelay", () => {
  const cases = [
    { attempts: 0, low: 5_000, high: 10_000 },
    { attempts: 1, low: 10_000, high: 15_000 },
    { attempts: 2, low: 20_000, high: 25_000 },
    { attempts: 3, low: 40_000, high: 45_000 },
    { attempts: 4, low: 80_000, high: 85_000 },
    { attempts: 5, low: 160_000, high: 165_000 },
    { attempts: 6, low: 300_000, high: 300_000 },
    { attempts: 40, low: 300_000, high: 300_000 },
    { attempts: -3, low: 5_000, high: 10_000 },
  ];
  it.each(cases)("attempts $attempts: from $low up to $high", ({ attempts, low, high }) => {
    expect(backoffDelay(attempts, () => 0)).toBe(low);
    const top = backoffDelay(attempts, () => TOP);
    expect(top).toBeLessThanOrEqual(high);
    expect(top).toBeGreaterThan(high === low ? low - 1 : high - 1);
    for (let i = 0; i < 200; i++) {
      const d = backoffDelay(attempts);
      expect(d).toBeGreaterThanOrEqual(low);
      expect(d).toBeLessThanOrEqual(high);
      if (high !== low) expect(d).toBeLessThan(high);
    }
  });
});

describe("isRetryDue", () => {
  const now = 1_700_000_000_000;
  const cases = [
    { name: "never tried (null)", attempts: 0, last: null, now, random: 0.5, due: true },
    { name: "never tried (0)", attempts: 3, last: 0, now, random: 0.5, due: true },
    { name: "one failure, 9.9 s ago with the jitter at the bottom", attempts: 1, last: now - 9_900, now, random: 0, due: false },
    { name: "one failure, exactly 10 s ago with the jitter at the bottom", attempts: 1, last: now - 10_000, now, random: 0, due: true },
    { name: "one failure, 12 s ago with a jitter of 2.5 s", attempts: 1, last: now - 12_000, now, random: 0.5, due: false },
    { name: "four failures, 85 s ago, any jitter", attempts: 4, last: now - 85_000, now, random: TOP, due: true },
    { name: "ten failures, 4 minutes ago", attempts: 10, last: now - 240_000, now, random: 0, due: false },
    { name: "ten failures, 5 minutes ago", attempts: 10, last: now - 300_000, now, random: TOP, due: true },
  ];
  it.each(cases)("$name: $due", ({ attempts, last, now: at, random, due }) =>
    expect(isRetryDue(attempts, last, at, () => random)).toBe(due),
  );

  it("draws a fresh jitter at every check", () => {
    const draws = [0, TOP];
    const random = () => draws.shift() ?? 0;
    const last = now - 7_000; // due with a jitter below 0.4, not above
    expect(isRetryDue(0, last, now, random)).toBe(true);
    expect(isRetryDue(0, last, now, random)).toBe(false);
  });
});

describe("isFinalAttempt", () => {
  it.each([
    { attempts: 0, final: false },
    { attempts: 3, final: false },
    { attempts: 4, final: true },
    { attempts: 7, final: true },
  ])("after $attempts earlier failures: $final", ({ attempts, final }) => expect(isFinalAttempt(attempts)).toBe(final));
});

describe("isNetworkError", () => {
  const cases = [
    { name: "WebKit's transport text", error: new TypeError("Load failed"), network: true },
    { name: "Chromium's transport text", error: new TypeError("Failed to fetch"), network: true },
    { name: "Node's transport text", error: new TypeError("fetch failed"), network: true },
    { name: "Firefox's transport text", error: new TypeError("NetworkError when attempting to fetch resource."), network: true },
    { name: "case does not matter", error: new Error("The NETWORK connection was lost."), network: true },
    { name: "a plain text naming the network", error: "Network is unreachable", network: true },
    { name: "the API client's session-ended text", error: new Error("انتهت الجلسة، يرجى تسجيل الدخول مجدداً"), network: false },
    { name: "a service refusal", error: new Error("segments must be a non-empty list"), network: false },
    { name: "a native refusal text", error: "io error: No such file or directory (os error 2)", network: false },
    { name: "a damaged capture file", error: "capture not supported: capture file is corrupted", network: false },
    { name: "nothing", error: undefined, network: false },
    { name: "null", error: null, network: false },
    { name: "an object without message", error: { code: 7 }, network: false },
  ];
  it.each(cases)("$name: $network", ({ error, network }) => expect(isNetworkError(error)).toBe(network));
});

describe("failureRule", () => {
  const service = (status: number, message = "refused") => new AnswerError(message, status, true);
  const page = (status: number) => new AnswerError("<html>", status, false);
  const cases = [
    { name: "WebKit's transport text", error: new TypeError("Load failed"), counts: false },
    { name: "Chromium's transport text", error: new TypeError("Failed to fetch"), counts: false },
    { name: "session ended", error: new AnswerError(SESSION_ENDED_MESSAGE, 401, true), counts: false, endsPass: true, signInGone: true },
    { name: "a renewal the token endpoint answered 500", error: new RenewalUnavailableError(""), counts: false, endsPass: true },
    { name: "a renewal with no answer in time", error: new RenewalUnavailableError("network request failed: operation timed out"), counts: false, endsPass: true },
    { name: "408", error: service(408), counts: false },
    { name: "429", error: service(429), counts: false },
    { name: "500", error: service(500), counts: false },
    { name: "502 proxy page", error: page(502), counts: false },
    { name: "503", error: service(503), counts: false },
    { name: "504", error: service(504), counts: false },
    { name: "captive portal 200 page", error: page(200), counts: false },
    { name: "403 proxy page", error: page(403), counts: false },
    { name: "the batch answer did not name the record", error: new UnconfirmedError("not named"), counts: false },
    { name: "400 refusal", error: service(400), counts: true },
    { name: "404 refusal", error: service(404), counts: true },
    { name: "422 refusal", error: service(422), counts: true },
    { name: "a refusal whose text names the network", error: service(422, "network policy refused"), counts: true },
    { name: "a missing capture file", error: "io error: No such file or directory (os error 2)", counts: true },
    { name: "a damaged capture file", error: "crypto error: decryption failed", counts: true },
  ];
  it.each(cases)("$name: counts $counts", ({ error, counts, endsPass, signInGone }) => {
    const rule = failureRule(error);
    expect(rule.counts).toBe(counts);
    expect(rule.endsPass).toBe(endsPass === true);
    expect(rule.signInGone).toBe(signInGone === true);
  });
});
