import { create } from "zustand";
import type { Contract, TrackingPolicy, WorkSessionId } from "../../../lib/api/records";
import type { ActivitySnapshot, QueueSnapshot, ScreenPermission } from "../../../lib/bridge/tracking";
import type { StopRecord } from "../../../lib/work-records";

// The native records the store holds are declared beside their commands.
export type {
  ActivitySnapshot,
  QueueSnapshot,
  QueueStatus,
  ScreenPermission,
  ScreenshotRow,
  SegmentRow,
} from "../../../lib/bridge/tracking";

// What the tracker window's capture cycle, re-upload passes and screen share. One store per
// page copy; it lives while the page does, and the screen resets it when it opens.

export interface LastCapture {
  id: string;
  timestamp: string;
  // null: the cycle did not send it; absent: the batch answer did not name it.
  remoteId?: number | string | null;
}

export interface TrackerState {
  // Read by a cycle as they stand when it starts. The work-session machine writes these five.
  sessionId: WorkSessionId | null;
  // The contract a session was started for: fixed from the press of start until the session
  // ends, whatever the selection or the contract list do meanwhile.
  sessionContract: Contract | null;
  // A start request is on its way.
  sessionStarting: boolean;
  // The latest stop of the user that the service has not confirmed yet: capturing ended at
  // its `stoppedAt`, and it is delivered when it can be.
  keptStop: StopRecord | null;
  // The web view's network state, as the stop's delivery follows it.
  online: boolean;
  memoText: string;
  policy: TrackingPolicy | undefined;
  // Written by cycles and passes.
  captureRunning: boolean;
  errorText: string | null;
  screenPermission: ScreenPermission | null;
  lastActivity: ActivitySnapshot | null;
  previewUrl: string | null;
  lastCapture: LastCapture | null;
  lastCaptureAt: string | null;
  queueSnapshot: QueueSnapshot;
  // The one-second clock: the monotonic time (performance.now) of its last tick.
  clockNow: number;
  set: (patch: Partial<Omit<TrackerState, "set" | "reset">>) => void;
  reset: () => void;
}

const initial = {
  sessionId: null,
  sessionContract: null,
  sessionStarting: false,
  keptStop: null,
  online: true,
  memoText: "",
  policy: undefined,
  captureRunning: false,
  errorText: null,
  screenPermission: null,
  lastActivity: null,
  previewUrl: null,
  lastCapture: null,
  lastCaptureAt: null,
  queueSnapshot: { segments: [], screenshots: [] },
  clockNow: 0,
} satisfies Omit<TrackerState, "set" | "reset">;

export const useTrackerStore = create<TrackerState>()((set) => ({
  ...initial,
  set: (patch) => set(patch),
  reset: () => set(initial),
}));
