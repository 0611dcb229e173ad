import { useEffect } from "react";
import { useTrackerScreenStore } from "../state/screen-store";

// Opens the update dialog each time the version answer's force_update turns true; "later"
// closes it until it turns true anew.
export function useUpdateRequired(forceUpdate: boolean | undefined): void {
  useEffect(() => {
    if (forceUpdate === true) useTrackerScreenStore.getState().set({ updateRequired: true });
  }, [forceUpdate]);
}
