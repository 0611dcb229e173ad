import type { BrowserContext, Page } from "playwright-core";
import { makePng, sha256Hex } from "../src/test/png";
import type { FakeServiceHandle } from "./fake-service";
import { openPage, type OpenedPage, type Scenario } from "./harness";

// What the shell's commands answer in a tracker window: a device id, a granted screen, an
// empty queue, an active user, one screen captured as a real PNG the fake service accepts.
const capturePng = makePng(8, 6, 120);
export const CAPTURE_PATH = "/home/u/.local/share/com.velmor.tracker.pro/captures/c1.png.enc";

export const trackerCommands: Scenario = {
  device_get_or_create_id: { resolve: "dev-screen-1" },
  screen_permission: { resolve: { granted: true, platform: "linux" } },
  queue_snapshot: { resolve: { segments: [], screenshots: [] } },
  queue_cleanup: { resolve: null },
  activity_snapshot: {
    resolve: {
      supported: true,
      permission_required: false,
      keyboard_count: 40,
      mouse_count: 120,
      idle_seconds: 30,
      active_percent: 64,
      duration_ms: 600_000,
      last_error: null,
    },
  },
  capture_screenshot: {
    resolve: {
      captures: [{ path: CAPTURE_PATH, sha256: sha256Hex(capturePng), width: 8, height: 6, monitor_index: 0, encrypted: true }],
      permission_required: false,
      supported: true,
      reason: null,
    },
  },
  read_capture_file: { resolve: Array.from(capturePng) },
  delete_capture: { resolve: null },
  queue_enqueue_segment: { resolve: null },
  queue_enqueue_screenshot: { resolve: null },
  "plugin:notification|is_permission_granted": { resolve: true },
  "plugin:notification|notify": { resolve: null },
  "plugin:window|get_all_windows": { resolve: ["tracker"] },
  "plugin:webview|create_webview_window": { resolve: null },
};

export const contract = (id: number, patch: Record<string, unknown> = {}) => ({
  id,
  project_title: `مشروع ${id}`,
  client_name: `عميل ${id}`,
  status: "active",
  hourly_rate: 20,
  weekly_limit: 10,
  allow_manual_time: true,
  funds_ok: true,
  ...patch,
});

export interface TrackerPage extends OpenedPage {
  page: Page;
}

// Opens the tracker route signed in with a token of the fake service, which serves the API.
export async function openTracker(
  context: BrowserContext,
  origin: string,
  service: FakeServiceHandle,
  options: { seed?: Record<string, unknown>; query?: string; scenario?: Scenario; route?: string } = {},
): Promise<TrackerPage> {
  await service.routeTo(context);
  if (options.seed) await service.control("POST", "/__control/state", options.seed);
  const session = await service.signedInSession();
  return openPage(context, `${origin}/#${options.route ?? "/tracker"}${options.query ?? ""}`, {
    ...trackerCommands,
    auth_get_session: { resolve: session },
    ...options.scenario,
  });
}

export const hashOf = (page: Page) => new URL(page.url()).hash;

// Makes the cache read every shown query again, as when the window becomes visible.
export function refocus(page: Page): Promise<void> {
  return page.evaluate(() => {
    window.dispatchEvent(new Event("visibilitychange"));
  });
}
