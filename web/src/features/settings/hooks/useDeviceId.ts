import { useEffect, useState } from "react";
import { getDeviceId } from "../../../lib/bridge/session";

// The device identifier, empty until the native side answers (and when it cannot).
export function useDeviceId(): string {
  const [deviceId, setDeviceId] = useState("");
  useEffect(() => {
    let mounted = true;
    getDeviceId().then(
      (id) => {
        if (mounted) setDeviceId(typeof id === "string" ? id : "");
      },
      (error: unknown) => console.error("device id load failed", error),
    );
    return () => {
      mounted = false;
    };
  }, []);
  return deviceId;
}
