import { useEffect } from "react";
import { useContracts, useTrackingPolicy } from "../../../lib/api/queries";
import { captureIntervalMs } from "../lib/capture-records";
import { releasePreview } from "../lib/preview";
import { useTrackerStore } from "../state/tracker-store";
import { useCaptureSchedule } from "./useCaptureSchedule";
import { useHousekeeping } from "./useHousekeeping";
import { useUploadRetry } from "./useUploadRetry";

// Everything the tracker screen runs beside its rendering: the capture schedule while a work
// session is active on a listed contract, the re-upload passes, and the housekeeping timers.
// Mounted once by the screen; reads and writes the tracker store.
export function useTrackingLoop(): void {
  // The policy as last fetched: absent until the first read ends, kept when a re-read fails.
  // Held against the store's reset too, whichever of the screen's effects runs first.
  const fetchedPolicy = useTrackingPolicy().data;
  useEffect(() => {
    if (fetchedPolicy === undefined) return;
    const apply = () => {
      if (useTrackerStore.getState().policy !== fetchedPolicy) useTrackerStore.getState().set({ policy: fetchedPolicy });
    };
    apply();
    return useTrackerStore.subscribe(apply);
  }, [fetchedPolicy]);

  const contracts = useContracts().data;
  const sessionId = useTrackerStore((s) => s.sessionId);
  const sessionContractId = useTrackerStore((s) => s.sessionContract?.id ?? null);
  const listed = sessionContractId !== null && (contracts ?? []).some((c) => c.id === sessionContractId);
  useCaptureSchedule(sessionId !== null && sessionId !== undefined && listed, sessionId);

  useUploadRetry(captureIntervalMs(useTrackerStore((s) => s.policy)));
  useHousekeeping();

  useEffect(() => () => releasePreview(), []);
}
