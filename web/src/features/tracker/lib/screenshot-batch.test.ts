import { describe, expect, it } from "vitest";
import { makePng, sha256Hex } from "../../../test/png";
import { BLOB_PIECE_BYTES } from "./png-blob";
import { buildScreenshotBatch, type BatchScreenshot } from "./screenshot-batch";

const row = (i: number): BatchScreenshot => ({
  local_uuid: `uuid-${i}`, contract_id: 7, segment_local_uuid: "seg", captured_at: "2025-01-01T00:00:00.000Z",
  monitor_index: i, width: 10 + i, height: 20 + i, sha256: `sha-${i}`, file_path: `/c/${i}.bin`,
});

describe("buildScreenshotBatch", () => {
  it("reads the capture files one after another, each before its parts are added", async () => {
    const events: string[] = [];
    const form = await buildScreenshotBatch([row(0), row(1)], async (path) => {
      events.push(`start ${path}`);
      await new Promise((r) => setTimeout(r, 5));
      events.push(`end ${path}`);
      return makePng(1, 1);
    });
    expect(events).toEqual(["start /c/0.bin", "end /c/0.bin", "start /c/1.bin", "end /c/1.bin"]);
    const names = [...form.keys()];
    expect(names.slice(0, 9)).toEqual([
      "metadata[0][local_uuid]", "metadata[0][contract_id]", "metadata[0][segment_local_uuid]", "metadata[0][captured_at]",
      "metadata[0][monitor_index]", "metadata[0][width]", "metadata[0][height]", "metadata[0][sha256]", "files[]",
    ]);
    expect(names[9]).toBe("metadata[1][local_uuid]");
    expect(form.getAll("metadata[1][width]")).toEqual(["11"]);
    const file = form.getAll("files[]")[1] as File;
    expect([file.name, file.type]).toEqual(["screenshot-uuid-1.png", "image/png"]);
  });

  it("fails with the read command's refusal text as it is, reading no further file", async () => {
    const read: string[] = [];
    const failing = buildScreenshotBatch([row(0), row(1)], async (path) => {
      read.push(path);
      throw "capture not supported: capture file is corrupted";
    });
    await expect(failing).rejects.toBe("capture not supported: capture file is corrupted");
    expect(read).toEqual(["/c/0.bin"]);
  });

  // Blobs made a piece at a time: the file part holds every byte in order, for PNGs shorter
  // than one piece, of exactly one, and ending inside a piece.
  it.each([10, BLOB_PIECE_BYTES, 2 * BLOB_PIECE_BYTES + 12_345])("a file part of %i bytes holds the PNG as read", async (length) => {
    const png = new Uint8Array(length);
    for (let i = 0; i < length; i++) png[i] = (i * 7 + (i >> 9)) & 255;
    const form = await buildScreenshotBatch([row(0)], async () => png);
    const file = form.get("files[]") as File;
    expect(file.type).toBe("image/png");
    const sent = new Uint8Array(await file.arrayBuffer());
    expect([sent.length, sha256Hex(sent)]).toEqual([length, sha256Hex(png)]);
  });
});
