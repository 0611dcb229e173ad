// @vitest-environment jsdom
// The tracker window's timers and triggers as the screen mounts them, with fake timers.
import { QueryClient, QueryClientProvider } from "@tanstack/react-query";
import { act, useState, type ReactNode } from "react";
import { createRoot, type Root } from "react-dom/client";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { Contract } from "../../../lib/api/records";
import { installBridge } from "../../../test/bridge-stub";
import { QueueStub } from "../../../test/queue-stub";
import { useTrackerScreenStore } from "../state/screen-store";
import { useTrackerStore } from "../state/tracker-store";
import { useHousekeeping } from "./useHousekeeping";
import { useTrackingLoop } from "./useTrackingLoop";
import { useUploadRetry } from "./useUploadRetry";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

const MIN = 60_000;
const CONTRACT: Contract = {
  id: 101, project_title: "تطوير تطبيق المتجر", client_name: "شركة الأفق", status: "active",
  hourly_rate: 25, weekly_limit: 40, allow_manual_time: true, funds_ok: true,
};

let root: Root | null = null;
let invoke: ReturnType<typeof installBridge>;
let queue: QueueStub;

function mount(node: ReactNode, client = new QueryClient()) {
  const container = document.createElement("div");
  root = createRoot(container);
  act(() => root!.render(<QueryClientProvider client={client}>{node}</QueryClientProvider>));
}

function unmount() {
  act(() => root?.unmount());
  root = null;
}

const count = (name: string) => invoke.mock.calls.filter(([n]) => n === name).length;

beforeEach(() => {
  vi.useFakeTimers();
  useTrackerStore.getState().reset();
  useTrackerScreenStore.getState().reset();
  queue = new QueueStub();
  invoke = installBridge({ ...queue.handlers() });
  vi.spyOn(console, "error").mockImplementation(() => {});
  vi.spyOn(console, "warn").mockImplementation(() => {});
});
afterEach(() => {
  if (root) unmount();
  vi.useRealTimers();
  vi.restoreAllMocks();
  vi.unstubAllGlobals();
});

function RetryOnly({ intervalMs }: { intervalMs: number }) {
  useUploadRetry(intervalMs);
  return null;
}

describe("useUploadRetry", () => {
  it("no pass at mount; one on the online event; the timer every max(interval, 10 minutes)", async () => {
    mount(<RetryOnly intervalMs={MIN} />);
    await act(() => vi.advanceTimersByTimeAsync(10 * MIN - 1));
    expect(count("queue_snapshot")).toBe(0);
    await act(() => vi.advanceTimersByTimeAsync(1));
    expect(count("queue_snapshot")).toBe(3); // one pass reads the queue three times

    await act(async () => {
      window.dispatchEvent(new Event("online"));
      await vi.advanceTimersByTimeAsync(0);
    });
    expect(count("queue_snapshot")).toBe(6);

    unmount();
    window.dispatchEvent(new Event("online"));
    await vi.advanceTimersByTimeAsync(60 * MIN);
    expect(count("queue_snapshot")).toBe(6);
  });

  it("a longer interval sets the period; a changed interval starts the timer afresh", async () => {
    let changeInterval: (ms: number) => void = () => {};
    function Changing() {
      const [ms, set] = useStateBox(15 * MIN);
      changeInterval = set;
      useUploadRetry(ms);
      return null;
    }
    mount(<Changing />);
    await act(() => vi.advanceTimersByTimeAsync(14 * MIN));
    expect(count("queue_snapshot")).toBe(0);
    act(() => changeInterval(20 * MIN)); // at 14 minutes: the 15-minute timer never fires
    await act(() => vi.advanceTimersByTimeAsync(19 * MIN));
    expect(count("queue_snapshot")).toBe(0);
    await act(() => vi.advanceTimersByTimeAsync(MIN));
    expect(count("queue_snapshot")).toBe(3);
  });
});

function Housekeeping() {
  useHousekeeping();
  return null;
}

