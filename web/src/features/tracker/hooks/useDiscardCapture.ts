import { useQueryClient } from "@tanstack/react-query";
import { useCallback } from "react";
import { discardScreenshot } from "../../../lib/api/endpoints";
import { markWorkDiaryStale } from "../../../lib/api/queries";
import { useTrackerStore } from "../state/tracker-store";

// Forgets the last capture; one the service has (a remote id) is discarded there too. A
// queued capture is only forgotten here: the queue still uploads it. The preview stays.
export function useDiscardCapture(): () => Promise<void> {
  const queryClient = useQueryClient();
  return useCallback(async () => {
    const store = useTrackerStore.getState();
    const remoteId = store.lastCapture?.remoteId;
    const contractId = store.sessionContract?.id;
    store.set({ lastCapture: null, lastCaptureAt: null });
    if (remoteId == null) return;
    try {
      await discardScreenshot(remoteId);
      if (contractId !== undefined) await markWorkDiaryStale(queryClient, contractId);
    } catch (error) {
      console.error("discard failed", error);
    }
  }, [queryClient]);
}
