// The multipart body of the screenshot batch: per screenshot its eight metadata fields, then
// its PNG as "files[]". Capture files are read one after another, so only one PNG at a time
// is in flight from the native side.
import type { ScreenshotBatchResult } from "../../../lib/api/records";
import { readCaptureBytes, type ScreenshotFields } from "../../../lib/bridge/tracking";
import { nextTurn } from "../../../lib/next-turn";
import { pngBlob } from "./png-blob";

export type BatchScreenshot = ScreenshotFields;

const METADATA_KEYS = [
  "local_uuid",
  "contract_id",
  "segment_local_uuid",
  "captured_at",
  "monitor_index",
  "width",
  "height",
  "sha256",
] as const satisfies readonly (keyof BatchScreenshot)[];

export type ReadCapture = (path: string) => Promise<Uint8Array<ArrayBuffer>>;

// Reads capture files, answering `path` from bytes already read (the cycle's preview) when
// there are any.
export function reusingRead(path: string, png: Uint8Array<ArrayBuffer> | null, read: ReadCapture = readCaptureBytes): ReadCapture {
  return (p) => (png !== null && p === path ? Promise.resolve(png) : read(p));
}

// Fails with the read command's refusal text when a capture file cannot be read. Each PNG's
// Blob is made in a task of its own, not in the one that brought its bytes.
export async function buildScreenshotBatch(rows: BatchScreenshot[], read: ReadCapture = readCaptureBytes): Promise<FormData> {
  const form = new FormData();
  for (const [i, row] of rows.entries()) {
    const png = await read(row.file_path);
    await nextTurn();
    for (const key of METADATA_KEYS) form.append(`metadata[${i}][${key}]`, String(row[key]));
    form.append("files[]", await pngBlob(png), `screenshot-${row.local_uuid}.png`);
  }
  return form;
}

// The service's id of a screenshot in the batch answer, or undefined when the answer does not
// name it: such a screenshot is not stored, and its capture file must stay.
export function confirmedId(answer: ScreenshotBatchResult | null | undefined, localUuid: string): number | string | undefined {
  const map = answer?.map;
  if (typeof map !== "object" || map === null || !Object.hasOwn(map, localUuid)) return undefined;
  const id = map[localUuid];
  return id === null || id === undefined ? undefined : id;
}
