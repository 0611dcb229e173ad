// An in-memory upload queue behind the queue commands, keeping the native queue's rules that
// the page relies on: rows in entry order, a counted failure adds one attempt and stamps the
// time, dead rows stay listed, uploaded rows leave the snapshot, a new enqueue resets a row.
import type {
  EnqueueScreenshotInput,
  EnqueueSegmentInput,
  QueueSnapshot,
  ScreenshotRow,
  SegmentRow,
} from "../lib/bridge/tracking";
import type { CommandHandler } from "./bridge-stub";

export class QueueStub {
  segments = new Map<string, SegmentRow>();
  screenshots = new Map<string, ScreenshotRow>();
  // Names of the queue commands that are refused, with their refusal text.
  refuse = new Map<string, string>();

  constructor(private readonly now: () => number = Date.now) {}

  snapshot(): QueueSnapshot {
    const listed = <T extends { status: string }>(rows: Map<string, T>) =>
      [...rows.values()].filter((r) => r.status !== "uploaded").map((r) => ({ ...r }));
    return { segments: listed(this.segments), screenshots: listed(this.screenshots) };
  }

  private table(kind: unknown): Map<string, SegmentRow | ScreenshotRow> {
    if (kind === "segment") return this.segments;
    if (kind === "screenshot") return this.screenshots;
    throw `invalid args \`kind\`: ${String(kind)}`;
  }

  private guard(name: string) {
    const text = this.refuse.get(name);
    if (text !== undefined) throw text;
  }

  handlers(): Record<string, CommandHandler> {
    return {
      queue_snapshot: () => (this.guard("queue_snapshot"), this.snapshot()),
      queue_enqueue_segment: (args) => {
        this.guard("queue_enqueue_segment");
        const input = args?.payload as EnqueueSegmentInput;
        this.segments.delete(input.local_uuid);
        this.segments.set(input.local_uuid, { ...input, status: "pending", sha256: null, attempts: 0, last_attempt_at: null });
        return null;
      },
      queue_enqueue_screenshot: (args) => {
        this.guard("queue_enqueue_screenshot");
        const input = args?.payload as EnqueueScreenshotInput;
        this.screenshots.delete(input.local_uuid);
        this.screenshots.set(input.local_uuid, { ...input, status: "pending", attempts: 0, last_attempt_at: null });
        return null;
      },
      queue_mark_uploaded: (args) => {
        this.guard("queue_mark_uploaded");
        const row = this.table(args?.kind).get(args?.localUuid as string);
        if (row) Object.assign(row, { status: "uploaded", last_attempt_at: this.now() });
        return null;
      },
      queue_mark_attempt: (args) => {
        this.guard("queue_mark_attempt");
        const row = this.table(args?.kind).get(args?.localUuid as string);
        if (row) {
          row.attempts += 1;
          row.last_attempt_at = this.now();
          if (args?.dead === true) row.status = "dead";
        }
        return null;
      },
      queue_cleanup: () => (this.guard("queue_cleanup"), null),
    };
  }
}
