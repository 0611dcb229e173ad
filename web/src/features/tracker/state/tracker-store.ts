import { create } from "zustand";
import type { Contract, TrackingPolicy, WorkSessionId } from "../../../lib/api/records";

// What the tracker window's capture cycle, re-upload passes and screen share. One store per
// page copy; it lives while the page does, and the screen resets it when it opens.

export interface ScreenPermission {
  granted: boolean;
  platform: string;
}

export interface ActivitySnapshot {
  supported: boolean;
  permission_required: boolean;
  keyboard_count: number;
  mouse_count: number;
  idle_seconds: number;
  active_percent: number;
  duration_ms: number;
  last_error: string | null;
}

export type QueueStatus = "pending" | "uploaded" | "dead";

export interface SegmentRow {
  local_uuid: string;
  session_id: string;
  contract_id: number;
  started_at: string;
  ended_at: string;
  duration_seconds: number;
  keyboard_count: number;
  mouse_count: number;
  active_percent: number;
  idle_seconds: number;
  is_manual: boolean;
  is_low_activity: boolean;
  memo: string | null;
  attempts: number;
  last_attempt_at: number | null;
  status: QueueStatus;
  sha256: string | null;
}

export interface ScreenshotRow {
  local_uuid: string;
  contract_id: number;
  segment_local_uuid: string;
  captured_at: string;
  monitor_index: number;
  width: number;
  height: number;
  sha256: string;
  file_path: string;
  attempts: number;
  last_attempt_at: number | null;
  status: QueueStatus;
}

export interface QueueSnapshot {
  segments: SegmentRow[];
  screenshots: ScreenshotRow[];
}

export interface LastCapture {
  id: string;
  timestamp: string;
  // null: the cycle did not send it; absent: the batch answer did not name it.
  remoteId?: number | string | null;
}

export interface TrackerState {
  // Read by a cycle as they stand when it starts.
  sessionId: WorkSessionId | null;
  selectedContract: Contract | null;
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
  set: (patch: Partial<Omit<TrackerState, "set" | "reset">>) => void;
  reset: () => void;
}

const initial = {
  sessionId: null,
  selectedContract: null,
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
} satisfies Omit<TrackerState, "set" | "reset">;

export const useTrackerStore = create<TrackerState>()((set) => ({
  ...initial,
  set: (patch) => set(patch),
  reset: () => set(initial),
}));
