// Capture, activity and upload-queue commands. Every refusal arrives as the command's
// error text, a plain string.
import { invoke, invokeBytes } from "./invoke";

export interface CaptureResult {
  path: string;
  sha256: string;
  width: number;
  height: number;
  monitor_index: number;
  encrypted: boolean;
}

export interface CaptureResponse {
  captures: CaptureResult[];
  permission_required: boolean;
  supported: boolean;
  reason: string | null;
}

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
export type QueueKind = "segment" | "screenshot";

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

// The fields of one screenshot that the page fills, in the order of the queue's records.
export interface ScreenshotFields {
  local_uuid: string;
  contract_id: number;
  segment_local_uuid: string;
  captured_at: string;
  monitor_index: number;
  width: number;
  height: number;
  sha256: string;
  file_path: string;
}

export interface ScreenshotRow extends ScreenshotFields {
  attempts: number;
  last_attempt_at: number | null;
  status: QueueStatus;
}

export interface QueueSnapshot {
  segments: SegmentRow[];
  screenshots: ScreenshotRow[];
}

// What the page gives the queue; status and sha256 are left to the queue.
export interface EnqueueSegmentInput {
  local_uuid: string;
  session_id: string;
  contract_id: number;
  started_at: string;
  ended_at: string;
  duration_seconds: number;
  memo: string | null;
  keyboard_count: number;
  mouse_count: number;
  active_percent: number;
  idle_seconds: number;
  is_manual: boolean;
  is_low_activity: boolean;
  attempts: number;
  last_attempt_at: number | null;
}

export interface EnqueueScreenshotInput extends ScreenshotFields {
  attempts: number;
  last_attempt_at: number | null;
}

export const QUEUE_RETENTION_MINUTES = 60;

// The cycle's next call reads the first capture's file for its preview: asked for ahead, it
// comes with this answer and costs the page no trip of its own.
export function takeScreenshots(captureAll: boolean): Promise<CaptureResponse> {
  return invoke<CaptureResponse>("capture_screenshot", { captureAll }, { ahead: true });
}

// The PNG's bytes, asked for as bytes: the command's JSON form (an array of numbers) would
// cost a text several times the PNG's size and a parse of it on the page's thread.
export function readCaptureBytes(path: string): Promise<Uint8Array<ArrayBuffer>> {
  return invokeBytes("read_capture_file", { path });
}

export async function removeCaptureFile(path: string): Promise<void> {
  await invoke("delete_capture", { path });
}

export function checkScreenPermission(): Promise<ScreenPermission> {
  return invoke<ScreenPermission>("screen_permission");
}

export function readActivity(reset: boolean): Promise<ActivitySnapshot> {
  return invoke<ActivitySnapshot>("activity_snapshot", { reset });
}

export function loadQueue(): Promise<QueueSnapshot> {
  return invoke<QueueSnapshot>("queue_snapshot");
}

export async function enqueueSegment(payload: EnqueueSegmentInput): Promise<void> {
  await invoke("queue_enqueue_segment", { payload });
}

export async function enqueueScreenshot(payload: EnqueueScreenshotInput): Promise<void> {
  await invoke("queue_enqueue_screenshot", { payload });
}

export async function reportUploaded(kind: QueueKind, localUuid: string): Promise<void> {
  await invoke("queue_mark_uploaded", { kind, localUuid });
}

export async function reportFailedAttempt(kind: QueueKind, localUuid: string, dead: boolean): Promise<void> {
  await invoke("queue_mark_attempt", { kind, localUuid, dead });
}

export async function purgeQueue(): Promise<void> {
  await invoke("queue_cleanup", { retentionMinutes: QUEUE_RETENTION_MINUTES });
}
