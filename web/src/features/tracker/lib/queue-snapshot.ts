import { loadQueue, type QueueSnapshot } from "../../../lib/bridge/tracking";
import { useTrackerStore } from "../state/tracker-store";

// Rows are flat records of texts, numbers, booleans and nulls.
function sameRows<T extends object>(a: readonly T[], b: readonly T[]): boolean {
  if (a.length !== b.length) return false;
  return a.every((row, i) => {
    const other = b[i] as Record<string, unknown>;
    const keys = Object.keys(row);
    return keys.length === Object.keys(other).length && keys.every((k) => Object.is((row as Record<string, unknown>)[k], other[k]));
  });
}

export function sameSnapshot(a: QueueSnapshot, b: QueueSnapshot): boolean {
  return sameRows(a.segments, b.segments) && sameRows(a.screenshots, b.screenshots);
}

// Most snapshots of an idle window answer what the last one did: such an answer leaves the
// store as it is, so that nothing that reads it wakes every 15 seconds.
export function storeQueueSnapshot(snapshot: QueueSnapshot): void {
  const store = useTrackerStore.getState();
  if (!sameSnapshot(store.queueSnapshot, snapshot)) store.set({ queueSnapshot: snapshot });
}

// The pending-count tile reads this snapshot; a failed read keeps the one before.
export async function refreshQueueSnapshot(): Promise<void> {
  try {
    storeQueueSnapshot(await loadQueue());
  } catch (error) {
    console.error("queue snapshot failed", error);
  }
}
