import { loadQueue } from "../../../lib/bridge/tracking";
import { useTrackerStore } from "../state/tracker-store";

// The pending-count tile reads this snapshot; a failed read keeps the one before.
export async function refreshQueueSnapshot(): Promise<void> {
  try {
    useTrackerStore.getState().set({ queueSnapshot: await loadQueue() });
  } catch (error) {
    console.error("queue snapshot failed", error);
  }
}
