import { apiRequest } from "./client";
import type {
  Contract,
  ManualTimeEntry,
  ScreenshotBatchResult,
  SegmentPayload,
  TrackingPolicy,
  VersionInfo,
  WorkDiary,
  WorkSessionId,
  WorkSessionStart,
} from "./records";

// Bodies are built as object literals so that their keys go out in the order written.
const json = (value: unknown) => JSON.stringify(value);

export function fetchContracts(): Promise<Contract[]> {
  return apiRequest<Contract[]>("/contracts");
}

export function fetchConfig(): Promise<TrackingPolicy> {
  return apiRequest<TrackingPolicy>("/config");
}

export function fetchVersion(): Promise<VersionInfo> {
  return apiRequest<VersionInfo>("/version");
}

// `week` is an isoWeekKey value; both parts go into the query as they are.
export function fetchWorkDiary(contractId: number, week: string): Promise<WorkDiary> {
  return apiRequest<WorkDiary>(`/work-diary?contract_id=${contractId}&week=${week}`);
}

export function startWorkSession(contractId: number, deviceId: string, memo?: string | null): Promise<WorkSessionStart> {
  const taskName = (memo ?? "").trim();
  return apiRequest<WorkSessionStart>("/sessions/start", {
    method: "POST",
    body: json({
      contract_id: contractId,
      device_id: deviceId,
      started_at: new Date().toISOString(),
      ...(taskName === "" ? {} : { task_name: taskName }),
    }),
  });
}

// `stoppedAt` is the moment the user stopped, which may be long before the request can leave.
export async function stopWorkSession(sessionId: WorkSessionId, stoppedAt: string): Promise<void> {
  await apiRequest("/sessions/stop", {
    method: "POST",
    body: json({ session_id: sessionId, stopped_at: stoppedAt }),
  });
}

export async function postSegments(sessionId: WorkSessionId, contractId: number, segments: SegmentPayload[]): Promise<void> {
  await apiRequest("/segments/batch", {
    method: "POST",
    body: json({ session_id: sessionId, contract_id: contractId, segments }),
  });
}

export function postScreenshots(form: FormData): Promise<ScreenshotBatchResult> {
  return apiRequest<ScreenshotBatchResult>("/screenshots/batch", { method: "POST", body: form });
}

export async function discardScreenshot(screenshotId: number | string): Promise<void> {
  await apiRequest(`/screenshots/${screenshotId}/discard`, { method: "PATCH" });
}

export async function postManualTime(entry: ManualTimeEntry): Promise<void> {
  await apiRequest("/manual", {
    method: "POST",
    body: json({
      contract_id: entry.contract_id,
      local_uuid: entry.local_uuid,
      started_at: entry.started_at,
      ended_at: entry.ended_at,
      duration_seconds: entry.duration_seconds,
      reason: entry.reason,
    }),
  });
}
