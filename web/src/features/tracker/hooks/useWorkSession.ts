import { useMutation } from "@tanstack/react-query";
import { useEffect, useRef } from "react";
import { startWorkSession, stopWorkSession } from "../../../lib/api/endpoints";
import type { Contract, WorkSessionId } from "../../../lib/api/records";
import { errorMessage } from "../../../lib/error-message";
import { notifySessionStarted } from "../lib/notify";
import { releasePreview } from "../lib/preview";
import { isBlocked } from "../lib/tracker-view";
import { useTrackerScreenStore } from "../state/screen-store";
import { useTrackerStore } from "../state/tracker-store";

export const NO_CONTRACT_TEXT = "لا يوجد عقد محدد";
export const NO_DEVICE_TEXT = "تعذر تحميل معرف الجهاز. أعد فتح التطبيق وحاول مرة أخرى.";
export const START_FAILED_TEXT = "تعذر بدء الجلسة";

export interface WorkSession {
  active: boolean;
  switchDisabled: boolean;
  toggle: () => void;
}

interface StartRequest {
  contract: Contract;
  deviceId: string;
  memo: string;
}

// Starting and stopping work sessions (actions of the cache: not retried, held while the web
// view reports no network), and the automatic stop of a session whose contract is blocked.
// `contractsArrivedAt` marks each arrival of the contract list.
export function useWorkSession(selected: Contract | null, contractsArrivedAt: number): WorkSession {
  const sessionId = useTrackerStore((s) => s.sessionId);
  const deviceId = useTrackerScreenStore((s) => s.deviceId);
  const updateRequired = useTrackerScreenStore((s) => s.updateRequired);
  const active = sessionId != null;
  const blocked = isBlocked(selected);

  // A start answer that arrives after the screen went starts nothing here.
  const mounted = useRef(true);
  useEffect(() => {
    mounted.current = true;
    return () => {
      mounted.current = false;
    };
  }, []);

  const start = useMutation({
    mutationFn: ({ contract, deviceId, memo }: StartRequest) => startWorkSession(contract.id, deviceId, memo),
    onSuccess: (answer) => {
      if (!mounted.current) return;
      useTrackerStore.getState().set({ sessionId: answer.session_id });
      useTrackerScreenStore.getState().set({ sessionClockStart: performance.now() });
      void notifySessionStarted(useTrackerStore.getState().selectedContract?.project_title ?? "عقد");
    },
    onError: (error) => {
      if (mounted.current) useTrackerStore.getState().set({ errorText: errorMessage(error, START_FAILED_TEXT) });
    },
  });

  // A failed stop shows nothing: the session stays active and the switch can be pressed again.
  const stop = useMutation({
    mutationFn: (id: WorkSessionId) => stopWorkSession(id),
    onSuccess: () => {
      if (!mounted.current) return;
      useTrackerStore.getState().set({ sessionId: null, lastCaptureAt: null, lastCapture: null, lastActivity: null });
      releasePreview();
      useTrackerScreenStore.getState().set({ sessionClockStart: null });
    },
  });
  const { mutate: requestStop, isPending: stopping } = stop;

  // One automatic stop per arrival of the list that shows the contract blocked: a failed one
  // is sent again with the next arrival, never while one is outstanding.
  const autoStoppedAt = useRef<number | null>(null);
  useEffect(() => {
    if (!blocked || !active || stopping || autoStoppedAt.current === contractsArrivedAt) return;
    autoStoppedAt.current = contractsArrivedAt;
    requestStop(sessionId);
  }, [blocked, active, stopping, contractsArrivedAt, requestStop, sessionId]);

  const toggle = () => {
    const tracker = useTrackerStore.getState();
    if (tracker.sessionId != null) {
      requestStop(tracker.sessionId);
      return;
    }
    const contract = tracker.selectedContract;
    if (!contract) return tracker.set({ errorText: NO_CONTRACT_TEXT });
    const device = useTrackerScreenStore.getState().deviceId;
    if (device === null) return tracker.set({ errorText: NO_DEVICE_TEXT });
    start.mutate({ contract, deviceId: device, memo: tracker.memoText });
  };

  const switchDisabled = active
    ? stopping
    : selected === null || deviceId === null || start.isPending || updateRequired || blocked;
  return { active, switchDisabled, toggle };
}