describe("useHousekeeping", () => {
  it("snapshot at open and every 15 s, clean-up every 10 minutes with 60 minutes' retention, clock every second", async () => {
    queue.refuse.set("queue_cleanup", "db error: disk I/O error");
    useTrackerScreenStore.getState().set({ sessionClockStart: performance.now() });
    mount(<Housekeeping />);
    await act(() => vi.advanceTimersByTimeAsync(0));
    expect(count("queue_snapshot")).toBe(1);
    const clock0 = useTrackerStore.getState().clockNow;
    await act(() => vi.advanceTimersByTimeAsync(1_000));
    expect(useTrackerStore.getState().clockNow).toBeGreaterThan(clock0);

    await act(() => vi.advanceTimersByTimeAsync(10 * MIN - 1_001));
    expect(count("queue_snapshot")).toBe(1 + 39);
    expect(count("queue_cleanup")).toBe(0);
    await act(() => vi.advanceTimersByTimeAsync(1));
    expect(invoke.mock.calls.filter(([n]) => n === "queue_cleanup").map(([, a]) => a)).toEqual([{ retentionMinutes: 60 }]);
    expect(console.warn).toHaveBeenCalledWith("queue cleanup failed", "db error: disk I/O error");

    unmount();
    expect(vi.getTimerCount()).toBe(0);
  });

  // An idle window reads the same queue every 15 s: only an answer that differs may wake the
  // store's readers (the whole screen subscribes to it).
  const SEGMENT = {
    local_uuid: "6f1c2a4e-0000-4000-8000-000000000001", session_id: "s-1", contract_id: 101,
    started_at: "2025-03-04T10:10:00.000Z", ended_at: "2025-03-04T10:20:00.000Z", duration_seconds: 600,
    keyboard_count: 4, mouse_count: 9, active_percent: 18, idle_seconds: 500, is_manual: false, is_low_activity: true,
    memo: null, attempts: 0, last_attempt_at: null, status: "pending" as const, sha256: null,
  };
  it.each([
    { name: "the same rows again: the store is left alone", change: () => {}, stored: false },
    { name: "a row counted one more failure", change: () => Object.assign(queue.segments.get(SEGMENT.local_uuid)!, { attempts: 1, last_attempt_at: 5 }), stored: true },
    { name: "a row went dead", change: () => Object.assign(queue.segments.get(SEGMENT.local_uuid)!, { status: "dead" }), stored: true },
    { name: "a row left the queue", change: () => queue.segments.clear(), stored: true },
    { name: "a row joined the queue", change: () => queue.segments.set("second", { ...SEGMENT, local_uuid: "second" }), stored: true },
  ])("periodic snapshot, $name", async ({ change, stored }) => {
    queue.segments.set(SEGMENT.local_uuid, { ...SEGMENT });
    mount(<Housekeeping />);
    await act(() => vi.advanceTimersByTimeAsync(0));
    const first = useTrackerStore.getState().queueSnapshot;
    expect(first.segments).toHaveLength(1);
    const woken = vi.fn();
    const stop = useTrackerStore.subscribe(woken);
    change();
    await act(() => vi.advanceTimersByTimeAsync(15_000));
    stop();
    expect(count("queue_snapshot")).toBe(2);
    expect(woken).toHaveBeenCalledTimes(stored ? 1 : 0);
    const now = useTrackerStore.getState().queueSnapshot;
    if (stored) expect(now).toEqual(queue.snapshot());
    else expect(now).toBe(first);
  });

  it("the clock ticks only while the session clock runs, and takes the time when it starts and stops", async () => {
    await vi.advanceTimersByTimeAsync(250);
    mount(<Housekeeping />);
    await act(() => vi.advanceTimersByTimeAsync(0));
    const opened = useTrackerStore.getState().clockNow;
    expect(opened).toBe(performance.now());
    await act(() => vi.advanceTimersByTimeAsync(5_000));
    expect(useTrackerStore.getState().clockNow).toBe(opened);
    expect(vi.getTimerCount()).toBe(2); // the queue snapshot and the clean-up

    act(() => useTrackerScreenStore.getState().set({ sessionClockStart: performance.now() }));
    const started = useTrackerStore.getState().clockNow;
    expect(started).toBeGreaterThan(opened);
    await act(() => vi.advanceTimersByTimeAsync(3_000));
    expect(useTrackerStore.getState().clockNow).toBe(started + 3_000);

    act(() => useTrackerScreenStore.getState().set({ sessionClockStart: null }));
    const stopped = useTrackerStore.getState().clockNow;
    await act(() => vi.advanceTimersByTimeAsync(5_000));
    expect(useTrackerStore.getState().clockNow).toBe(stopped);
    expect(vi.getTimerCount()).toBe(2);
  });

  it("a failed snapshot keeps the old one", async () => {
    const old = { segments: [], screenshots: [{ local_uuid: "x" }] } as never;
    useTrackerStore.getState().set({ queueSnapshot: old });
    queue.refuse.set("queue_snapshot", "db error: poisoned lock: another task failed inside");
    mount(<Housekeeping />);
    await act(() => vi.advanceTimersByTimeAsync(15_000));
    expect(useTrackerStore.getState().queueSnapshot).toBe(old);
    expect(console.error).toHaveBeenCalledWith("queue snapshot failed", "db error: poisoned lock: another task failed inside");
  });
});

