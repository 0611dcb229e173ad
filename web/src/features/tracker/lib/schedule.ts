// The capture schedule: one cycle at once, then a randomised timer, each turn armed again when
// its cycle has ended. Plain timers, so that tests drive it with fake ones.
import type { TrackingPolicy } from "../../../lib/api/records";
import { captureIntervalMs } from "./capture-records";
import type { Random } from "./retry-rules";

const MIN_DELAY_MS = 60_000;

// The wait before the next turn, read from the policy at each arming.
export function nextCaptureDelay(policy: TrackingPolicy | undefined, random: Random = Math.random): number {
  const intervalMs = captureIntervalMs(policy);
  const offsetMs = (policy?.screenshot_random_offset_seconds ?? 0) * 1000;
  const delay = offsetMs !== 0 ? intervalMs + offsetMs * (2 * random() - 1) : intervalMs;
  return Math.max(MIN_DELAY_MS, delay);
}

export interface ScheduleEnv {
  runCycle: () => Promise<void>;
  isCycleRunning: () => boolean;
  policy: () => TrackingPolicy | undefined;
  random?: Random;
}

// Starts the schedule; the answer stops it. A cycle running at the stop completes, and no
// cycle follows it.
export function scheduleCaptures(env: ScheduleEnv): () => void {
  let stopped = false;
  let timer: ReturnType<typeof setTimeout> | undefined;

  const arm = () => {
    if (stopped) return;
    timer = setTimeout(turn, nextCaptureDelay(env.policy(), env.random));
  };
  const turn = async () => {
    timer = undefined;
    if (stopped) return;
    // A turn that meets a running cycle captures nothing.
    if (!env.isCycleRunning()) await env.runCycle();
    arm();
  };

  if (!env.isCycleRunning()) void env.runCycle();
  arm();

  return () => {
    stopped = true;
    if (timer !== undefined) clearTimeout(timer);
    timer = undefined;
  };
}
