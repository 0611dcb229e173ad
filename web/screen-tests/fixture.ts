import type { BrowserContext } from "playwright-core";
import { afterAll, afterEach, beforeAll, beforeEach, inject } from "vitest";
import { launchChromium, servePage } from "./harness";

// One server and one browser per test file, a fresh browser context (fresh web storage)
// per test.
export function usePageFixture() {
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
    state.context = await browser.newContext({ viewport: { width: 400, height: 720 }, locale: "ar" });
  });
  afterEach(async () => {
    await state.context.close();
  });
  return state;
}
