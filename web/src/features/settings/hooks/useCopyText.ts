import { useTimedFlag } from "../../../lib/use-timed-flag";

export const COPIED_LABEL_MS = 1200;

// Copies a text to the clipboard; `copied` shows for a while after each copy. A web view
// without a clipboard still shows it; a refused write does not.
export function useCopyText(text: string): { copied: boolean; copy: () => Promise<void> } {
  const [copied, showCopied] = useTimedFlag(COPIED_LABEL_MS);
  const copy = async () => {
    if (text === "") return;
    const clipboard = typeof navigator === "undefined" ? undefined : navigator.clipboard;
    if (clipboard?.writeText) {
      try {
        await clipboard.writeText(text);
      } catch (error) {
        console.warn("copy failed", error);
        return;
      }
    }
    showCopied();
  };
  return { copied, copy };
}
