import { useMutation } from "@tanstack/react-query";
import { useEffect, useRef } from "react";
import { startWorkSession } from "../../../lib/api/endpoints";
import type { Contract, WorkSessionStart } from "../../../lib/api/records";
import { errorMessage } from "../../../lib/error-message";
import { isBlocked } from "../lib/tracker-view";
import type { StartRequest } from "../lib/work-session";
import { feedWorkSession, mountWorkSession, type StartEffect } from "../lib/work-session-runner";
import { useTrackerScreenStore } from "../state/screen-store";
import { useTrackerStore } from "../state/tracker-store";

export const NO_CONTRACT_TEXT = "لا يوجد عقد محدد";
export const NO_DEVICE_TEXT = "تعذر تحميل معرف الجهاز. أعد فتح التطبيق وحاول مرة أخرى.";
export const START_FAILED_TEXT = "تعذر بدء الجلسة";

export interface WorkSession {
  active: boolean;
  switchDisabled: boolean;
  // The press's time (ISO) of the latest stop the service has not confirmed yet.
  stoppedAt: string | null;
  // Whether the web view reports the network: the stop then waits for the service itself.
  online: boolean;
  toggle: () => void;
}

interface StartVariables {
  startId: number;
  request: StartRequest;
  userId: unknown;
}

// The switch, the start request and the automatic stop of a session whose contract is blocked;
// the session's life itself is the work-session machine's, which this mounts. The start is an
// action of the cache (not retried, held while the web view reports no network); it is made
// for the contract shown at the press, which the session keeps. A stop takes effect at the
// press: the session ends here at once, its stop is kept until delivered, and the switch is
// free for the next session. `contract` is the contract the screen shows.
export function useWorkSession(contract: Contract | null): WorkSession {
  const sessionId = useTrackerStore((s) => s.sessionId);
  const starting = useTrackerStore((s) => s.sessionStarting);
  const stoppedAt = useTrackerStore((s) => s.keptStop?.stoppedAt ?? null);
  const online = useTrackerStore((s) => s.online);
  const deviceId = useTrackerScreenStore((s) => s.deviceId);
  const updateRequired = useTrackerScreenStore((s) => s.updateRequired);
  const active = sessionId != null;
  const blocked = isBlocked(contract);

  // The answers reach the machine whenever they come, after the screen went too: a session
  // nobody wants any more is then stopped at once.
  const start = useMutation({
    mutationFn: ({ request }: StartVariables) => startWorkSession(request.contract.id, request.deviceId, request.memo),
    onSuccess: (answer: WorkSessionStart, { startId, userId }) =>
      feedWorkSession({ kind: "started", now: Date.now(), startId, sessionId: answer.session_id, userId }),
    onError: (error, { startId }) => feedWorkSession({ kind: "start-failed", startId, errorText: errorMessage(error, START_FAILED_TEXT) }),
  });
  const mutate = useRef(start.mutate);
  useEffect(() => {
    mutate.current = start.mutate;
  }, [start.mutate]);

  useEffect(() => mountWorkSession((effect: StartEffect) => mutate.current({ startId: effect.startId, request: effect.request, userId: effect.userId })), []);

  useEffect(() => {
    if (blocked && (active || starting)) feedWorkSession({ kind: "blocked", now: Date.now() });
  }, [blocked, active, starting]);

  const toggle = () => {
    const tracker = useTrackerStore.getState();
    if (tracker.sessionId != null) return feedWorkSession({ kind: "press", now: Date.now(), start: null });
    // A start on its way: the switch waits for its answer.
    if (tracker.sessionStarting) return;
    if (!contract) return tracker.set({ errorText: NO_CONTRACT_TEXT });
    const device = useTrackerScreenStore.getState().deviceId;
    if (device === null) return tracker.set({ errorText: NO_DEVICE_TEXT });
    feedWorkSession({ kind: "press", now: Date.now(), start: { contract, deviceId: device, memo: tracker.memoText } });
  };

  const switchDisabled = active ? false : starting || contract === null || deviceId === null || updateRequired || blocked;
  return { active, switchDisabled, stoppedAt, online, toggle };
}
