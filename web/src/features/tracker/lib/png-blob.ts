// The PNG of a capture as a Blob, made once per byte array: the preview's image URL and the
// screenshot batch's file part of the same capture share one Blob. Making a Blob hands its
// bytes to the engine's network side, which for a screenshot is the largest copy a cycle makes.
const blobs = new WeakMap<Uint8Array, Blob>();

export function pngBlob(png: Uint8Array<ArrayBuffer>): Blob {
  let blob = blobs.get(png);
  if (!blob) {
    blob = new Blob([png], { type: "image/png" });
    blobs.set(png, blob);
  }
  return blob;
}
