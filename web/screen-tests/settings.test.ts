import type { Page } from "playwright-core";
import { describe, expect, it } from "vitest";
import { useFakeService } from "./fake-service";
import { usePageFixture } from "./fixture";
import { historyGrew, openPage, type Scenario } from "./harness";

const DEVICE_ID = "3f1c2a9e-7b4d-4c1a-9e2f-5d6b7a8c9d0e";

describe("settings", () => {
  const fixture = usePageFixture({ viewport: { width: 980, height: 720 } });
  const service = useFakeService();

  async function openSettings(scenario: Scenario = {}, storedTheme: string | null = null) {
    await service.routeTo(fixture.context);
    const session = await service.signedInSession();
    if (storedTheme !== null) {
      // Only before the first document: a reload must read what the page itself stored.
      await fixture.context.addInitScript((value) => {
        if (sessionStorage.getItem("seeded") === null) {
          sessionStorage.setItem("seeded", "1");
          localStorage.setItem("velmor-theme", value);
        }
      }, storedTheme);
    }
    const opened = await openPage(fixture.context, `${fixture.origin}/#/settings`, {
      auth_get_session: { resolve: session },
      device_get_or_create_id: { resolve: DEVICE_ID },
      open_external_url: { resolve: null },
      auth_logout: { resolve: null },
      ...scenario,
    });
    await opened.page.locator('[data-screen="settings"]').waitFor();
    return opened;
  }

  const section = (page: Page, name: string) => page.getByRole("button", { name, exact: true }).click();
  const card = (page: Page) => page.locator("[data-section]");
  const darkSwitch = (page: Page) => page.getByRole("button", { name: "الوضع الداكن" });
  const isDark = (page: Page) => page.evaluate(() => document.documentElement.classList.contains("dark"));
  const storedTheme = (page: Page) => page.evaluate(() => localStorage.getItem("velmor-theme"));

  it("has eight sections, the appearance first; each button shows its card", async () => {
    const { page } = await openSettings();
    const names = await page.locator("nav button").allTextContents();
    expect(names).toEqual(["المظهر", "لقطات الشاشة", "المنطقة الزمنية", "التذكيرات", "الرسائل", "الخصوصية", "اختصارات لوحة المفاتيح", "متقدم"]);
    expect(await card(page).getAttribute("data-section")).toBe("المظهر");
    const titles: string[] = [];
    for (const name of names) {
      await section(page, name);
      titles.push((await card(page).getByRole("heading").first().textContent()) ?? "");
      expect(await page.getByRole("button", { name, exact: true }).getAttribute("aria-current")).toBe("true");
    }
    expect(titles).toEqual(["المظهر", "لقطات الشاشة", "المنطقة الزمنية", "التذكيرات", "الرسائل", "الخصوصية والأمان", "اختصارات لوحة المفاتيح", "متقدم"]);
    expect(await page.locator("footer").textContent()).toContain("مسجل الدخول باسم: سارة أحمد");
  });

  it("a stored dark theme opens with the switch on; pressing it turns this window and an open tracker window light", async () => {
    const { page } = await openSettings({}, "dark");
    expect(await isDark(page)).toBe(true);
    expect(await darkSwitch(page).getAttribute("aria-pressed")).toBe("true");
    expect(await card(page).textContent()).toContain("نشط");

    const tracker = await openPage(fixture.context, `${fixture.origin}/#/tracker`, { auth_get_session: { resolve: null } });
    await tracker.page.getByRole("heading", { name: "تسجيل الدخول الآمن" }).waitFor();
    expect(await isDark(tracker.page)).toBe(true);

    await darkSwitch(page).click();
    expect(await darkSwitch(page).getAttribute("aria-pressed")).toBe("false");
    expect(await card(page).textContent()).toContain("إيقاف");
    expect(await isDark(page)).toBe(false);
    expect(await page.evaluate(() => document.documentElement.dataset.theme)).toBe("light");
    expect(await storedTheme(page)).toBe("light");
    await expect.poll(() => isDark(tracker.page)).toBe(false);

    // And back: the choice outlives the window.
    await darkSwitch(page).click();
    await expect.poll(() => isDark(tracker.page)).toBe(true);
    await page.reload();
    await page.locator('[data-screen="settings"]').waitFor();
    expect(await darkSwitch(page).getAttribute("aria-pressed")).toBe("true");
  });

  it.each([
    { name: "nothing stored", stored: null },
    { name: "a stored text other than dark", stored: "sepia" },
  ])("with $name it opens light and stores light", async ({ stored }) => {
    const { page } = await openSettings({}, stored);
    expect(await darkSwitch(page).getAttribute("aria-pressed")).toBe("false");
    expect(await isDark(page)).toBe(false);
    await expect.poll(() => storedTheme(page)).toBe("light");
  });

  it("keeps the local preferences for the window's life, two switches sharing one", async () => {
    const { page } = await openSettings();
    const pressed = (name: string) => page.getByRole("button", { name, exact: true }).getAttribute("aria-pressed");
    expect(await pressed("تقليل الحركة")).toBe("false");
    await page.getByRole("button", { name: "تقليل الحركة", exact: true }).click();
    expect(await pressed("تقليل الحركة")).toBe("true");
    await section(page, "التذكيرات");
    expect(await pressed("تذكير بدء التتبع")).toBe("true");
    // The same preference as "تقليل الحركة".
    expect(await pressed("تنبيه توقف التتبع")).toBe("true");
    await page.getByRole("button", { name: "تنبيه توقف التتبع", exact: true }).click();
    await section(page, "الرسائل");
    expect(await pressed("إشعارات جديدة")).toBe("false");
    await section(page, "المظهر");
    expect(await pressed("تقليل الحركة")).toBe("false");
    // Nothing of them reaches web storage or the native side.
    expect(await page.evaluate(() => Object.keys(localStorage))).toEqual(["velmor-theme"]);
  });

  it.each([
    {
      name: "an interval of 10 and an offset of 0",
      policy: { segment_minutes: 10, screenshot_interval_minutes: 10, screenshot_random_offset_seconds: 0, low_activity_idle_minutes: 5, capture_all_monitors: false, timezone_mode: "local", week_start_day: "saturday" },
      lines: ["10 دقيقة", "—", "5 دقيقة خمول"],
      shown: { captureAll: "false", zone: "local", weekStart: "saturday" },
    },
    {
      name: "an interval of 10 and an offset of 30",
      policy: { segment_minutes: 10, screenshot_interval_minutes: 10, screenshot_random_offset_seconds: 30, low_activity_idle_minutes: 5, capture_all_monitors: true, timezone_mode: "utc", week_start_day: "monday" },
      lines: ["10 دقيقة", "10 دقيقة + عشوائية 30 ثانية", "5 دقيقة خمول"],
      shown: { captureAll: "true", zone: "utc", weekStart: "monday" },
    },
  ])("policy with $name", async ({ policy, lines, shown }) => {
    await service.control("POST", "/__control/state", { policy });
    const { page } = await openSettings();
    await section(page, "متقدم");
    const values = card(page).locator("dd");
    await expect.poll(() => values.allTextContents()).toEqual(lines);
    expect(await card(page).locator("dt").allTextContents()).toEqual(["مدة المقطع", "سياسة اللقطات", "النشاط المنخفض"]);
    await section(page, "لقطات الشاشة");
    expect(await card(page).textContent()).toContain(`فاصل اللقطات${lines[1]}`);
    const captureAll = page.getByRole("button", { name: "التقاط جميع الشاشات" });
    expect(await captureAll.getAttribute("aria-pressed")).toBe(shown.captureAll);
    // Shown only: the service decides.
    await captureAll.click();
    expect(await captureAll.getAttribute("aria-pressed")).toBe(shown.captureAll);
    await section(page, "المنطقة الزمنية");
    expect(await card(page).textContent()).toContain(`الوضعيتم ضبطه من الخادم${shown.zone}`);
    expect(await card(page).textContent()).toContain(`بداية الأسبوعيحدد سلوك حساب الساعات${shown.weekStart}`);
  });

  it("while the policy is not there shows dashes, UTC, monday and capture-all on", async () => {
    await service.control("POST", "/__control/faults", { slowMs: 20_000, paths: ["/api/tracker/v2/config"] });
    const { page } = await openSettings();
    await section(page, "متقدم");
    expect(await card(page).locator("dd").allTextContents()).toEqual(["—", "—", "—"]);
    expect(await card(page).textContent()).toMatch(/آخر مزامنة \d\d:\d\d اليوم/);
    await section(page, "لقطات الشاشة");
    expect(await page.getByRole("button", { name: "التقاط جميع الشاشات" }).getAttribute("aria-pressed")).toBe("true");
    await section(page, "المنطقة الزمنية");
    expect(await card(page).textContent()).toContain("UTC");
    expect(await card(page).textContent()).toContain("monday");
  });

  describe("copying the device id", () => {
    // Records every clipboard write, or takes the clipboard away, or makes writes fail.
    async function clipboard(page: Page, mode: "record" | "missing" | "refuse") {
      await page.evaluate((m) => {
        const writes: string[] = [];
        Object.assign(window, { __writes: writes });
        if (m === "missing") {
          Object.defineProperty(navigator, "clipboard", { value: undefined, configurable: true });
          return;
        }
        const writeText = async (text: string) => {
          writes.push(text);
          if (m === "refuse") throw new DOMException("denied", "NotAllowedError");
        };
        Object.defineProperty(navigator, "clipboard", { value: { writeText }, configurable: true });
      }, mode);
    }
    const writes = (page: Page) => page.evaluate(() => (window as unknown as { __writes: string[] }).__writes);
    const copyButton = (page: Page) => card(page).getByRole("button").first();

    it("twice within 1200 ms copies twice; the label returns 1200 ms after the first press", async () => {
      await fixture.context.clock.install({ time: new Date("2025-01-06T10:00:00.000Z") });
      const { page } = await openSettings();
      await section(page, "متقدم");
      await expect.poll(() => card(page).textContent()).toContain(DEVICE_ID);
      await clipboard(page, "record");
      // From here the page's time moves only when the test moves it.
      await fixture.context.clock.pauseAt(new Date("2025-01-06T11:00:00.000Z"));
      const label = () => copyButton(page).textContent();
      await copyButton(page).click();
      await expect.poll(label).toBe("تم النسخ");
      await fixture.context.clock.runFor(600);
      await copyButton(page).click();
      await expect.poll(() => writes(page)).toEqual([DEVICE_ID, DEVICE_ID]);
      await fixture.context.clock.runFor(590);
      expect(await label()).toBe("تم النسخ");
      await fixture.context.clock.runFor(20);
      await expect.poll(label).toBe("نسخ");
      // The second press's own time runs out later without bringing the label back.
      await fixture.context.clock.runFor(1000);
      expect(await label()).toBe("نسخ");
    });

    it.each([
      { name: "without a clipboard the label changes all the same", mode: "missing" as const, label: "تم النسخ" },
      { name: "a refused write leaves the label", mode: "refuse" as const, label: "نسخ" },
    ])("$name", async ({ mode, label }) => {
      const { page } = await openSettings();
      await section(page, "متقدم");
      await expect.poll(() => card(page).textContent()).toContain(DEVICE_ID);
      await clipboard(page, mode);
      await copyButton(page).click();
      await page.waitForTimeout(100);
      expect(await copyButton(page).textContent()).toBe(label);
    });

    it("without a device id the row is empty and the button does nothing", async () => {
      const { page, consoleMessages } = await openSettings({ device_get_or_create_id: { reject: "secret store unavailable" } });
      await section(page, "متقدم");
      await expect.poll(() => consoleMessages.some((m) => m.startsWith("error: device id load failed"))).toBe(true);
      await clipboard(page, "record");
      await copyButton(page).click();
      await page.waitForTimeout(100);
      expect(await copyButton(page).textContent()).toBe("نسخ");
      expect(await writes(page)).toEqual([]);
      const description = card(page).getByText("معرف الجهاز", { exact: true }).locator("xpath=following-sibling::p");
      expect(await description.textContent()).toBe("");
    });
  });

  it("export opens the downloads page in the browser", async () => {
    const { page, calls } = await openSettings();
    await section(page, "متقدم");
    await card(page).getByRole("button", { name: "تصدير" }).click();
    await expect
      .poll(async () => (await calls()).filter((c) => c.name === "open_external_url"))
      .toEqual([{ name: "open_external_url", args: { url: "https://velmor.test/downloads/tracker" } }]);
  });

  it.each([
    { name: "the native side and the service answer", logout: { resolve: null }, logged: false },
    { name: "the service is down and the native side fails", logout: { reject: "network error: connection refused" }, logged: true },
  ])("sign-out ends on the sign-in screen when $name", async ({ logout, logged }) => {
    const { page, calls, consoleMessages, settle } = await openSettings({ auth_logout: { hold: true } });
    await service.control("POST", "/__control/faults", { down: true, paths: ["/"] });
    const button = page.getByRole("button", { name: "تسجيل الخروج" });
    await button.click();
    const busy = page.getByRole("button", { name: "جارٍ تسجيل الخروج..." });
    await busy.waitFor();
    expect(await busy.isDisabled()).toBe(true);
    await settle("auth_logout", logout);
    await page.getByRole("heading", { name: "تسجيل الدخول الآمن" }).waitFor();
    expect(new URL(page.url()).hash).toBe("#/auth");
    expect(await historyGrew(page)).toBe(false);
    expect((await calls()).filter((c) => c.name === "auth_logout")).toEqual([
      { name: "auth_logout", args: { webBase: "https://velmor.test", apiBase: "https://velmor.test/api/tracker/v2" } },
    ]);
    expect(consoleMessages.some((m) => m.startsWith("error: logout failed"))).toBe(logged);
  });
});
