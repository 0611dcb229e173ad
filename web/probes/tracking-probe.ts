// Drives the tracker page's capture cycle and re-upload passes in the real window against the
// fake service, then reports what it saw with the "report" command. The scenario is the part
// of the URL after "#". The page's API requests go to the origin the test names (the fake
// service, or a closed port), in place of the web base the page was built with.
import { fetchContracts, startWorkSession } from "../src/lib/api/endpoints";
import { API_BASE } from "../src/lib/config";
import { createQueryClient } from "../src/lib/query-client";
import { useSessionStore } from "../src/lib/session-store";
import {
  checkScreenPermission,
  loadQueue,
  readActivity,
  readCaptureBytes,
  removeCaptureFile,
  takeScreenshots,
} from "../src/lib/bridge/tracking";
import { invoke } from "../src/lib/bridge/invoke";
import { postScreenshots, postSegments } from "../src/lib/api/endpoints";
import { captureCycle } from "../src/features/tracker/lib/capture-cycle";
import { buildScreenshotDrafts, buildSegment, captureIntervalMs } from "../src/features/tracker/lib/capture-records";
import { notifyCaptureReady } from "../src/features/tracker/lib/notify";
import { showPreview } from "../src/features/tracker/lib/preview";
import { buildScreenshotBatch, reusingRead } from "../src/features/tracker/lib/screenshot-batch";
import { uploadRetryPass } from "../src/features/tracker/lib/upload-retry";
import { useTrackerStore } from "../src/features/tracker/state/tracker-store";
import { newLocalUuid } from "../src/lib/uuid";

interface Setup {
  service: string;
  down: string;
  accessToken: string;
  cycles?: number;
  captureAll?: boolean;
  // "/bytes": paths that read_capture_file must refuse, by what they are.
  refusals?: Record<string, string>;
}

let target = "";
const realFetch = window.fetch.bind(window);
// What the page did when, on the bench's clock: its requests and its object URLs.
const events: { what: string; at: number }[] = [];
const logged = (what: string) => {
  if (events.length < 5000) events.push({ what, at: window.__VELMOR_CLOCK__ ? window.__VELMOR_CLOCK__() : 0 });
};
window.fetch = (input: RequestInfo | URL, init?: RequestInit) => {
  const url = typeof input === "string" ? input.replace(API_BASE, `${target}/api/tracker/v2`) : input;
  logged(`fetch ${String(url).replace(/^.*\/v2/, "")}`);
  return realFetch(url, init).finally(() => logged("fetch answered"));
};
const realObjectUrl = URL.createObjectURL.bind(URL);
URL.createObjectURL = (blob: Blob | MediaSource) => {
  logged("object URL");
  const url = realObjectUrl(blob);
  logged("object URL made");
  return url;
};

const queryClient = createQueryClient();

// The shell's module answers the monotonic clock to the microsecond when the bench asks for
// it, and the script thread's own CPU time ("cpu"); the page's own clock moves in whole
// milliseconds in this engine.
declare global {
  interface Window {
    __VELMOR_CLOCK__?: (which?: "cpu" | "queued") => number;
  }
}
const fineClock = window.__VELMOR_CLOCK__;
const now: () => number = fineClock ? () => fineClock() : () => performance.now();
const cpuNow: () => number = fineClock ? () => fineClock("cpu") : () => 0;
const queuedNow: () => number = fineClock ? () => fineClock("queued") : () => 0;

// The preview as an image element shows it (the page's policy lets images, not fetches, read
// blob URLs): its pixel size, or null when there is none or it does not load.
async function previewImage(): Promise<{ width: number; height: number } | null> {
  const url = useTrackerStore.getState().previewUrl;
  if (!url) return null;
  const img = new Image();
  img.src = url;
  return img.decode().then(
    () => ({ width: img.naturalWidth, height: img.naturalHeight }),
    () => null,
  );
}

function storeFacts() {
  const s = useTrackerStore.getState();
  return { errorText: s.errorText, lastCapture: s.lastCapture, lastCaptureAt: s.lastCaptureAt, captureRunning: s.captureRunning };
}

async function startSession(setup: Setup) {
  useSessionStore.setState({
    ready: true,
    session: { accessToken: setup.accessToken, expiresAt: null, tokenType: "Bearer", clientId: "probe", scope: "", user: null },
  });
  target = setup.service;
  const [contract] = await fetchContracts();
  const { session_id } = await startWorkSession(contract.id, "probe-device");
  useTrackerStore.getState().set({
    sessionId: session_id,
    sessionContract: contract,
    memoText: "  مراجعة الواجهة  ",
    policy: { screenshot_interval_minutes: 10, capture_all_monitors: setup.captureAll === true },
  });
  return { contract, sessionId: session_id };
}