function Loop() {
  useTrackingLoop();
  return null;
}

describe("useTrackingLoop", () => {
  beforeEach(() => {
    // The contract list and the policy as the service answers them.
    vi.stubGlobal("fetch", async (url: string) => {
      const body = url.endsWith("/contracts") ? [CONTRACT] : url.endsWith("/config") ? { screenshot_interval_minutes: 2 } : {};
      return new Response(JSON.stringify(body), { status: 200, headers: { "Content-Type": "application/json" } });
    });
    invoke = installBridge({
      ...queue.handlers(),
      screen_permission: () => ({ granted: true, platform: "linux" }),
      activity_snapshot: () => ({ supported: false, permission_required: false, keyboard_count: 0, mouse_count: 0, idle_seconds: 0, active_percent: 0, duration_ms: 0, last_error: "x" }),
      capture_screenshot: () => ({ captures: [], permission_required: false, supported: true, reason: null }),
    });
  });

  it("captures while a session is active on a listed contract, and stops with the session", async () => {
    mount(<Loop />);
    await act(() => vi.advanceTimersByTimeAsync(0));
    expect(useTrackerStore.getState().policy).toEqual({ screenshot_interval_minutes: 2 });
    act(() => useTrackerStore.getState().reset()); // the screen's reset at open keeps the fetched policy
    expect(useTrackerStore.getState().policy).toEqual({ screenshot_interval_minutes: 2 });
    expect(count("capture_screenshot")).toBe(0);

    act(() => useTrackerStore.getState().set({ sessionContract: CONTRACT, sessionId: "ws_1" }));
    await act(() => vi.advanceTimersByTimeAsync(0));
    expect(count("capture_screenshot")).toBe(1); // at once
    await act(() => vi.advanceTimersByTimeAsync(2 * MIN));
    expect(count("capture_screenshot")).toBe(2); // the policy's interval

    act(() => useTrackerStore.getState().set({ sessionId: null }));
    await act(() => vi.advanceTimersByTimeAsync(10 * MIN));
    expect(count("capture_screenshot")).toBe(2);
  });

  it("a selected contract that is not listed starts no capture", async () => {
    mount(<Loop />);
    act(() => useTrackerStore.getState().set({ sessionContract: { ...CONTRACT, id: 999 }, sessionId: "ws_1" }));
    await act(() => vi.advanceTimersByTimeAsync(5 * MIN));
    expect(count("capture_screenshot")).toBe(0);
  });

  it("releases the preview URL when the screen goes", async () => {
    const revoke = vi.spyOn(URL, "revokeObjectURL").mockImplementation(() => {});
    mount(<Loop />);
    useTrackerStore.getState().set({ previewUrl: "blob:preview-1" });
    unmount();
    expect(revoke).toHaveBeenCalledWith("blob:preview-1");
    expect(useTrackerStore.getState().previewUrl).toBeNull();
  });
});

// A tiny state box, so a test can change a hook's argument from outside.
function useStateBox<T>(initial: T): [T, (v: T) => void] {
  const [v, set] = useState(initial);
  return [v, set];
}
