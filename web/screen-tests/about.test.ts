import type { Page } from "playwright-core";
import { describe, expect, it } from "vitest";
import { useFakeService } from "./fake-service";
import { usePageFixture } from "./fixture";
import { openPage, type Scenario } from "./harness";

describe("about", () => {
  const fixture = usePageFixture({ viewport: { width: 640, height: 520 } });
  const service = useFakeService();

  async function openAbout(scenario: Scenario = {}) {
    await service.routeTo(fixture.context);
    const session = await service.signedInSession();
    const opened = await openPage(fixture.context, `${fixture.origin}/#/about`, {
      auth_get_session: { resolve: session },
      open_external_url: { resolve: null },
      ...scenario,
    });
    await opened.page.locator('[data-screen="about"]').waitFor();
    return opened;
  }

  const screenText = (page: Page) => page.locator('[data-screen="about"]').innerText();

  it("shows the service's version and its notes line by line", async () => {
    await service.control("POST", "/__control/state", {
      version: { latest_version: "1.4.2", release_notes: "تحسينات في الثبات.\nإصلاح رفع اللقطات.", force_update: false },
    });
    const { page } = await openAbout();
    await page.getByText("الإصدار 1.4.2").waitFor();
    expect(await page.getByRole("img", { name: "Velmor" }).evaluate((img) => [(img as HTMLImageElement).naturalWidth > 0, img.clientWidth])).toEqual([true, 64]);
    const notes = page.getByText("تحسينات في الثبات.");
    // innerText follows the rendering: the line break is kept, not folded into a blank.
    expect(await notes.innerText()).toBe("تحسينات في الثبات.\nإصلاح رفع اللقطات.");
    // Two line boxes high, not one.
    const [contentHeight, lineHeight] = await notes.evaluate((el) => {
      const style = getComputedStyle(el);
      return [el.clientHeight - parseFloat(style.paddingTop) - parseFloat(style.paddingBottom), parseFloat(style.lineHeight)];
    });
    expect(Math.round(contentHeight / lineHeight)).toBe(2);
    const text = await screenText(page);
    expect(text).toContain("Velmor Tracker");
    expect(text).toContain("build channel: production");
    expect(text).not.toContain("جارٍ تحميل معلومات الإصدار...");
  });

  it("without notes or version field shows 0.1.0 and no notes box", async () => {
    await service.control("POST", "/__control/state", { version: { force_update: false } });
    const { page } = await openAbout();
    await expect.poll(async () => (await service.requests("/api/tracker/v2/version")).map((r) => r.status)).toEqual([200]);
    await page.waitForTimeout(200);
    const text = await screenText(page);
    expect(text).toContain("الإصدار 0.1.0");
    expect(text).not.toContain("جارٍ تحميل معلومات الإصدار...");
    expect(await page.locator(".whitespace-pre-line").count()).toBe(0);
  });

  it("shows 0.1.0 and the loading line while the version loads", async () => {
    await service.control("POST", "/__control/faults", { slowMs: 20_000, paths: ["/api/tracker/v2/version"] });
    const { page } = await openAbout();
    await page.getByText("جارٍ تحميل معلومات الإصدار...").waitFor();
    expect(await screenText(page)).toContain("الإصدار 0.1.0");
  });

  it("after the cache gives up shows the error line and 0.1.0", async () => {
    await service.control("POST", "/__control/faults", { status: 503, paths: ["/api/tracker/v2/version"], body: { message: "الخدمة مشغولة" } });
    await fixture.context.clock.install();
    const { page } = await openAbout();
    const error = page.getByRole("alert");
    // Hurries the cache's waits between its four tries.
    await expect
      .poll(async () => {
        await fixture.context.clock.fastForward(4000);
        return error.count();
      })
      .toBe(1);
    expect(await error.textContent()).toBe("تعذر تحميل معلومات الإصدار: الخدمة مشغولة");
    expect(await screenText(page)).toContain("الإصدار 0.1.0");
    expect(await page.getByText("جارٍ تحميل معلومات الإصدار...").count()).toBe(0);
    expect(await service.requests("/api/tracker/v2/version")).toHaveLength(4);
  });

  it.each([
    { name: "the host name opens the web base", button: "velmor.test", url: "https://velmor.test" },
    { name: "the downloads button opens the downloads page", button: "صفحة التنزيلات", url: "https://velmor.test/downloads/tracker" },
  ])("$name; a failure to open is only written to the console", async ({ button, url }) => {
    const { page, calls, consoleMessages } = await openAbout({ open_external_url: { reject: "no browser" } });
    await page.getByRole("button", { name: button, exact: true }).click();
    await expect.poll(async () => (await calls()).filter((c) => c.name === "open_external_url")).toEqual([{ name: "open_external_url", args: { url } }]);
    await expect.poll(() => consoleMessages.some((m) => m.startsWith("error: ") && m.includes("no browser"))).toBe(true);
    expect(await page.getByRole("alert").count()).toBe(0);
  });
});
