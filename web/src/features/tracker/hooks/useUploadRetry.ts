import { useQueryClient } from "@tanstack/react-query";
import { useEffect, useMemo } from "react";
import { createPassRunner, uploadRetryPass } from "../lib/upload-retry";

// The re-upload passes' triggers: the web view's "online" event, and a repeating timer of
// max(interval, 10 minutes) started afresh when the interval changes. No pass at mount.
export const MIN_RETRY_PERIOD_MS = 600_000;

export function useUploadRetry(intervalMs: number): void {
  const queryClient = useQueryClient();
  const runPass = useMemo(() => createPassRunner(() => uploadRetryPass({ queryClient })), [queryClient]);

  useEffect(() => {
    const online = () => void runPass();
    window.addEventListener("online", online);
    return () => window.removeEventListener("online", online);
  }, [runPass]);

  useEffect(() => {
    const timer = setInterval(() => void runPass(), Math.max(intervalMs, MIN_RETRY_PERIOD_MS));
    return () => clearInterval(timer);
  }, [intervalMs, runPass]);
}
