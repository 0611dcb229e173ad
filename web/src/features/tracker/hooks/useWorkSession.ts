import { onlineManager, useMutation } from "@tanstack/react-query";
import { useEffect, useRef } from "react";
import { startWorkSession, stopWorkSession } from "../../../lib/api/endpoints";
import type { Contract } from "../../../lib/api/records";
import { errorMessage } from "../../../lib/error-message";
import { onWindowSignOut } from "../../../lib/sign-out";
import { notifySessionStarted } from "../lib/notify";
import { releasePreview } from "../lib/preview";
import { createStopDelivery, type StopDelivery } from "../lib/session-stop";
import { isBlocked } from "../lib/tracker-view";
import { useTrackerScreenStore } from "../state/screen-store";
import { useTrackerStore } from "../state/tracker-store";

export const NO_CONTRACT_TEXT = "لا يوجد عقد محدد";
export const NO_DEVICE_TEXT = "تعذر تحميل معرف الجهاز. أعد فتح التطبيق وحاول مرة أخرى.";
export const START_FAILED_TEXT = "تعذر بدء الجلسة";
export const STOP_FAILED_TEXT = "تعذر إيقاف الجلسة";

export interface WorkSession {
  active: boolean;
  switchDisabled: boolean;
  // The press's time (ISO) of a stop the service has not confirmed yet.
  stoppedAt: string | null;
  toggle: () => void;
}

interface StartRequest {
  contract: Contract;
  deviceId: string;
  memo: string;
}

// The session as the service confirmed or refused its stop: gone from the screen.
function endSession(errorText: string | null): void {
  useTrackerStore.getState().set({
    sessionContract: null,
    pendingStop: null,
    lastCaptureAt: null,
    lastCapture: null,
    lastActivity: null,
    ...(errorText === null ? {} : { errorText }),
  });
  releasePreview();
  useTrackerScreenStore.getState().set({ sessionClockStart: null, sessionClockEnd: null });
}

// The press of stop: the session ends here now, and its stop goes to the delivery.
function stopHere(delivery: StopDelivery | null): void {
  const tracker = useTrackerStore.getState();
  if (tracker.sessionId == null || tracker.pendingStop !== null) return;
  const stop = { sessionId: tracker.sessionId, stoppedAt: new Date().toISOString() };
  // No session from here on: the schedule and any cycle's check see it at once.
  tracker.set({ sessionId: null, pendingStop: stop });
  useTrackerScreenStore.getState().set({ sessionClockEnd: performance.now() });
  delivery?.deliver(stop);
}

// Starting and stopping work sessions, and the automatic stop of a session whose contract is
// blocked. The start is an action of the cache (not retried, held while the web view reports
// no network); it is made for the contract shown at the press, which the session keeps. A stop
// takes effect at the press: the session ends here at once and its request follows (session-stop).
// `contract` is the contract the screen shows.
export function useWorkSession(contract: Contract | null): WorkSession {
  const sessionId = useTrackerStore((s) => s.sessionId);
  const starting = useTrackerStore((s) => s.sessionContract !== null && s.sessionId === null && s.pendingStop === null);
  const stoppedAt = useTrackerStore((s) => s.pendingStop?.stoppedAt ?? null);
  const deviceId = useTrackerScreenStore((s) => s.deviceId);
  const updateRequired = useTrackerScreenStore((s) => s.updateRequired);
  const active = sessionId != null;
  const blocked = isBlocked(contract);

  // A start answer that arrives after the screen went starts nothing here.
  const mounted = useRef(true);
  const delivery = useRef<StopDelivery | null>(null);

  useEffect(() => {
    mounted.current = true;
    const stops = createStopDelivery({
      send: (stop) => stopWorkSession(stop.sessionId, stop.stoppedAt),
      isOnline: () => onlineManager.isOnline(),
      onOnline: (listener) => onlineManager.subscribe((online) => online && listener()),
      delivered: () => endSession(null),
      refused: (_stop, error) => endSession(errorMessage(error, STOP_FAILED_TEXT)),
    });
    delivery.current = stops;
    // Signed out in another window: the session ends now and its stop leaves while this
    // window still has the sign-in; nothing is tried after that.
    const leaveOnSignOut = onWindowSignOut(() => {
      stopHere(stops);
      stops.sendNow();
    });
    return () => {
      mounted.current = false;
      leaveOnSignOut();
      stops.cancel();
      delivery.current = null;
    };
  }, []);

  const start = useMutation({
    mutationFn: ({ contract, deviceId, memo }: StartRequest) => startWorkSession(contract.id, deviceId, memo),
    onSuccess: (answer, { contract }) => {
      if (!mounted.current) return;
      useTrackerStore.getState().set({ sessionId: answer.session_id, sessionContract: contract });
      useTrackerScreenStore.getState().set({ sessionClockStart: performance.now(), sessionClockEnd: null });
      void notifySessionStarted(contract.project_title);
    },
    onError: (error) => {
      if (!mounted.current) return;
      useTrackerStore.getState().set({ sessionContract: null, errorText: errorMessage(error, START_FAILED_TEXT) });
    },
  });

  useEffect(() => {
    if (blocked && active) stopHere(delivery.current);
  }, [blocked, active]);

  const toggle = () => {
    const tracker = useTrackerStore.getState();
    if (tracker.sessionId != null) return stopHere(delivery.current);
    // A start on its way or a stop not yet delivered: the switch waits for it.
    if (tracker.sessionContract !== null) return;
    if (!contract) return tracker.set({ errorText: NO_CONTRACT_TEXT });
    const device = useTrackerScreenStore.getState().deviceId;
    if (device === null) return tracker.set({ errorText: NO_DEVICE_TEXT });
    tracker.set({ sessionContract: contract });
    start.mutate({ contract, deviceId: device, memo: tracker.memoText });
  };

  const switchDisabled = active
    ? false
    : stoppedAt !== null || starting || contract === null || deviceId === null || updateRequired || blocked;
  return { active, switchDisabled, stoppedAt, toggle };
}
