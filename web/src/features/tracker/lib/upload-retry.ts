// The re-upload pass: every due queued record is sent again, one at a time, segments first.
// Only the service's refusal of a record (or the record's own fault, such as a lost capture
// file) counts against it, and the fifth gives it up; any other failure changes nothing.
import type { QueryClient } from "@tanstack/react-query";
import { postScreenshots, postSegments } from "../../../lib/api/endpoints";
import { markWorkDiaryStale } from "../../../lib/api/queries";
import type { SegmentPayload } from "../../../lib/api/records";
import {
  loadQueue,
  reportFailedAttempt,
  reportUploaded,
  type QueueSnapshot,
  type ScreenshotRow,
  type SegmentRow,
} from "../../../lib/bridge/tracking";
import { useTrackerStore } from "../state/tracker-store";
import { storeQueueSnapshot } from "./queue-snapshot";
import { failureRule, isFinalAttempt, isRetryDue, UnconfirmedError, type Random } from "./retry-rules";
import { buildScreenshotBatch, confirmedId } from "./screenshot-batch";

export const MISSING_FILE_TEXT = "تم تجاهل لقطة مفقودة من القرص.";
export const DEAD_SCREENSHOT_TEXT = "إحدى اللقطات تالفة أو مفقودة وتم وضعها في حالة متوقفة.";
// Logged when the batch answer does not name the screenshot sent.
const UNCONFIRMED_TEXT = "screenshot batch answer did not name the screenshot";

// What a failed send leaves for the rest of the pass.
type Outcome = "next" | "end pass";

export interface PassEnv {
  queryClient: QueryClient;
  now?: () => number;
  random?: Random;
}

export function segmentPayloadOf(row: SegmentRow): SegmentPayload {
  return {
    local_uuid: row.local_uuid,
    started_at: row.started_at,
    ended_at: row.ended_at,
    duration_seconds: row.duration_seconds,
    memo: row.memo ?? null,
    activity: {
      keyboard_count: row.keyboard_count,
      mouse_count: row.mouse_count,
      active_percent: row.active_percent,
      idle_seconds: row.idle_seconds,
    },
    is_manual: row.is_manual,
    is_low_activity: row.is_low_activity,
  };
}

function due(row: SegmentRow | ScreenshotRow, env: PassEnv): boolean {
  return row.status !== "dead" && isRetryDue(row.attempts, row.last_attempt_at, (env.now ?? Date.now)(), env.random);
}

// The contracts whose hours log the pass changed. Each is marked stale once, when the pass
// ends: a backlog of rows would otherwise have every screen showing the log read it again
// after each row.
type Changed = Set<number>;

async function resendSegment(row: SegmentRow, changed: Changed): Promise<Outcome> {
  try {
    await postSegments(row.session_id, row.contract_id, [segmentPayloadOf(row)]);
    // The service holds it now, whatever the queue's report says.
    changed.add(row.contract_id);
    await reportUploaded("segment", row.local_uuid);
    return "next";
  } catch (error) {
    console.error("reupload segment failed", error);
    const rule = failureRule(error);
    if (rule.counts) await reportFailedAttempt("segment", row.local_uuid, isFinalAttempt(row.attempts));
    return rule.endsPass ? "end pass" : "next";
  }
}

async function resendScreenshot(row: ScreenshotRow, changed: Changed): Promise<Outcome> {
  const set = useTrackerStore.getState().set;
  if (row.file_path === "") {
    await reportFailedAttempt("screenshot", row.local_uuid, true);
    set({ errorText: MISSING_FILE_TEXT });
    return "next";
  }
  try {
    const answer = await postScreenshots(await buildScreenshotBatch([row]));
    // Only a screenshot that the service named is stored; the upload report deletes its file.
    if (confirmedId(answer, row.local_uuid) === undefined) throw new UnconfirmedError(UNCONFIRMED_TEXT);
    changed.add(row.contract_id);
    await reportUploaded("screenshot", row.local_uuid);
    return "next";
  } catch (error) {
    console.error("reupload screenshot failed", error);
    const rule = failureRule(error);
    if (rule.counts) {
      const final = isFinalAttempt(row.attempts);
      await reportFailedAttempt("screenshot", row.local_uuid, final);
      if (final) set({ errorText: DEAD_SCREENSHOT_TEXT });
    }
    return rule.endsPass ? "end pass" : "next";
  }
}

export async function uploadRetryPass(env: PassEnv): Promise<void> {
  let snapshot: QueueSnapshot;
  try {
    snapshot = await loadQueue();
  } catch (error) {
    console.error("failed loading queue", error);
    return;
  }
  storeQueueSnapshot(snapshot);

  const changed: Changed = new Set();
  try {
    let outcome: Outcome = "next";
    for (const row of snapshot.segments) {
      if (due(row, env)) outcome = await resendSegment(row, changed);
      if (outcome === "end pass") break;
    }

    let screenshots = snapshot.screenshots;
    try {
      screenshots = (await loadQueue()).screenshots;
    } catch {
      // The first snapshot's rows serve.
    }
    for (const row of screenshots) {
      if (outcome === "end pass") break;
      if (due(row, env)) outcome = await resendScreenshot(row, changed);
    }
  } catch (error) {
    // A failure report the queue refused: the next trigger starts over.
    console.error("reupload pass ended", error);
    return;
  } finally {
    for (const contractId of changed) void markWorkDiaryStale(env.queryClient, contractId);
  }

  try {
    storeQueueSnapshot(await loadQueue());
  } catch {
    // The snapshot of the pass's start stays.
  }
}

// Passes never overlap: a trigger that arrives while a pass runs is kept, and one more pass
// runs when the current one ends (any number of such triggers make one pass). A trigger
// during the pass may mean that the network came back after the pass met its rows.
export function createPassRunner(runPass: () => Promise<void>): () => Promise<void> {
  let running: Promise<void> | null = null;
  let again = false;
  const loop = async () => {
    do {
      again = false;
      try {
        await runPass();
      } catch (error) {
        console.error("reupload pass failed", error);
      }
    } while (again);
    running = null;
  };
  return () => {
    if (running) {
      again = true;
      return running;
    }
    running = loop();
    return running;
  };
}
