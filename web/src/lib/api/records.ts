// Records the page reads from the tracker API; only the fields listed are read.

export interface WeekSummary {
  used_minutes?: number;
  remaining_minutes?: number;
}

export interface Contract {
  id: number;
  project_title: string;
  client_name: string;
  status: string;
  hourly_rate: number;
  weekly_limit: number | null;
  week_summary?: WeekSummary;
  allow_manual_time: boolean;
  funds_ok?: boolean;
  block_reason?: string;
}

export interface TrackingPolicy {
  segment_minutes?: number;
  screenshot_interval_minutes?: number;
  screenshot_random_offset_seconds?: number;
  low_activity_idle_minutes?: number;
  capture_all_monitors?: boolean;
  timezone_mode?: string;
  week_start_day?: string;
}

export interface DiaryScreenshot {
  id: number | string;
  thumb_url?: string;
  captured_at?: string;
}

export interface DiarySegment {
  id: number | string;
  local_uuid?: string;
  time_range?: { start?: string; end?: string };
  duration_minutes?: number;
  activity_percent?: number;
  is_manual: boolean;
  is_low_activity: boolean;
  screenshots?: DiaryScreenshot[];
}

export interface DiaryDay {
  date: string;
  total_minutes?: number;
  locked: boolean;
  segments?: DiarySegment[];
}

export interface WorkDiary {
  days?: DiaryDay[];
}

export interface VersionInfo {
  latest_version?: string;
  release_notes?: string;
  force_update?: boolean;
}

// `session_id` is passed back unchanged, whatever its JSON type.
export type WorkSessionId = unknown;

export interface WorkSessionStart {
  session_id: WorkSessionId;
  server_time?: string;
}

export interface ScreenshotBatchResult {
  // An answer without it counts as nothing sent.
  map?: Record<string, number | string>;
}

export interface ManualTimeEntry {
  contract_id: number;
  local_uuid: string;
  started_at: string;
  ended_at: string;
  duration_seconds: number;
  reason: string;
}

export interface SegmentActivity {
  keyboard_count: number;
  mouse_count: number;
  active_percent: number;
  idle_seconds: number;
}

// One segment as the segment batch carries it.
export interface SegmentPayload {
  local_uuid: string;
  started_at: string;
  ended_at: string;
  duration_seconds: number;
  memo: string | null;
  activity: SegmentActivity;
  is_manual: boolean;
  is_low_activity: boolean;
}
