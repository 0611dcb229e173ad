// The records one capture makes, and their queue forms. Pure mappings.
import type { SegmentActivity, SegmentPayload, TrackingPolicy, WorkSessionId } from "../../../lib/api/records";
import type {
  ActivitySnapshot,
  CaptureResult,
  EnqueueScreenshotInput,
  EnqueueSegmentInput,
  ScreenshotFields,
} from "../../../lib/bridge/tracking";

const MINUTE_MS = 60_000;
export const DEFAULT_INTERVAL_MINUTES = 10;
// A segment below 20 % activity is flagged for the service.
const LOW_ACTIVITY_PERCENT = 20;

export interface CapturedSegment {
  session_id: WorkSessionId;
  contract_id: number;
  payload: SegmentPayload;
}

// One row per captured screen, in the fields' order of the queue input.
export type ScreenshotDraft = ScreenshotFields;

// Never below one minute; a policy value of 0 gives one minute.
export function captureIntervalMs(policy: TrackingPolicy | undefined): number {
  return Math.max(1, policy?.screenshot_interval_minutes ?? DEFAULT_INTERVAL_MINUTES) * MINUTE_MS;
}

// At least 60 s and at most one interval; a window that reports no length counts as one interval.
export function clampSegmentSpan(measuredMs: number | null | undefined, intervalMs: number): number {
  const measured = measuredMs ? measuredMs : intervalMs;
  return Math.min(intervalMs, Math.max(MINUTE_MS, measured));
}

export function activityFields(snapshot: ActivitySnapshot, seconds: number): SegmentActivity {
  if (!snapshot.supported || snapshot.permission_required) {
    return { keyboard_count: 0, mouse_count: 0, active_percent: 0, idle_seconds: seconds };
  }
  return {
    keyboard_count: snapshot.keyboard_count,
    mouse_count: snapshot.mouse_count,
    active_percent: snapshot.active_percent,
    idle_seconds: snapshot.idle_seconds ?? seconds,
  };
}

export function trimmedMemo(memoText: string): string | null {
  const memo = memoText.trim();
  return memo === "" ? null : memo;
}

export interface SegmentFacts {
  sessionId: WorkSessionId;
  contractId: number;
  memo: string | null;
  activity: ActivitySnapshot;
  intervalMs: number;
  endMs: number;
  localUuid: string;
}

export function buildSegment(facts: SegmentFacts): CapturedSegment {
  const span = clampSegmentSpan(facts.activity.duration_ms, facts.intervalMs);
  const durationSeconds = Math.floor(span / 1000);
  const activity = activityFields(facts.activity, durationSeconds);
  return {
    session_id: facts.sessionId,
    contract_id: facts.contractId,
    payload: {
      local_uuid: facts.localUuid,
      started_at: new Date(facts.endMs - span).toISOString(),
      ended_at: new Date(facts.endMs).toISOString(),
      duration_seconds: durationSeconds,
      memo: facts.memo,
      activity,
      is_manual: false,
      is_low_activity: activity.active_percent < LOW_ACTIVITY_PERCENT,
    },
  };
}

export function buildScreenshotDrafts(
  segment: CapturedSegment,
  captures: CaptureResult[],
  newUuid: () => string,
): ScreenshotDraft[] {
  return captures.map((capture) => ({
    local_uuid: newUuid(),
    contract_id: segment.contract_id,
    segment_local_uuid: segment.payload.local_uuid,
    captured_at: segment.payload.ended_at,
    monitor_index: capture.monitor_index,
    width: capture.width,
    height: capture.height,
    sha256: capture.sha256,
    file_path: capture.path,
  }));
}

export function toSegmentInput(segment: CapturedSegment): EnqueueSegmentInput {
  const { payload } = segment;
  return {
    local_uuid: payload.local_uuid,
    // The queue keeps the service's session id as text, whatever its JSON type.
    session_id: typeof segment.session_id === "string" ? segment.session_id : JSON.stringify(segment.session_id),
    contract_id: segment.contract_id,
    started_at: payload.started_at,
    ended_at: payload.ended_at,
    duration_seconds: payload.duration_seconds,
    memo: payload.memo,
    keyboard_count: payload.activity.keyboard_count,
    mouse_count: payload.activity.mouse_count,
    active_percent: payload.activity.active_percent,
    idle_seconds: payload.activity.idle_seconds,
    is_manual: payload.is_manual,
    is_low_activity: payload.is_low_activity,
    attempts: 0,
    last_attempt_at: null,
  };
}

export function toScreenshotInput(row: ScreenshotDraft): EnqueueScreenshotInput {
  return {
    local_uuid: row.local_uuid,
    contract_id: row.contract_id,
    segment_local_uuid: row.segment_local_uuid,
    captured_at: row.captured_at,
    monitor_index: row.monitor_index,
    width: row.width,
    height: row.height,
    sha256: row.sha256,
    file_path: row.file_path,
    attempts: 0,
    last_attempt_at: null,
  };
}
