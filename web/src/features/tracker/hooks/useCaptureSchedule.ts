import { useQueryClient } from "@tanstack/react-query";
import { useEffect } from "react";
import { useTrackerStore } from "../state/tracker-store";
import { captureCycle } from "../lib/capture-cycle";
import { scheduleCaptures } from "../lib/schedule";
import { noteSessionRunning } from "../lib/work-session-runner";

// Runs the capture schedule while `active` holds (a work session is active and its contract
// is selected and listed); a new session starts it afresh with a capture.
export function useCaptureSchedule(active: boolean, sessionId: unknown): void {
  const queryClient = useQueryClient();
  useEffect(() => {
    if (!active) return;
    const store = useTrackerStore.getState;
    return scheduleCaptures({
      runCycle: () => {
        noteSessionRunning();
        return captureCycle({ queryClient });
      },
      isCycleRunning: () => store().captureRunning,
      policy: () => store().policy,
    });
  }, [active, sessionId, queryClient]);
}
