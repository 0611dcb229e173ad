import type { Page } from "playwright-core";
import { describe, expect, it } from "vitest";
import { book, type Booking } from "./bookings";
import { useFakeService } from "./fake-service";
import { usePageFixture } from "./fixture";
import { openPage } from "./harness";

// Monday 6 January 2025, mid-morning; the page runs in UTC like the service's calendar days.
const MONDAY = new Date("2025-01-06T10:00:00.000Z");

describe("hours log", () => {
  const fixture = usePageFixture({ viewport: { width: 1120, height: 720 }, timezoneId: "UTC" });
  const service = useFakeService();

  async function openDiary(now: Date = MONDAY, bookings: Booking[] = []) {
    await service.routeTo(fixture.context);
    const session = await service.signedInSession();
    if (bookings.length > 0) await book(service, session.access_token as string, bookings);
    await fixture.context.clock.setFixedTime(now);
    const opened = await openPage(fixture.context, `${fixture.origin}/#/diary`, { auth_get_session: { resolve: session } });
    await opened.page.locator('[data-screen="diary"]').waitFor();
    return opened;
  }

  const weekLine = (page: Page) => page.getByTestId("week-line");
  const diaryRequests = async () =>
    (await service.requests("/api/tracker/v2/work-diary")).filter((r) => r.method === "GET").map((r) => r.query.week);
  const segmentButtons = (page: Page) => page.getByTestId("day-card").getByRole("button");
  const details = (page: Page) => page.getByRole("dialog", { name: "تفاصيل المقطع" });

  it.each([
    { name: "on a Monday: the week of the Saturday two days before", now: MONDAY, week: "2025-W01", line: "الأسبوع: 4 يناير – 10 يناير", first: "سبت 4 يناير" },
    { name: "on a Saturday: that very day", now: new Date("2025-01-11T23:30:00.000Z"), week: "2025-W02", line: "الأسبوع: 11 يناير – 17 يناير", first: "سبت 11 يناير" },
    { name: "on a Friday: the Saturday six days before", now: new Date("2025-01-03T08:00:00.000Z"), week: "2024-W52", line: "الأسبوع: 28 ديسمبر – 3 يناير", first: "سبت 28 ديسمبر" },
  ])("opened $name", async ({ now, week, line, first }) => {
    const { page } = await openDiary(now);
    await expect.poll(() => weekLine(page).textContent()).toBe(line);
    const headings = page.getByTestId("day-card").getByRole("heading");
    await expect.poll(() => headings.count()).toBe(7);
    expect(await headings.first().textContent()).toBe(first);
    expect(await diaryRequests()).toEqual([week]);
    const [request] = await service.requests("/api/tracker/v2/work-diary");
    expect(request.query).toEqual({ contract_id: "101", week });
  });

  it("shows the weekly sums, with no manual chip while there are no manual minutes", async () => {
    const { page } = await openDiary(MONDAY, [
      { start: "2025-01-04T09:00:00.000Z", minutes: 10, lowActivity: true, activePercent: 12 },
      { start: "2025-01-04T09:10:00.000Z", minutes: 20 },
      { start: "2025-01-06T08:00:00.000Z", minutes: 15, lowActivity: true, activePercent: 5 },
    ]);
    const toolbar = page.getByTestId("week-line").locator("..");
    await expect.poll(() => toolbar.textContent()).toContain("إجمالي: 45د");
    expect(await toolbar.textContent()).toContain("نشاط منخفض: 25د");
    expect(await toolbar.textContent()).not.toContain("وقت يدوي");
    // The day cards carry the service's totals in the answer's order.
    const cards = page.getByTestId("day-card");
    expect(await cards.nth(0).textContent()).toContain("30د");
    expect(await cards.nth(1).textContent()).toContain("لا توجد شرائح");
    expect(await cards.nth(2).textContent()).toContain("15د");
  });

  it("adds the manual chip once the week holds manual minutes", async () => {
    const { page } = await openDiary(MONDAY, [
      { start: "2025-01-04T09:00:00.000Z", minutes: 45 },
      { start: "2025-01-05T12:00:00.000Z", minutes: 90, manual: true },
    ]);
    const toolbar = page.getByTestId("week-line").locator("..");
    await expect.poll(() => toolbar.textContent()).toContain("وقت يدوي: 1س 30د");
    expect(await toolbar.textContent()).toContain("إجمالي: 2س 15د");
    expect(await toolbar.textContent()).toContain("نشاط منخفض: 0د");
    expect(await segmentButtons(page).nth(1).textContent()).toContain("يدوي");
  });

  it("a segment with five screenshots counts three and shows three loaded thumbnails", async () => {
    const { page } = await openDiary(MONDAY, [{ start: "2025-01-04T09:00:00.000Z", minutes: 10, screenshots: 5 }]);
    const segment = segmentButtons(page).first();
    await segment.waitFor();
    expect(await segment.textContent()).toContain("لقطات: 3");
    const thumbnails = segment.getByRole("img", { name: "لقطة" });
    expect(await thumbnails.count()).toBe(3);
    // The images come from the service under the shell's policy.
    await expect
      .poll(() => thumbnails.evaluateAll((images) => images.map((img) => (img as HTMLImageElement).naturalWidth)))
      .toEqual([16, 16, 16]);
  });

  it("a press on an open day's segment shows its details, which only the close button ends", async () => {
    const { page } = await openDiary(MONDAY, [
      { start: "2025-01-04T09:00:00.000Z", minutes: 10, lowActivity: true, activePercent: 7, screenshots: 1 },
    ]);
    await segmentButtons(page).first().click();
    const panel = details(page);
    await panel.waitFor();
    const text = await panel.textContent();
    for (const part of ["المدة", "10د", "الفترة", "09:00 - 09:10", "النشاط", "7%", "نوع الإدخال", "تلقائي", "تم رصد نشاط منخفض في هذا المقطع"]) {
      expect(text).toContain(part);
    }
    await expect.poll(() => panel.getByRole("img", { name: "لقطة" }).evaluate((img) => (img as HTMLImageElement).naturalWidth)).toBe(16);
    // A press on the veil beside the panel leaves it open.
    await page.mouse.click(1000, 400);
    expect(await panel.isVisible()).toBe(true);
    await panel.getByRole("button", { name: "×" }).click();
    await panel.waitFor({ state: "detached" });
  });

  it("a press on a locked day's segment opens nothing", async () => {
    await service.control("POST", "/__control/state", { lockedDays: ["2025-01-05"] });
    const { page } = await openDiary(MONDAY, [
      { start: "2025-01-05T09:00:00.000Z", minutes: 10 },
      { start: "2025-01-06T09:00:00.000Z", minutes: 10 },
    ]);
    const cards = page.getByTestId("day-card");
    await expect.poll(() => cards.nth(1).textContent()).toContain("مغلق");
    expect(await cards.nth(2).textContent()).toContain("مفتوح");
    const locked = cards.nth(1).getByRole("button");
    expect(await locked.evaluate((el) => [getComputedStyle(el).opacity, getComputedStyle(el).cursor])).toEqual(["0.6", "not-allowed"]);
    // A real press at the button's place; the button tells assistive technology it is disabled.
    expect(await locked.getAttribute("aria-disabled")).toBe("true");
    await locked.click({ force: true });
    await page.waitForTimeout(200);
    expect(await details(page).count()).toBe(0);
    // The open day's segment still opens.
    await cards.nth(2).getByRole("button").click();
    await details(page).waitFor();
  });

  it("moving to another week closes the details panel", async () => {
    const { page } = await openDiary(MONDAY, [{ start: "2025-01-04T09:00:00.000Z", minutes: 10 }]);
    await segmentButtons(page).first().click();
    await details(page).waitFor();
    // The veil covers the toolbar; the keyboard still reaches it.
    await page.getByRole("button", { name: "الأسبوع التالي" }).focus();
    await page.keyboard.press("Enter");
    await expect.poll(() => weekLine(page).textContent()).toBe("الأسبوع: 11 يناير – 17 يناير");
    expect(await details(page).count()).toBe(0);
    // Back on the first week the segment is there again, unselected.
    await page.getByRole("button", { name: "الأسبوع السابق" }).click();
    await segmentButtons(page).first().waitFor();
    expect(await details(page).count()).toBe(0);
  });

  it("three weeks back and three forward show the first week from the cache at once, then fetch it again", async () => {
    const { page } = await openDiary(MONDAY, [{ start: "2025-01-04T09:00:00.000Z", minutes: 10 }]);
    await segmentButtons(page).first().waitFor();
    // From now on every hours-log answer takes a while.
    await service.control("POST", "/__control/faults", { slowMs: 1500, paths: ["/api/tracker/v2/work-diary"] });
    const previous = page.getByRole("button", { name: "الأسبوع السابق" });
    const next = page.getByRole("button", { name: "الأسبوع التالي" });
    for (const line of ["الأسبوع: 28 ديسمبر – 3 يناير", "الأسبوع: 21 ديسمبر – 27 ديسمبر", "الأسبوع: 14 ديسمبر – 20 ديسمبر"]) {
      await previous.click();
      await expect.poll(() => weekLine(page).textContent()).toBe(line);
    }
    for (let i = 0; i < 3; i++) await next.click();
    await expect.poll(() => weekLine(page).textContent()).toBe("الأسبوع: 4 يناير – 10 يناير");
    // Shown before the slow refetch can have answered, and without the loading line.
    const shownAt = Date.now();
    await segmentButtons(page).first().waitFor({ timeout: 500 });
    expect(Date.now() - shownAt).toBeLessThan(500);
    expect(await page.getByText("جاري تحميل دفتر العمل...").count()).toBe(0);
    // Fetched again: the first week twice in all. The weeks in between may share a request
    // that was still under way.
    await expect.poll(async () => (await diaryRequests()).filter((w) => w === "2025-W01").length, { timeout: 10_000 }).toBe(2);
    expect(new Set(await diaryRequests())).toEqual(new Set(["2025-W01", "2024-W52", "2024-W51", "2024-W50"]));
  });

  it("shows the loading line while the hours log loads", async () => {
    await service.control("POST", "/__control/faults", { slowMs: 3000, paths: ["/api/tracker/v2/work-diary"] });
    const { page } = await openDiary();
    await page.getByText("جاري تحميل دفتر العمل...").waitFor();
    expect(await page.getByTestId("day-card").count()).toBe(0);
    await page.getByTestId("day-card").first().waitFor({ timeout: 10_000 });
    expect(await page.getByText("جاري تحميل دفتر العمل...").count()).toBe(0);
  });

  it("shows the service's error text once the cache has given up", async () => {
    await service.control("POST", "/__control/faults", {
      status: 500,
      paths: ["/api/tracker/v2/work-diary"],
      body: { message: "دفتر العمل غير متاح" },
    });
    await fixture.context.clock.install({ time: MONDAY });
    const { page } = await openDiary();
    // Four tries, 1 s + 2 s + 4 s apart: the test hurries the waits.
    await expect
      .poll(async () => {
        await fixture.context.clock.fastForward(4000);
        return page.getByRole("alert").count();
      })
      .toBe(1);
    expect(await page.getByRole("alert").textContent()).toBe("دفتر العمل غير متاح");
    expect(await page.getByText("جاري تحميل دفتر العمل...").count()).toBe(0);
    expect(await diaryRequests()).toHaveLength(4);
  });

  it("without a contract asks for no hours log and shows empty sums only", async () => {
    await service.control("POST", "/__control/state", { contracts: [] });
    const { page } = await openDiary();
    await expect.poll(async () => (await service.requests("/api/tracker/v2/contracts")).length).toBe(1);
    await page.waitForTimeout(300);
    const toolbar = page.getByTestId("week-line").locator("..");
    expect(await toolbar.textContent()).toContain("إجمالي: 0د");
    expect(await toolbar.textContent()).toContain("نشاط منخفض: 0د");
    expect(await page.getByTestId("day-card").count()).toBe(0);
    expect(await page.getByText("جاري تحميل دفتر العمل...").count()).toBe(0);
    expect(await page.getByRole("alert").count()).toBe(0);
    expect(await diaryRequests()).toEqual([]);
  });

  it("reads only the first contract", async () => {
    const { page } = await openDiary(MONDAY, [{ start: "2025-01-04T09:00:00.000Z", minutes: 10 }]);
    await segmentButtons(page).first().waitFor();
    const requests = await service.requests("/api/tracker/v2/work-diary");
    expect(requests.map((r) => r.query.contract_id)).toEqual(["101"]);
  });
});
