import type { Page } from "playwright-core";
import { describe, expect, it } from "vitest";
import { book } from "./bookings";
import { useFakeService, WEEK_READINGS } from "./fake-service";
import { usePageFixture } from "./fixture";
import { historyGrew } from "./harness";
import { contract, hashOf, openTracker, refocus } from "./tracker-harness";

const rows = (page: Page) => page.getByRole("list", { name: "العقود" }).getByRole("listitem");
const panelTitle = (page: Page) => page.getByRole("heading", { level: 1 });
const back = (page: Page) => page.getByRole("button", { name: "عودة إلى قائمة العقود" });
const sessionSwitch = (page: Page) => page.getByRole("switch");
const manualLink = (page: Page) => page.getByRole("button", { name: "إضافة وقت يدوي" });
const columnHeads = (page: Page) => page.getByText("ساعات هذا الأسبوع");

// Every case under both readings of a week value by the service.
describe.each(WEEK_READINGS)("tracker screen, weeks read as %s", (weekReading) => {
  // The service's calendar days are UTC days; the page runs in UTC too.
  const fixture = usePageFixture({ timezoneId: "UTC" });
  const service = useFakeService({ weekReading });
  const open = (options: Parameters<typeof openTracker>[3] = {}) => openTracker(fixture.context, fixture.origin, service, options);

  describe("selection", () => {
    it("selects the only contract; after the back button its list of one stays", async () => {
      const { page } = await open({ seed: { contracts: [contract(101)] } });
      await panelTitle(page).getByText("مشروع 101").waitFor();
      expect(hashOf(page)).toBe("#/tracker?contractId=101");
      expect(await historyGrew(page)).toBe(false);
      expect(await columnHeads(page).count()).toBe(0);

      await back(page).click();
      await rows(page).first().waitFor();
      expect(await rows(page).count()).toBe(1);
      expect(hashOf(page)).toBe("#/tracker");
      // A later arrival of the list selects nothing any more.
      await refocus(page);
      await expect.poll(async () => (await service.requests("/api/tracker/v2/contracts")).length).toBeGreaterThan(1);
      await page.waitForTimeout(300);
      expect(await rows(page).count()).toBe(1);
      expect(await historyGrew(page)).toBe(false);
    });

    it.each([
      { name: "a listed contractId selects it", query: "?contractId=102", title: "مشروع 102", hash: "#/tracker?contractId=102" },
      { name: "an unlisted contractId selects nothing", query: "?contractId=999", title: null, hash: "#/tracker" },
      { name: "no contractId with two contracts selects nothing", query: "", title: null, hash: "#/tracker" },
    ])("$name", async ({ query, title, hash }) => {
      const { page } = await open({ seed: { contracts: [contract(101), contract(102)] }, query });
      if (title) await panelTitle(page).getByText(title).waitFor();
      else await rows(page).nth(1).waitFor();
      await expect.poll(() => hashOf(page)).toBe(hash);
      expect(await historyGrew(page)).toBe(false);
    });

    it("a search without a match leaves the column heads over an empty list, and Enter changes nothing", async () => {
      const { page } = await open({ seed: { contracts: [contract(101), contract(102, { client_name: "Nour Studio" })] } });
      await rows(page).nth(1).waitFor();
      const search = page.getByPlaceholder("ابحث عن العقود");
      await search.fill("لا يوجد");
      await search.press("Enter");
      expect(await rows(page).count()).toBe(0);
      expect(await columnHeads(page).isVisible()).toBe(true);
      expect(await page.getByText("اسم العقد").isVisible()).toBe(true);
      expect(hashOf(page)).toBe("#/tracker");

      // The client's name matches too; Enter selects the first match.
      await search.fill("  NOUR ");
      expect(await rows(page).count()).toBe(1);
      await search.press("Enter");
      await panelTitle(page).getByText("مشروع 102").waitFor();
      expect(hashOf(page)).toBe("#/tracker?contractId=102");

      // With a contract selected, a search changes nothing in the panel.
      await search.fill("zzz");
      expect(await panelTitle(page).innerText()).toBe("مشروع 102");
    });

    it("shows a row's chip, week figures and bar", async () => {
      const { page } = await open({
        seed: {
          contracts: [
            contract(101, { week_summary: { used_minutes: 90, remaining_minutes: 30 } }),
            contract(102, { week_summary: null, funds_ok: false }),
          ],
        },
      });
      await rows(page).nth(1).waitFor();
      const first = rows(page).nth(0);
      const second = rows(page).nth(1);
      expect(await first.innerText()).toContain("عقد");
      expect(await first.innerText()).toContain("1س 30د / 2س");
      expect(await first.getByRole("progressbar").getAttribute("aria-valuenow")).toBe("75");
      expect(await second.innerText()).toContain("رصيد غير كافٍ");
      expect(await second.innerText()).toContain("رصيد المحفظة غير كافٍ لتشغيل التتبع.");
      expect(await second.innerText()).toContain("0د / -");
      expect(await second.getByRole("progressbar").getAttribute("aria-valuenow")).toBe("0");
      expect(await second.getByRole("button").evaluate((el) => getComputedStyle(el).opacity)).toBe("0.6");
      expect(await first.locator("span[aria-hidden]").first().evaluate((el) => [el.clientWidth, el.clientHeight])).toEqual([36, 36]);
    });
  });

  describe("work sessions", () => {
    const requestsOf = async (path: string, method = "POST") =>
      (await service.requests(`/api/tracker/v2${path}`, method)).filter((r) => r.path === `/api/tracker/v2${path}`);

    async function startSession(page: Page, memo = "") {
      await panelTitle(page).waitFor();
      if (memo) await page.getByPlaceholder("بماذا تعمل الآن؟").fill(memo);
      const toggle = sessionSwitch(page);
      await expect.poll(() => toggle.isEnabled()).toBe(true);
      await toggle.click();
      await expect.poll(() => toggle.getAttribute("aria-checked")).toBe("true");
    }

    it("starts a session with the memo, captures at once, runs the clock and stops", async () => {
      const { page } = await open({ seed: { contracts: [contract(101)] } });
      await startSession(page, "  كتابة التقرير ");
      const [start] = await requestsOf("/sessions/start");
      expect(Object.keys(start.body?.value as object)).toEqual(["contract_id", "device_id", "started_at", "task_name"]);
      expect(start.body?.value).toMatchObject({ contract_id: 101, device_id: "dev-screen-1", task_name: "كتابة التقرير" });
      expect(await sessionSwitch(page).getAttribute("title")).toBe("إيقاف التتبع");
      expect(await page.getByText("نشط", { exact: true }).isVisible()).toBe(true);

      const box = (locator: ReturnType<Page["locator"]>) =>
        locator.evaluate((el) => {
          const r = el.getBoundingClientRect();
          return [Math.round(r.width), Math.round(r.height)];
        });
      expect(await box(page.getByPlaceholder("ابحث عن العقود"))).toEqual([expect.any(Number), 36]);
      expect(await box(page.getByRole("button", { name: "تحديث العقود" }))).toEqual([36, 36]);
      expect(await box(back(page))).toEqual([40, 40]);
      expect(await box(page.getByRole("button", { name: "الإعدادات" }))).toEqual([40, 40]);
      expect(await box(page.getByRole("navigation"))).toEqual([400, 48]);
      expect(await page.getByRole("navigation").evaluate((el) => [getComputedStyle(el).position, el.getBoundingClientRect().bottom])).toEqual(["fixed", 720]);
      expect(await box(sessionSwitch(page))).toEqual([48, 28]);
      expect(await box(sessionSwitch(page).locator("span"))).toEqual([20, 20]);
      expect(await page.getByTestId("session-clock").evaluate((el) => [getComputedStyle(el).fontSize, getComputedStyle(el).fontWeight])).toEqual(["26px", "800"]);

      // The first capture went to the service; its preview, activity and discard button show.
      await page.getByRole("img", { name: "Latest capture (local)" }).waitFor();
      // The round buttons' symbols are in none of the page's families: finding that out fetches
      // no face of the second and third families, which would stay in memory unused.
      const loadedFamilies = await page.evaluate(async () => {
        await document.fonts.ready;
        return [...new Set([...document.fonts].filter((f) => f.status !== "unloaded").map((f) => f.family.replace(/"/g, "")))];
      });
      expect(loadedFamilies).toEqual(["Cairo"]);
      expect((await box(page.getByRole("img", { name: "Latest capture (local)" }).locator("..")))[1]).toBe(148);
      expect(await page.getByTestId("capture-badge").evaluate((el) => getComputedStyle(el).backgroundColor)).toBe("rgba(0, 0, 0, 0.6)");
      await page.getByRole("button", { name: "تجاهل آخر لقطة" }).waitFor();
      expect(await page.getByTestId("activity-tile").innerText()).toBe("64%");
      expect(await requestsOf("/segments/batch")).toHaveLength(1);
      expect((await requestsOf("/screenshots/batch")).map((r) => r.status)).toEqual([200]);
      await expect.poll(() => page.getByTestId("session-clock").innerText(), { timeout: 5000 }).toMatch(/^00 س · 00 د · 0[1-9] ث$/);
      // The selection is fixed while the session runs (the back button only looks inert).
      await back(page).click({ force: true });
      expect(await panelTitle(page).innerText()).toBe("مشروع 101");

      await sessionSwitch(page).click();
      await expect.poll(() => sessionSwitch(page).getAttribute("aria-checked")).toBe("false");
      // Tracking ends at the press; the panel clears once the service has the stop.
      await expect.poll(async () => (await requestsOf("/sessions/stop")).length).toBe(1);
      await expect.poll(() => page.getByTestId("session-clock").innerText()).toBe("00 س · 00 د · 00 ث");
      const [stop] = await requestsOf("/sessions/stop");
      expect(stop.body?.value).toMatchObject({ session_id: "ws_1" });
      expect(Object.keys(stop.body?.value as object)).toEqual(["session_id", "stopped_at"]);
      expect(await page.getByTestId("session-clock").innerText()).toBe("00 س · 00 د · 00 ث");
      expect(await page.getByRole("button", { name: "تجاهل آخر لقطة" }).count()).toBe(0);
      expect(await page.getByTestId("activity-tile").innerText()).toBe("بانتظار أول لقطة");
      expect(await page.getByPlaceholder("بماذا تعمل الآن؟").inputValue()).toBe("  كتابة التقرير ");
    });

    it("a memo of blanks sends no task_name; a refused start shows the service's message", async () => {
      const { page } = await open({ seed: { contracts: [contract(101)] } });
      await service.control("POST", "/__control/faults", { status: 409, paths: ["/api/tracker/v2/sessions/start"], count: 1, body: { message: "جلسة أخرى تعمل" } });
      await panelTitle(page).waitFor();
      await page.getByPlaceholder("بماذا تعمل الآن؟").fill("   ");
      await expect.poll(() => sessionSwitch(page).isEnabled()).toBe(true);
      await sessionSwitch(page).click();
      await page.getByRole("alert").getByText("جلسة أخرى تعمل").waitFor();
      expect(await sessionSwitch(page).getAttribute("aria-checked")).toBe("false");
      const [start] = await requestsOf("/sessions/start");
      expect(Object.keys(start.body?.value as object)).toEqual(["contract_id", "device_id", "started_at"]);
    });

    it("a blocked contract: chip, text, switch and manual time disabled", async () => {
      const { page } = await open({
        seed: { contracts: [contract(101, { funds_ok: false, block_reason: "أوقف العميل التمويل" })] },
      });
      await panelTitle(page).waitFor();
      await page.getByText("أوقف العميل التمويل").waitFor();
      await page.waitForTimeout(300); // the device id has long arrived
      expect(await sessionSwitch(page).isDisabled()).toBe(true);
      expect(await manualLink(page).isDisabled()).toBe(true);
      await back(page).click();
      expect(await rows(page).first().innerText()).toContain("رصيد غير كافٍ");
    });

    it("stops a running session by itself when a re-read of the list shows its contract blocked", async () => {
      const { page } = await open({ seed: { contracts: [contract(101)] } });
      await startSession(page);
      await service.control("POST", "/__control/state", { contracts: [contract(101, { funds_ok: false })] });
      await refocus(page);
      await expect.poll(() => sessionSwitch(page).getAttribute("aria-checked")).toBe("false");
      await expect.poll(async () => (await requestsOf("/sessions/stop")).length).toBe(1);
      await page.getByText("رصيد المحفظة غير كافٍ لتشغيل التتبع.").waitFor();
      expect(await sessionSwitch(page).isDisabled()).toBe(true);
      expect(await manualLink(page).isDisabled()).toBe(true);
    });

    it("the refresh button reloads the page: no session afterwards, and the one it ran is stopped at the service", async () => {
      const { page } = await open({ seed: { contracts: [contract(101)] } });
      await startSession(page);
      const before = new Date().toISOString();
      await page.getByRole("button", { name: "تحديث العقود" }).click();
      await page.waitForEvent("load");
      const after = new Date().toISOString();
      await panelTitle(page).waitFor();
      expect(await sessionSwitch(page).getAttribute("aria-checked")).toBe("false");
      expect(await page.getByTestId("session-clock").innerText()).toBe("00 س · 00 د · 00 ث");
      // The reloaded page stops the session its page left, with the moment it was left.
      await expect.poll(async () => (await requestsOf("/sessions/stop")).length).toBe(1);
      const [stop] = await requestsOf("/sessions/stop");
      const stoppedAt = (stop.body?.value as { stopped_at: string }).stopped_at;
      expect([stop.status, stoppedAt >= before, stoppedAt <= after]).toEqual([204, true, true]);
      await page.waitForTimeout(300);
      expect(await requestsOf("/sessions/stop")).toHaveLength(1);
      expect(await page.evaluate(() => Object.keys(localStorage).filter((k) => k.startsWith("velmor-") && k !== "velmor-theme"))).toEqual([]);
    });
  });

  describe("the week's figures", () => {
    it("the اليوم tile shows the minutes worked today, and the panel the week's last screenshot", async () => {
      // Wednesday 8 January 2025: in the week from Saturday 4 January (2025-W01 names it under
      // one reading, 2025-W02 holds the day under the other).
      await fixture.context.clock.setFixedTime(new Date("2025-01-08T10:00:00.000Z"));
      const session = await service.signedInSession();
      await book(service, session.access_token as string, [
        { start: "2025-01-04T08:00:00.000Z", minutes: 30, screenshots: 1 },
        { start: "2025-01-08T09:00:00.000Z", minutes: 10 },
        { start: "2025-01-08T09:10:00.000Z", minutes: 10, screenshots: 2 },
        // Outside the week: the Sunday before it and the Saturday after it.
        { start: "2024-12-29T09:00:00.000Z", minutes: 45, screenshots: 1 },
        { start: "2025-01-11T09:00:00.000Z", minutes: 45, screenshots: 1 },
      ]);
      const { page } = await open({ seed: { contracts: [contract(101)] } });
      await panelTitle(page).waitFor();
      await expect.poll(() => page.getByTestId("today-minutes").innerText()).toBe("20د");
      // The last screenshot of the Wednesday's second segment, taken a minute after it began.
      const state = await service.control<{ screenshots: { id: number; captured_at: string }[] }>("GET", "/__control/state");
      const last = state.screenshots.find((shot) => shot.captured_at === "2025-01-08T09:11:00.000Z");
      const image = page.getByRole("img", { name: "Latest capture" });
      await expect.poll(() => image.getAttribute("src")).toBe(`https://velmor.test/media/screenshots/${last?.id}.png`);
      expect(await page.getByTestId("capture-badge").innerText()).toBe("09:11");
      const weeks = (await service.requests("/api/tracker/v2/work-diary", "GET")).map((r) => r.query.week).sort();
      expect(weeks).toEqual(["2025-W01", "2025-W02"]);
    });
  });

  describe("discard", () => {
    const discards = async () => (await service.requests("/api/tracker/v2/screenshots", "PATCH")).map((r) => r.path);

    it("of an uploaded capture asks the service to discard it and reads the diary again", async () => {
      const { page } = await open({ seed: { contracts: [contract(101)] } });
      await panelTitle(page).waitFor();
      await sessionSwitch(page).click();
      const discard = page.getByRole("button", { name: "تجاهل آخر لقطة" });
      await discard.waitFor();
      const diaryReads = (await service.requests("/api/tracker/v2/work-diary", "GET")).length;
      await discard.click();
      await expect.poll(discards).toEqual(["/api/tracker/v2/screenshots/1/discard"]);
      const [patch] = await service.requests("/api/tracker/v2/screenshots", "PATCH");
      expect(patch.body).toBeNull();
      expect(patch.headers["content-type"]).toBeUndefined();
      expect(await discard.count()).toBe(0);
      await expect.poll(async () => (await service.requests("/api/tracker/v2/work-diary", "GET")).length).toBeGreaterThan(diaryReads);
      // The preview stays until the next capture.
      expect(await page.getByRole("img", { name: "Latest capture (local)" }).isVisible()).toBe(true);
    });

    it("of a queued capture forgets it without sending anything", async () => {
      const opened = await open({ seed: { contracts: [contract(101)] } });
      const { page } = opened;
      await service.control("POST", "/__control/faults", { status: 503, paths: ["/api/tracker/v2/screenshots/batch"] });
      await panelTitle(page).waitFor();
      await sessionSwitch(page).click();
      const discard = page.getByRole("button", { name: "تجاهل آخر لقطة" });
      await discard.waitFor();
      expect((await opened.calls()).filter((c) => c.name === "queue_enqueue_screenshot")).toHaveLength(1);
      await discard.click();
      expect(await discard.count()).toBe(0);
      await page.waitForTimeout(300);
      expect(await discards()).toEqual([]);
    });
  });

  describe("manual time", () => {
    const manualPosts = () => service.requests("/api/tracker/v2/manual", "POST");

    async function openDialog(page: Page) {
      await panelTitle(page).waitFor();
      await manualLink(page).click();
      const dialog = page.getByRole("dialog", { name: "إضافة وقت يدوي" });
      await dialog.waitFor();
      return dialog;
    }

    it("cannot send 0.5 minutes; sends 1.9 as one minute and reads the diary and the list again", async () => {
      // On a Wednesday, whose day one reading puts under the ISO week of the Saturday before
      // and the other under the ISO week of the day itself.
      await fixture.context.clock.setFixedTime(new Date("2026-12-16T10:00:00.000Z"));
      const { page } = await open({ seed: { contracts: [contract(101, { project_title: "متجر الأفق" })] } });
      const dialog = await openDialog(page);
      expect(await dialog.innerText()).toContain("سيتم إرسال الوقت اليدوي مباشرة إلى متجر الأفق للمراجعة وفق سياسة العقد.");
      expect(await dialog.locator("strong").innerText()).toBe("متجر الأفق");
      const send = dialog.getByRole("button", { name: "إرسال للمراجعة" });
      const minutes = dialog.getByPlaceholder("مثال: 30");
      const reason = dialog.getByPlaceholder("ماذا أنجزت؟");
      expect(await send.isDisabled()).toBe(true);
      await minutes.fill("0.5");
      await reason.fill("مراجعة التصميم");
      expect(await send.isDisabled()).toBe(true);
      await minutes.fill("1.9");
      await reason.fill("   ");
      expect(await send.isDisabled()).toBe(true);
      await reason.fill("  مراجعة التصميم ");
      expect(await send.isEnabled()).toBe(true);

      const contractReads = (await service.requests("/api/tracker/v2/contracts", "GET")).length;
      const diaryReads = (await service.requests("/api/tracker/v2/work-diary", "GET")).length;
      await send.click();
      await expect.poll(() => dialog.count()).toBe(0);
      const [post] = await manualPosts();
      const body = post.body?.value as Record<string, unknown>;
      expect(Object.keys(body)).toEqual(["contract_id", "local_uuid", "started_at", "ended_at", "duration_seconds", "reason"]);
      expect(body).toMatchObject({ contract_id: 101, duration_seconds: 60, reason: "مراجعة التصميم" });
      expect(Date.parse(body.ended_at as string) - Date.parse(body.started_at as string)).toBe(60_000);
      expect(post.status).toBe(201);
      await expect.poll(async () => (await service.requests("/api/tracker/v2/contracts", "GET")).length).toBeGreaterThan(contractReads);
      await expect.poll(async () => (await service.requests("/api/tracker/v2/work-diary", "GET")).length).toBeGreaterThan(diaryReads);
      await page.getByTestId("today-minutes").getByText("1د").waitFor();

      // The fields start empty again.
      await manualLink(page).click();
      expect(await page.getByPlaceholder("مثال: 30").inputValue()).toBe("");
      expect(await page.getByPlaceholder("ماذا أنجزت؟").inputValue()).toBe("");
    });

    it("keeps a refused entry in the dialog with the service's message; cancel keeps the fields", async () => {
      const { page } = await open({ seed: { contracts: [contract(101)] } });
      await service.control("POST", "/__control/faults", { status: 422, paths: ["/api/tracker/v2/manual"], count: 1, body: { errors: { reason: ["النبذة قصيرة"] } } });
      const dialog = await openDialog(page);
      await dialog.getByPlaceholder("مثال: 30").fill("30");
      await dialog.getByPlaceholder("ماذا أنجزت؟").fill("اجتماع");
      await dialog.getByRole("button", { name: "إرسال للمراجعة" }).click();
      await dialog.getByRole("alert").getByText("النبذة قصيرة").waitFor();
      await dialog.getByRole("button", { name: "إلغاء" }).click();
      expect(await dialog.count()).toBe(0);
      const again = await openDialog(page);
      expect(await again.getByPlaceholder("مثال: 30").inputValue()).toBe("30");
      expect(await again.getByPlaceholder("ماذا أنجزت؟").inputValue()).toBe("اجتماع");
    });

    it("waits while the web view reports the network gone, then goes out", async () => {
      const { page, context } = await open({ seed: { contracts: [contract(101)] } });
      const dialog = await openDialog(page);
      await dialog.getByPlaceholder("مثال: 30").fill("15");
      await dialog.getByPlaceholder("ماذا أنجزت؟").fill("إصلاح خلل");
      await context.setOffline(true);
      await dialog.getByRole("button", { name: "إرسال للمراجعة" }).click();
      const waiting = dialog.getByRole("button", { name: "جارٍ الإرسال..." });
      await waiting.waitFor();
      await page.waitForTimeout(500);
      expect(await waiting.isDisabled()).toBe(true);
      expect(await manualPosts()).toEqual([]);
      await context.setOffline(false);
      await expect.poll(() => dialog.count()).toBe(0);
      expect(await manualPosts()).toHaveLength(1);
    });
  });

  describe("update required", () => {
    it("opens on force_update, blocks starting, and stays closed after later while it stays true", async () => {
      const opened = await open({
        seed: { contracts: [contract(101)], version: { latest_version: "2.0.0", release_notes: "", force_update: true } },
      });
      const { page } = opened;
      const dialog = page.getByRole("dialog", { name: "تحديث مطلوب" });
      await dialog.waitFor();
      expect(await dialog.innerText()).toContain(
        "يتطلب الاستمرار تثبيت التحديث الأخير. افتح نافذة المعلومات أو صفحة التنزيلات لإكمال التحديث.",
      );
      expect(await sessionSwitch(page).isDisabled()).toBe(true);
      expect(
        await dialog.evaluate((el) => [
          getComputedStyle(el).maxWidth,
          getComputedStyle(el.parentElement as HTMLElement).backgroundColor,
          getComputedStyle(el.parentElement as HTMLElement).position,
        ]),
      ).toEqual(["360px", "rgba(0, 0, 0, 0.5)", "fixed"]);
      await dialog.getByRole("button", { name: "حول التتبع" }).click();
      await expect.poll(async () => (await opened.calls()).filter((c) => c.name === "plugin:webview|create_webview_window").map((c) => c.args?.label)).toEqual([
        "about",
      ]);
      expect(await dialog.isVisible()).toBe(true);

      await dialog.getByRole("button", { name: "لاحقاً" }).click();
      expect(await dialog.count()).toBe(0);
      const reads = (await service.requests("/api/tracker/v2/version", "GET")).length;
      await refocus(page);
      await expect.poll(async () => (await service.requests("/api/tracker/v2/version", "GET")).length).toBeGreaterThan(reads);
      await page.waitForTimeout(300);
      expect(await dialog.count()).toBe(0);
      await expect.poll(() => sessionSwitch(page).isEnabled()).toBe(true);
    });
  });
});
