import { useEffect } from "react";
import { purgeQueue } from "../../../lib/bridge/tracking";
import { refreshQueueSnapshot } from "../lib/queue-snapshot";
import { noteSessionRunning } from "../lib/work-session-runner";
import { useTrackerScreenStore } from "../state/screen-store";
import { useTrackerStore } from "../state/tracker-store";

export const CLOCK_PERIOD_MS = 1_000;
export const SNAPSHOT_PERIOD_MS = 15_000;
export const CLEANUP_PERIOD_MS = 600_000;

// The tracker screen's clock, queue snapshot and queue clean-up, while it is mounted.
export function useHousekeeping(): void {
  useEffect(() => {
    void refreshQueueSnapshot();
    const timers = [
      // The running session's record is refreshed on the same wake-up: a window that finds it
      // not refreshed for a minute takes it for one that nobody runs any more.
      setInterval(() => {
        void refreshQueueSnapshot();
        noteSessionRunning();
      }, SNAPSHOT_PERIOD_MS),
      setInterval(() => {
        purgeQueue().catch((error: unknown) => console.warn("queue cleanup failed", error));
      }, CLEANUP_PERIOD_MS),
    ];
    return () => timers.forEach(clearInterval);
  }, []);

  // The clock's time is shown only by the session clock, whose line stays the same while no
  // session runs: the clock then takes its time once and does not wake the page every second
  // for nothing (an idle signed-in window would otherwise cost several times a static page).
  const sessionClockRuns = useTrackerScreenStore((s) => s.sessionClockStart !== null);
  useEffect(() => {
    const tick = () => useTrackerStore.getState().set({ clockNow: performance.now() });
    tick();
    if (!sessionClockRuns) return;
    const timer = setInterval(tick, CLOCK_PERIOD_MS);
    return () => clearInterval(timer);
  }, [sessionClockRuns]);
}
