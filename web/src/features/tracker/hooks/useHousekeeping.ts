import { useEffect } from "react";
import { purgeQueue } from "../../../lib/bridge/tracking";
import { refreshQueueSnapshot } from "../lib/queue-snapshot";
import { useTrackerStore } from "../state/tracker-store";

export const CLOCK_PERIOD_MS = 1_000;
export const SNAPSHOT_PERIOD_MS = 15_000;
export const CLEANUP_PERIOD_MS = 600_000;

// The tracker screen's clock, queue snapshot and queue clean-up, while it is mounted.
export function useHousekeeping(): void {
  useEffect(() => {
    const set = useTrackerStore.getState().set;
    const tick = () => set({ clockNow: performance.now() });
    tick();
    void refreshQueueSnapshot();
    const timers = [
      setInterval(tick, CLOCK_PERIOD_MS),
      setInterval(() => void refreshQueueSnapshot(), SNAPSHOT_PERIOD_MS),
      setInterval(() => {
        purgeQueue().catch((error: unknown) => console.warn("queue cleanup failed", error));
      }, CLEANUP_PERIOD_MS),
    ];
    return () => timers.forEach(clearInterval);
  }, []);
}
