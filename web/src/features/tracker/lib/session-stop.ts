// Delivering a stop the user has already made. Capturing ends at the press; the request to the
// service carries the press's time and waits for the network: it leaves when the web view has
// the network, and a try that never reached the service is made again (on the network's return
// and on a short back-off) until one gets through. A try is never made while another is on its
// way, so the service hears the stop once.
import type { PendingStop } from "../state/tracker-store";
import { backoffDelay, failureRule } from "./retry-rules";

// The wait between tries stays short: the service bills until it hears the stop.
const RETRY_CAP_MS = 60_000;

export interface StopDeliveryEnv {
  send: (stop: PendingStop) => Promise<void>;
  isOnline: () => boolean;
  // Calls the listener when the web view reports the network back; answers the unsubscriber.
  onOnline: (listener: () => void) => () => void;
  delivered: (stop: PendingStop) => void;
  // The service answered and refused the stop.
  refused: (stop: PendingStop, error: unknown) => void;
}

export interface StopDelivery {
  deliver: (stop: PendingStop) => void;
  // One try now, whatever the web view says of the network: the window is about to lose the
  // sign-in the request needs.
  sendNow: () => void;
  // The screen went: nothing more is tried or reported.
  cancel: () => void;
}

export function createStopDelivery(env: StopDeliveryEnv): StopDelivery {
  let pending: PendingStop | null = null;
  let sending = false;
  let failures = 0;
  let cancelled = false;
  let timer: ReturnType<typeof setTimeout> | undefined;

  const clearTimer = () => {
    if (timer !== undefined) clearTimeout(timer);
    timer = undefined;
  };

  const attempt = (force: boolean) => {
    if (cancelled || pending === null || sending) return;
    if (!force && !env.isOnline()) return;
    clearTimer();
    const stop = pending;
    sending = true;
    // Called at once, not after a wait: the request takes this moment's sign-in with it.
    let request: Promise<void>;
    try {
      request = env.send(stop);
    } catch (error) {
      request = Promise.reject(error);
    }
    request.then(
      () => {
        sending = false;
        if (cancelled) return;
        pending = null;
        env.delivered(stop);
      },
      (error: unknown) => {
        sending = false;
        if (cancelled) return;
        // Tried again unless the service gave its verdict on the stop (a refusal, or the
        // sign-in that the request needs is gone): a 503, a 429, a proxy's page or a renewal
        // the token endpoint did not answer is not one.
        const rule = failureRule(error);
        if (!rule.counts && !rule.signInGone) {
          console.warn("stop not delivered yet", error);
          timer = setTimeout(() => attempt(false), Math.min(RETRY_CAP_MS, backoffDelay(failures)));
          failures += 1;
          return;
        }
        pending = null;
        env.refused(stop, error);
      },
    );
  };

  const unsubscribe = env.onOnline(() => attempt(false));

  return {
    deliver: (stop) => {
      if (pending !== null) return;
      pending = stop;
      failures = 0;
      attempt(false);
    },
    sendNow: () => attempt(true),
    cancel: () => {
      cancelled = true;
      clearTimer();
      unsubscribe();
    },
  };
}
