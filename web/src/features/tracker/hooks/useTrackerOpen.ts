import { useEffect, useState } from "react";
import { getDeviceId } from "../../../lib/bridge/session";
import { checkScreenPermission } from "../../../lib/bridge/tracking";
import { releasePreview } from "../lib/preview";
import { useTrackerScreenStore } from "../state/screen-store";
import { useTrackerStore } from "../state/tracker-store";

function resetStores(): void {
  useTrackerStore.getState().reset();
  useTrackerScreenStore.getState().reset();
}

// What the screen does when it opens: a fresh state, the device id and the screen permission,
// each read once. The reset happens before the screen's first render reads the stores, so
// nothing of an earlier visit (a session id above all) can start the capture schedule.
// Called first in the screen, before the tracking loop.
export function useTrackerOpen(): void {
  useState(resetStores);
  useEffect(() => {
    let open = true;
    getDeviceId().then(
      (deviceId) => open && useTrackerScreenStore.getState().set({ deviceId }),
      (error: unknown) => console.error("device id load failed", error),
    );
    checkScreenPermission().then(
      (screenPermission) => open && useTrackerStore.getState().set({ screenPermission }),
      (error: unknown) => console.warn("permission check failed", error),
    );
    return () => {
      open = false;
      // Runs before the tracking loop's own clean-up: release the image URL while it is known.
      releasePreview();
      resetStores();
    };
  }, []);
}
