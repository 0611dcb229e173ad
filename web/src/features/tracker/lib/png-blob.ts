// The PNG of a capture as a Blob, made once per byte array: the preview's image URL and the
// screenshot batch's file part of the same capture share one Blob. Making a Blob hands its
// bytes to the engine's network side, which for a screenshot is the largest copy a cycle
// makes and holds the script thread for milliseconds per megabyte: it is made a piece at a
// time, each piece in a task of its own, and the pieces joined (a Blob of Blobs copies
// nothing again).
import { nextTurn } from "../../../lib/next-turn";

export const BLOB_PIECE_BYTES = 512 * 1024;

const blobs = new WeakMap<Uint8Array, Promise<Blob>>();

async function piecewiseBlob(png: Uint8Array<ArrayBuffer>): Promise<Blob> {
  if (png.length <= BLOB_PIECE_BYTES) return new Blob([png], { type: "image/png" });
  const pieces: Blob[] = [];
  for (let at = 0; at < png.length; at += BLOB_PIECE_BYTES) {
    if (at > 0) await nextTurn();
    pieces.push(new Blob([png.subarray(at, at + BLOB_PIECE_BYTES)]));
  }
  return new Blob(pieces, { type: "image/png" });
}

export function pngBlob(png: Uint8Array<ArrayBuffer>): Promise<Blob> {
  let blob = blobs.get(png);
  if (!blob) {
    blob = piecewiseBlob(png);
    blobs.set(png, blob);
  }
  return blob;
}
