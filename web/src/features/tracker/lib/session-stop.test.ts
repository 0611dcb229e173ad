import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { AnswerError, RenewalUnavailableError } from "../../../lib/api/client";
import { createStopDelivery } from "./session-stop";

const STOP = { sessionId: "ws_1", stoppedAt: "2025-03-04T10:00:00.000Z" };
const offline = new TypeError("Load failed");

// A delivery over a scripted service: each try takes the next outcome and stays on its way
// until the test settles it.
function harness(online = true) {
  const tries: { resolve: () => void; reject: (e: unknown) => void }[] = [];
  const listeners = new Set<() => void>();
  const env = {
    state: { online },
    delivered: vi.fn(),
    refused: vi.fn(),
  };
  const delivery = createStopDelivery({
    send: () => new Promise<void>((resolve, reject) => tries.push({ resolve, reject })),
    isOnline: () => env.state.online,
    onOnline: (l) => (listeners.add(l), () => listeners.delete(l)),
    delivered: env.delivered,
    refused: env.refused,
  });
  const backOnline = () => {
    env.state.online = true;
    listeners.forEach((l) => l());
  };
  return { delivery, tries, env, backOnline, listeners };
}

beforeEach(() => {
  vi.useFakeTimers();
  vi.spyOn(console, "warn").mockImplementation(() => {});
});
afterEach(() => {
  vi.useRealTimers();
  vi.restoreAllMocks();
});

describe("createStopDelivery", () => {
  it("waits while offline and goes once when the network is back", async () => {
    const h = harness(false);
    h.delivery.deliver(STOP);
    await vi.advanceTimersByTimeAsync(60 * 60_000);
    expect(h.tries).toHaveLength(0);
    h.backOnline();
    h.backOnline(); // a second report while the try is on its way sends nothing more
    expect(h.tries).toHaveLength(1);
    h.tries[0].resolve();
    await vi.advanceTimersByTimeAsync(0);
    expect(h.env.delivered).toHaveBeenCalledWith(STOP);
    h.backOnline();
    await vi.advanceTimersByTimeAsync(60 * 60_000);
    expect(h.tries).toHaveLength(1);
  });

  it("a try that never reached the service is made again: 5 s, 10 s, 20 s, 40 s, then every minute", async () => {
    vi.spyOn(Math, "random").mockReturnValue(0); // no jitter
    const h = harness();
    h.delivery.deliver(STOP);
    for (const [i, waitS] of [5, 10, 20, 40, 60, 60].entries()) {
      h.tries[i].reject(offline);
      await vi.advanceTimersByTimeAsync(waitS * 1000 - 1);
      expect(h.tries).toHaveLength(i + 1);
      await vi.advanceTimersByTimeAsync(1);
      expect(h.tries).toHaveLength(i + 2);
    }
    h.tries[6].resolve();
    await vi.advanceTimersByTimeAsync(0);
    expect(h.env.delivered).toHaveBeenCalledTimes(1);
    expect(h.env.refused).not.toHaveBeenCalled();
  });

  const answers = [
    { name: "a refusal of the service", error: new Error("الجلسة مغلقة"), refused: true },
    { name: "a native refusal text", error: "io error: broken", refused: true },
    { name: "a failed fetch (Chromium's text)", error: new TypeError("Failed to fetch"), refused: false },
    { name: "the service's 400 refusal", error: new AnswerError("session already stopped", 400, true), refused: true },
    { name: "the sign-in ended (401 after a failed renewal)", error: new AnswerError("ended", 401, true), refused: true },
    { name: "a 503 of the service", error: new AnswerError("unavailable", 503, true), refused: false },
    { name: "a 429 of the service", error: new AnswerError("slow down", 429, true), refused: false },
    { name: "a proxy's HTML page", error: new AnswerError("<html>", 502, false), refused: false },
    { name: "a renewal the token endpoint answered 500", error: new RenewalUnavailableError(""), refused: false },
  ];
  it.each(answers)("$name", async ({ error, refused }) => {
    const h = harness();
    h.delivery.deliver(STOP);
    h.tries[0].reject(error);
    await vi.advanceTimersByTimeAsync(5 * 60_000);
    expect(h.env.refused).toHaveBeenCalledTimes(refused ? 1 : 0);
    expect(h.tries.length > 1).toBe(!refused);
  });

  it("sendNow tries at once even while the web view reports no network; cancel ends everything", async () => {
    const h = harness(false);
    h.delivery.deliver(STOP);
    h.delivery.sendNow();
    expect(h.tries).toHaveLength(1);
    h.delivery.cancel();
    h.tries[0].reject(offline);
    h.backOnline();
    await vi.advanceTimersByTimeAsync(60 * 60_000);
    expect(h.tries).toHaveLength(1);
    expect(h.env.refused).not.toHaveBeenCalled();
    expect(h.listeners.size).toBe(0);
  });
});
