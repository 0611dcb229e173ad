import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { nextCaptureDelay, scheduleCaptures } from "./schedule";

const MIN = 60_000;

describe("nextCaptureDelay", () => {
  const cases = [
    { name: "no policy: ten minutes", policy: undefined, u: 0.3, expected: 10 * MIN },
    { name: "no offset: the interval", policy: { screenshot_interval_minutes: 4 }, u: 0.9, expected: 4 * MIN },
    { name: "offset, u = 0: interval minus offset", policy: { screenshot_interval_minutes: 5, screenshot_random_offset_seconds: 90 }, u: 0, expected: 5 * MIN - 90_000 },
    { name: "offset, u = 0.5: the interval", policy: { screenshot_interval_minutes: 5, screenshot_random_offset_seconds: 90 }, u: 0.5, expected: 5 * MIN },
    { name: "offset, u = 0.75: interval plus half the offset", policy: { screenshot_interval_minutes: 5, screenshot_random_offset_seconds: 90 }, u: 0.75, expected: 5 * MIN + 45_000 },
    { name: "interval 0: one minute", policy: { screenshot_interval_minutes: 0 }, u: 0, expected: MIN },
    { name: "an offset larger than the interval never goes below 60 s", policy: { screenshot_interval_minutes: 2, screenshot_random_offset_seconds: 600 }, u: 0, expected: MIN },
  ];
  it.each(cases)("$name", ({ policy, u, expected }) => expect(nextCaptureDelay(policy, () => u)).toBe(expected));
});

describe("scheduleCaptures", () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  // A cycle that takes `cycleMs` of (fake) time and flags itself as running meanwhile.
  function harness(cycleMs: number, policy = { screenshot_interval_minutes: 1 }) {
    let running = false;
    const starts: number[] = [];
    const runCycle = vi.fn(async () => {
      running = true;
      starts.push(Date.now());
      await new Promise((r) => setTimeout(r, cycleMs));
      running = false;
    });
    const t0 = Date.now();
    const stop = scheduleCaptures({ runCycle, isCycleRunning: () => running, policy: () => policy });
    return { runCycle, stop, starts: () => starts.map((s) => s - t0), setRunning: (v: boolean) => (running = v) };
  }

  it("captures at once, then one interval after the start, then one interval after each cycle's end", async () => {
    const h = harness(5_000);
    await vi.advanceTimersByTimeAsync(3 * MIN + 20_000);
    // At once; the first timer counts from the start (not waiting for the first cycle);
    // the later ones from the end of the previous turn's cycle.
    expect(h.starts()).toEqual([0, MIN, 2 * MIN + 5_000, 3 * MIN + 10_000]);
    h.stop();
  });

  it("a start that finds a cycle running captures nothing at once but arms the timer", async () => {
    let running = true;
    const runCycle = vi.fn(async () => {});
    const stop = scheduleCaptures({ runCycle, isCycleRunning: () => running, policy: () => ({ screenshot_interval_minutes: 1 }) });
    expect(runCycle).not.toHaveBeenCalled();
    running = false;
    await vi.advanceTimersByTimeAsync(MIN);
    expect(runCycle).toHaveBeenCalledTimes(1);
    stop();
  });

  it("a timer turn that finds a cycle still running captures nothing and arms the next turn", async () => {
    const h = harness(0);
    await vi.advanceTimersByTimeAsync(0);
    h.setRunning(true); // a cycle started elsewhere is still running at the next turn
    await vi.advanceTimersByTimeAsync(MIN);
    expect(h.runCycle).toHaveBeenCalledTimes(1);
    h.setRunning(false);
    await vi.advanceTimersByTimeAsync(MIN);
    expect(h.runCycle).toHaveBeenCalledTimes(2);
    h.stop();
  });

  it("reads the policy at each arming", async () => {
    let policy = { screenshot_interval_minutes: 1 };
    const runCycle = vi.fn(async () => {});
    const stop = scheduleCaptures({ runCycle, isCycleRunning: () => false, policy: () => policy });
    policy = { screenshot_interval_minutes: 3 }; // the first timer was armed with 1 minute
    await vi.advanceTimersByTimeAsync(MIN);
    expect(runCycle).toHaveBeenCalledTimes(2);
    await vi.advanceTimersByTimeAsync(2 * MIN);
    expect(runCycle).toHaveBeenCalledTimes(2);
    await vi.advanceTimersByTimeAsync(MIN);
    expect(runCycle).toHaveBeenCalledTimes(3);
    stop();
  });

  it("stopping during a cycle lets it finish and no cycle follows", async () => {
    const h = harness(20_000);
    await vi.advanceTimersByTimeAsync(MIN + 1_000); // the second cycle is running
    expect(h.runCycle).toHaveBeenCalledTimes(2);
    h.stop();
    await vi.advanceTimersByTimeAsync(30 * MIN);
    expect(h.runCycle).toHaveBeenCalledTimes(2);
    expect(vi.getTimerCount()).toBe(0);
  });

  it("stopping while armed cancels the pending timer", async () => {
    const h = harness(0);
    await vi.advanceTimersByTimeAsync(10_000);
    h.stop();
    expect(vi.getTimerCount()).toBe(0);
    await vi.advanceTimersByTimeAsync(5 * MIN);
    expect(h.runCycle).toHaveBeenCalledTimes(1);
  });
});
