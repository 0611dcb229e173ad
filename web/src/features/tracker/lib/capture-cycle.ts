// One capture: read and restart the activity window, capture, and send the segment and its
// screenshots to the service, or queue them for the re-upload passes. Never fails to its
// caller; failures show through the store's errorText and the console.
import type { QueryClient } from "@tanstack/react-query";
import { postScreenshots, postSegments } from "../../../lib/api/endpoints";
import { markWorkDiaryStale } from "../../../lib/api/queries";
import {
  checkScreenPermission,
  enqueueScreenshot,
  enqueueSegment,
  readActivity,
  readCaptureBytes,
  removeCaptureFile,
  takeScreenshots,
} from "../../../lib/bridge/tracking";
import { errorMessage } from "../../../lib/error-message";
import { nextTurn } from "../../../lib/next-turn";
import { newLocalUuid } from "../../../lib/uuid";
import { useTrackerStore, type LastCapture } from "../state/tracker-store";
import {
  buildScreenshotDrafts,
  buildSegment,
  captureIntervalMs,
  toScreenshotInput,
  toSegmentInput,
  trimmedMemo,
  type CapturedSegment,
  type ScreenshotDraft,
} from "./capture-records";
import { notifyCaptureReady } from "./notify";
import { showPreview } from "./preview";
import { refreshQueueSnapshot } from "./queue-snapshot";
import { buildScreenshotBatch, confirmedId, reusingRead } from "./screenshot-batch";

export const NO_CONTRACT_TEXT = "اختر عقداً قبل التقاط لقطة.";
export const NO_SESSION_TEXT = "ابدأ جلسة التتبع قبل التقاط لقطة.";
export const PERMISSION_TEXT = "يحتاج التطبيق إلى إذن تسجيل الشاشة من النظام قبل الالتقاط.";
export const CAPTURE_BLOCKED_TEXT = "تم حظر التقاط الشاشة. يرجى منح صلاحية Screen Recording أولاً.";
export const NOTHING_CAPTURED_TEXT = "تعذر التقاط الشاشة (قد يكون Wayland أو صلاحية مفقودة).";
export const CYCLE_FAILED_TEXT = "فشل التقاط/رفع اللقطة";
// The batch answer did not name every screenshot: those not named count as not stored, and
// the queue sends them again.
export const NO_BATCH_MAP_TEXT = "لم يؤكد الخادم استلام اللقطات";

export interface CycleEnv {
  queryClient: QueryClient;
  // The web view's network state; a browser that does not tell counts as online.
  isOnline?: () => boolean;
}

const browserOnline = () => typeof navigator === "undefined" || navigator.onLine !== false;

// The bytes it read, which the batch takes again, or null when they could not be read. The
// read and the preview's Blob each take the script thread for a while: a turn between them.
async function buildPreview(row: ScreenshotDraft): Promise<Uint8Array<ArrayBuffer> | null> {
  try {
    const png = await readCaptureBytes(row.file_path);
    await nextTurn();
    await showPreview(png);
    return png;
  } catch (error) {
    console.warn("failed to build local preview", error);
    return null;
  }
}

async function enqueueRows(rows: ScreenshotDraft[]): Promise<void> {
  await Promise.all(rows.map((row) => enqueueScreenshot(toScreenshotInput(row))));
}

export async function captureCycle(env: CycleEnv): Promise<void> {
  const store = useTrackerStore.getState;
  // The session's own contract: the selection may have moved since the start was pressed.
  const { sessionContract: contract, sessionId, memoText, policy } = store();
  if (!contract) {
    store().set({ errorText: NO_CONTRACT_TEXT });
    return;
  }
  if (sessionId === null || sessionId === undefined) {
    store().set({ errorText: NO_SESSION_TEXT });
    return;
  }

  store().set({ captureRunning: true, errorText: null });
  const memo = trimmedMemo(memoText);
  let segment: CapturedSegment | null = null;
  let rows: ScreenshotDraft[] = [];
  try {
    try {
      const permission = await checkScreenPermission();
      store().set({ screenPermission: permission });
      if (!permission.granted) throw new Error(PERMISSION_TEXT);

      const activity = await readActivity(true);
      store().set({ lastActivity: activity });

      const shots = await takeScreenshots(policy?.capture_all_monitors === true);
      if (shots.permission_required) throw new Error(CAPTURE_BLOCKED_TEXT);
      if (shots.captures.length === 0) throw new Error(NOTHING_CAPTURED_TEXT);

      segment = buildSegment({
        sessionId,
        contractId: contract.id,
        memo,
        activity,
        intervalMs: captureIntervalMs(policy),
        endMs: Date.now(),
        localUuid: newLocalUuid(),
      });
      rows = buildScreenshotDrafts(segment, shots.captures, newLocalUuid);
      const endedAt = segment.payload.ended_at;
      const firstPng = await buildPreview(rows[0]);

      if (!(env.isOnline ?? browserOnline)()) {
        await enqueueSegment(toSegmentInput(segment));
        await enqueueRows(rows);
        await refreshQueueSnapshot();
        store().set({ lastCapture: { id: rows[0].local_uuid, timestamp: endedAt, remoteId: null }, lastCaptureAt: endedAt });
        await notifyCaptureReady(contract.project_title, endedAt);
        return;
      }

      await postSegments(segment.session_id, segment.contract_id, [segment.payload]);
      const answer = await postScreenshots(await buildScreenshotBatch(rows, reusingRead(rows[0].file_path, firstPng)));
      if (!answer || typeof answer.map !== "object" || answer.map === null) throw new Error(NO_BATCH_MAP_TEXT);
      // The segment is stored; a screenshot that the map does not name is not, and waits in
      // the queue with its file.
      const unconfirmed = rows.filter((row) => confirmedId(answer, row.local_uuid) === undefined);
      const confirmed = rows.filter((row) => !unconfirmed.includes(row));
      const lastCapture: LastCapture = { id: rows[0].local_uuid, timestamp: endedAt };
      const remoteId = confirmedId(answer, rows[0].local_uuid);
      if (remoteId !== undefined) lastCapture.remoteId = remoteId;
      store().set({ lastCapture, lastCaptureAt: endedAt });
      if (unconfirmed.length > 0) {
        await enqueueRows(unconfirmed);
        await refreshQueueSnapshot();
        store().set({ errorText: NO_BATCH_MAP_TEXT });
      }
      await notifyCaptureReady(contract.project_title, endedAt);
      void markWorkDiaryStale(env.queryClient, contract.id);
      // A file that cannot be deleted stays on disk; the records are with the service.
      await Promise.allSettled(confirmed.map((row) => removeCaptureFile(row.file_path)));
    } catch (failure) {
      // The queue owns whatever was built; a queue write that fails here ends the cycle.
      if (segment) await enqueueSegment(toSegmentInput(segment));
      if (rows.length > 0) {
        await enqueueRows(rows);
        const endedAt = rows[0].captured_at;
        store().set({ lastCapture: { id: rows[0].local_uuid, timestamp: endedAt, remoteId: null }, lastCaptureAt: endedAt });
      }
      if (segment || rows.length > 0) await refreshQueueSnapshot();
      // Errors raised by the page (its checks, the API client) show their message; a native
      // command's refusal is a plain text and shows the fixed one.
      store().set({ errorText: errorMessage(failure, CYCLE_FAILED_TEXT) });
    }
  } catch (queueFailure) {
    console.error("capture cycle: queue write failed", queueFailure);
  } finally {
    store().set({ captureRunning: false });
  }
}
