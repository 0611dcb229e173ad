import type { BrowserContext } from "playwright-core";
import { afterAll, afterEach, beforeAll, beforeEach, inject } from "vitest";
import { launchChromium, servePage } from "./harness";

export interface WindowOptions {
  // The window's inner size; the tracker window's by default.
  viewport?: { width: number; height: number };
  // The page's local time zone; the machine's by default.
  timezoneId?: string;
}

// One server and one browser per test file, a fresh browser context (fresh web storage)
// per test.
export function usePageFixture({ viewport = { width: 400, height: 720 }, timezoneId }: WindowOptions = {}) {
  const state = { origin: "", context: undefined as unknown as BrowserContext };
  let stopServer: () => Promise<void>;
  let stopBrowser: () => Promise<void>;
  let browser: Awaited<ReturnType<typeof launchChromium>>["browser"];

  beforeAll(async () => {
    const served = await servePage(inject("pageDir"));
    state.origin = served.origin;
    stopServer = served.close;
    const launched = await launchChromium();
    browser = launched.browser;
    stopBrowser = launched.close;
  });
  afterAll(async () => {
    await stopBrowser?.();
    await stopServer?.();
  });
  beforeEach(async () => {
    state.context = await browser.newContext({ viewport, locale: "ar", ...(timezoneId ? { timezoneId } : {}) });
  });
  afterEach(async () => {
    // Requests still on their way to a slow fake service end with the context, quietly.
    await state.context.unrouteAll({ behavior: "ignoreErrors" });
    await state.context.close();
  });
  return state;
}