// The longest stretch in which the script thread did not get to run a 1 ms timer, how much
// of it the thread spent running, and how much it waited, runnable, for a processor (which a
// busy machine does not always give at once); the rest it was asleep (a lock, another process).
interface Block {
  wall: number;
  ran: number;
  queued: number;
  end: number; // on the clock
}
function blockWatch() {
  let last = now();
  let lastCpu = cpuNow();
  let lastQueued = queuedNow();
  const longest: Block = { wall: 0, ran: 0, queued: 0, end: last };
  let on = true;
  const beat = () => {
    const t = now();
    const c = cpuNow();
    const q = queuedNow();
    if (t - last > longest.wall) Object.assign(longest, { wall: t - last, ran: c - lastCpu, queued: q - lastQueued, end: t });
    last = t;
    lastCpu = c;
    lastQueued = q;
    if (on) setTimeout(beat, 1);
  };
  setTimeout(beat, 1);
  return (): Block => {
    on = false;
    beat();
    return { ...longest };
  };
}

const median = (xs: number[]) => {
  const s = [...xs].sort((a, b) => a - b);
  const m = s.length >> 1;
  return s.length % 2 ? s[m] : (s[m - 1] + s[m]) / 2;
};

const scenarios: Record<string, (setup: Setup) => Promise<unknown>> = {
  // One cycle with the service up; one with it down and three passes; one pass with it back.
  "/road": async (setup) => {
    const { sessionId } = await startSession(setup);
    const online = navigator.onLine;

    await captureCycle({ queryClient });
    const up = { ...storeFacts(), preview: await previewImage(), queue: await loadQueue() };

    target = setup.down;
    await captureCycle({ queryClient });
    const down = { ...storeFacts(), preview: await previewImage(), queue: await loadQueue() };
    const passesDown = [];
    for (let i = 0; i < 3; i++) {
      await uploadRetryPass({ queryClient });
      passesDown.push({ queue: await loadQueue(), errorText: useTrackerStore.getState().errorText });
    }

    target = setup.service;
    await uploadRetryPass({ queryClient });
    const back = { queue: await loadQueue(), errorText: useTrackerStore.getState().errorText };
    return { online, sessionId, up, down, passesDown, back };
  },

  // An outage the test laid out as faults on the batches (503s, 429s, a proxy's page, a captive
  // portal's page): one cycle, then passes until the queue is empty, at most eight.
  "/outage": async (setup) => {
    await startSession(setup);
    await captureCycle({ queryClient });
    const cycle = { ...storeFacts(), queue: await loadQueue() };
    const passes = [];
    for (let i = 0; i < 8; i++) {
      await uploadRetryPass({ queryClient });
      const queue = await loadQueue();
      passes.push({ queue, errorText: useTrackerStore.getState().errorText });
      if (queue.segments.length + queue.screenshots.length === 0) break;
    }
    return { cycle, passes };
  },

  // Two captures of the same still screen (one file): the first queued with the port refusing,
  // the second uploaded; then one pass sends the first.
  "/twins": async (setup) => {
    await startSession(setup);
    target = setup.down;
    await captureCycle({ queryClient });
    const queued = await loadQueue();
    target = setup.service;
    await captureCycle({ queryClient });
    const uploaded = { ...storeFacts(), queue: await loadQueue() };
    await uploadRetryPass({ queryClient });
    return { queued, uploaded, back: { queue: await loadQueue(), errorText: useTrackerStore.getState().errorText } };
  },

  // One capture read back as bytes, hashed in the page; then each path the read must refuse.
  "/bytes": async (setup) => {
    const hex = async (bytes: Uint8Array<ArrayBuffer>) =>
      Array.from(new Uint8Array(await crypto.subtle.digest("SHA-256", bytes)), (b) => b.toString(16).padStart(2, "0")).join("");
    const { captures } = await takeScreenshots(false);
    const first = captures[0];
    const png = await readCaptureBytes(first.path);
    const digest = await hex(png);
    const again = await readCaptureBytes(first.path);
    const refused: Record<string, unknown> = {};
    for (const [what, path] of Object.entries(setup.refusals ?? {})) {
      refused[what] = await readCaptureBytes(path).then(
        (bytes) => ({ ok: true, length: bytes.length }),
        (e: unknown) => ({ ok: false, type: typeof e, value: e instanceof Error ? `Error: ${e.message}` : e }),
      );
    }
    // A second capture once the page has had bytes: its read lands in a buffer made while it ran.
    const next = (await takeScreenshots(false)).captures[0];
    const nextPng = await readCaptureBytes(next.path);
    const nextDigest = await hex(nextPng);
    await removeCaptureFile(first.path);
    await removeCaptureFile(next.path);
    return {
      capture: first,
      next: { capture: next, digest: nextDigest, length: nextPng.length },
      type: Object.prototype.toString.call(png),
      length: png.length,
      head: Array.from(png.subarray(0, 8)),
      digest,
      again: await hex(again),
      firstAfterwards: await hex(png),
      distinctBuffers: png.buffer !== again.buffer,
      refused,
    };
  },

  // Whole cycles, each between two marks (the bench samples the web process's memory
  // between them), then the same steps one by one, each `cycles` times.
  "/bench": async (setup) => {
    await startSession(setup);

    const cycles = setup.cycles ?? 20;
    const whole: number[] = [];
    const blocks: Block[] = [];
    const errors: unknown[] = [];
    const mark = (what: string) => invoke("mark", { what });
    for (let i = 0; i < cycles; i++) {
      // The level before a cycle is read after the previous one has settled.
      await new Promise((r) => setTimeout(r, 400));
      await mark("cycle-start");
      const stop = blockWatch();
      const t = now();
      await captureCycle({ queryClient });
      whole.push(now() - t);
      blocks.push(stop());
      await mark("cycle-end");
      if (useTrackerStore.getState().errorText) errors.push(useTrackerStore.getState().errorText);
    }

    const parts: Record<string, number[]> = {
      permission: [], activity: [], capture: [], previewRead: [], previewUrl: [], previewShown: [], segmentUpload: [], batchBuild: [],
      batchUpload: [], notification: [], deletions: [], tripRead: [],
    };
    const partBlocks: number[] = [];
    const partBlocksByName: Record<string, number> = {};
    let pngBytes = 0;
    let readsPerCycle = 0;
    const { sessionId, sessionContract: contract, policy } = useTrackerStore.getState();
    // The preview as the tracker screen shows it (LastScreenshotPanel), measured as a step of
    // its own: its decoding and painting, until two frames have been drawn.
    const shown = document.createElement("img");
    shown.decoding = "async";
    shown.style.cssText = "width: 300px; height: 148px; object-fit: cover";
    document.body.append(shown);
    const frame = () => new Promise((r) => requestAnimationFrame(() => r(null)));
    await mark("steps-start");
    for (let i = 0; i < cycles; i++) {
      const stop = blockWatch();
      const time = async <T,>(name: string, run: () => Promise<T>): Promise<T> => {
        const watch = blockWatch();
        const t = now();
        const v = await run();
        parts[name].push(now() - t);
        partBlocksByName[name] = Math.max(partBlocksByName[name] ?? 0, watch().wall);
        return v;
      };
      let reads = 0;
      const counted = (path: string) => {
        reads++;
        return readCaptureBytes(path);
      };
      await time("permission", () => checkScreenPermission());
      const activity = await time("activity", () => readActivity(true));
      const taken = await time("capture", () => takeScreenshots(policy?.capture_all_monitors === true));
      const segment = buildSegment({
        sessionId, contractId: contract!.id, memo: null, activity, intervalMs: captureIntervalMs(policy),
        endMs: Date.now(), localUuid: newLocalUuid(),
      });
      const rows = buildScreenshotDrafts(segment, taken.captures, newLocalUuid);
      // The preview and the batch read the capture files as the cycle does.
      const png = await time("previewRead", () => counted(rows[0].file_path));
      pngBytes = png.length;
      await time("previewUrl", () => showPreview(png));
      await time("previewShown", async () => {
        shown.src = useTrackerStore.getState().previewUrl ?? "";
        await shown.decode().catch(() => undefined);
        await frame();
        await frame();
      });
      await time("segmentUpload", () => postSegments(segment.session_id, segment.contract_id, [segment.payload]));
      const form = await time("batchBuild", () => buildScreenshotBatch(rows, reusingRead(rows[0].file_path, png, counted)));
      readsPerCycle = reads;
      // The same file read again by itself, with a trip to the program as every read but the
      // cycle's first makes it (the batch's other screens, the re-upload passes).
      await time("tripRead", () => readCaptureBytes(rows[0].file_path));
      await time("batchUpload", () => postScreenshots(form));
      await time("notification", () => notifyCaptureReady(contract!.project_title, segment.payload.ended_at));
      await time("deletions", () => Promise.allSettled(rows.map((r) => removeCaptureFile(r.file_path))));
      partBlocks.push(stop().wall);
      await new Promise((r) => setTimeout(r, 50));
    }
    await mark("steps-end");
    const medians = Object.fromEntries(Object.entries(parts).map(([k, v]) => [k, median(v)]));
    return {
      cycles, pngBytes, errors, readsPerCycle, fineClock: window.__VELMOR_CLOCK__ !== undefined,
      wholeMedian: median(whole), wholeMax: Math.max(...whole),
      longestBlockMedian: median(blocks.map((b) => b.wall)), longestBlockMax: Math.max(...blocks.map((b) => b.wall)),
      cycleBlocks: blocks, events,
      stepsLongestBlockMax: Math.max(...partBlocks),
      parts: medians,
      partBlocks: partBlocksByName,
    };
  },
};

(async () => {
  const name = location.hash.slice(1);
  let result: unknown;
  try {
    const setup = await invoke<Setup>("probe_setup", {});
    const run = scenarios[name];
    result = run ? await run(setup) : { unknownScenario: name };
  } catch (e) {
    result = { threw: e instanceof Error ? `${e.name}: ${e.message}` : String(e) };
  }
  await invoke("report", { scenario: name, result });
})();
