// The local preview of the last capture: an object URL of its PNG, held in the store. Each
// replacement releases the URL it replaces, so a long session keeps one image alive.
import { useTrackerStore } from "../state/tracker-store";
import { pngBlob } from "./png-blob";

export async function showPreview(png: Uint8Array<ArrayBuffer>): Promise<void> {
  const url = URL.createObjectURL(await pngBlob(png));
  const old = useTrackerStore.getState().previewUrl;
  useTrackerStore.getState().set({ previewUrl: url });
  if (old) URL.revokeObjectURL(old);
}

export function releasePreview(): void {
  const old = useTrackerStore.getState().previewUrl;
  if (!old) return;
  useTrackerStore.getState().set({ previewUrl: null });
  URL.revokeObjectURL(old);
}
