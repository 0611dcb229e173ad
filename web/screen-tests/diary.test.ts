import type { Page } from "playwright-core";
import { describe, expect, it } from "vitest";
import { book, type Booking } from "./bookings";
import { useFakeService, WEEK_READINGS } from "./fake-service";
import { usePageFixture } from "./fixture";
import { openPage } from "./harness";

// Monday 6 January 2025, mid-morning; the page runs in UTC like the service's calendar days.
const MONDAY = new Date("2025-01-06T10:00:00.000Z");

// Every case under both readings of a week value by the service.
describe.each(WEEK_READINGS)("hours log, weeks read as %s", (weekReading) => {
  const fixture = usePageFixture({ viewport: { width: 1120, height: 720 }, timezoneId: "UTC" });
  const service = useFakeService({ weekReading });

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
  const loadingLine = (page: Page) => page.getByText("جاري تحميل دفتر العمل...");
  const segmentButtons = (page: Page) => page.getByTestId("day-card").getByRole("button");
  const details = (page: Page) => page.getByRole("dialog", { name: "تفاصيل المقطع" });

  it.each([
    { name: "on a Monday: the week of the Saturday two days before", now: MONDAY, weeks: ["2025-W01", "2025-W02"], line: "الأسبوع: 4 يناير – 10 يناير", first: "سبت 4 يناير", last: "جمعة 10 يناير" },
    { name: "on a Saturday: that very day", now: new Date("2025-01-11T23:30:00.000Z"), weeks: ["2025-W02", "2025-W03"], line: "الأسبوع: 11 يناير – 17 يناير", first: "سبت 11 يناير", last: "جمعة 17 يناير" },
    { name: "on a Friday: the Saturday six days before", now: new Date("2025-01-03T08:00:00.000Z"), weeks: ["2024-W52", "2025-W01"], line: "الأسبوع: 28 ديسمبر – 3 يناير", first: "سبت 28 ديسمبر", last: "جمعة 3 يناير" },
  ])("opened $name", async ({ now, weeks, line, first, last }) => {
    const { page } = await openDiary(now);
    await expect.poll(() => weekLine(page).textContent()).toBe(line);
    const headings = page.getByTestId("day-card").getByRole("heading");
    await expect.poll(() => headings.count()).toBe(7);
    expect([await headings.first().textContent(), await headings.last().textContent()]).toEqual([first, last]);
    // The ISO week of the Saturday and the one after: the two week values its days can fall under.
    expect((await diaryRequests()).sort()).toEqual(weeks);
    const requests = await service.requests("/api/tracker/v2/work-diary");
    expect(requests.map((r) => r.query).sort((a, b) => a.week.localeCompare(b.week))).toEqual(
      weeks.map((week) => ({ contract_id: "101", week })),
    );
  });

  it("fills all seven days from Saturday to Friday, each in its own column, and nothing of the weeks around", async () => {
    const { page } = await openDiary(MONDAY, [
      { start: "2025-01-03T09:00:00.000Z", minutes: 50 }, // the Friday before
      ...Array.from({ length: 7 }, (_, i) => ({ start: `2025-01-${String(4 + i).padStart(2, "0")}T09:00:00.000Z`, minutes: i + 1 })),
      { start: "2025-01-11T09:00:00.000Z", minutes: 40 }, // the Saturday after
    ]);
    const cards = page.getByTestId("day-card");
    await expect.poll(() => cards.count()).toBe(7);
    expect(await cards.getByRole("heading").allTextContents()).toEqual([
      "سبت 4 يناير", "أحد 5 يناير", "إثنين 6 يناير", "ثلاثاء 7 يناير", "أربعاء 8 يناير", "خميس 9 يناير", "جمعة 10 يناير",
    ]);
    expect(await cards.evaluateAll((els) => els.map((el) => getComputedStyle(el).gridColumnStart))).toEqual(["1", "2", "3", "4", "5", "6", "7"]);
    // Right to left: Saturday at the right end, each next day to the left of the one before.
    const lefts = await cards.evaluateAll((els) => els.map((el) => el.getBoundingClientRect().left));
    expect(lefts).toEqual([...lefts].sort((a, b) => b - a));
    for (let i = 0; i < 7; i++) expect(await cards.nth(i).textContent()).toContain(`${i + 1}د`);
    const toolbar = page.getByTestId("week-line").locator("..");
    expect(await toolbar.textContent()).toContain("إجمالي: 28د");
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
    expect(await loadingLine(page).count()).toBe(0);
    // Fetched again: 2025-W02, which only the first week asks for, twice in all. The weeks in
    // between may share a request that was still under way.
    await expect.poll(async () => (await diaryRequests()).filter((w) => w === "2025-W02").length, { timeout: 10_000 }).toBe(2);
    expect(new Set(await diaryRequests())).toEqual(new Set(["2025-W02", "2025-W01", "2024-W52", "2024-W51", "2024-W50"]));
  });

  it("shows the loading line while the hours log loads", async () => {
    await service.control("POST", "/__control/faults", { slowMs: 3000, paths: ["/api/tracker/v2/work-diary"] });
    const { page } = await openDiary();
    await loadingLine(page).waitFor();
    expect(await page.getByTestId("day-card").count()).toBe(0);
    await page.getByTestId("day-card").first().waitFor({ timeout: 10_000 });
    expect(await loadingLine(page).count()).toBe(0);
  });

  it("shows the loading line while the contract list loads", async () => {
    await service.control("POST", "/__control/faults", { slowMs: 2000, paths: ["/api/tracker/v2/contracts"] });
    const { page } = await openDiary();
    await loadingLine(page).waitFor();
    expect(await page.getByRole("alert").count()).toBe(0);
    expect(await diaryRequests()).toEqual([]);
    await expect.poll(() => page.getByTestId("day-card").count(), { timeout: 10_000 }).toBe(7);
    expect(await loadingLine(page).count()).toBe(0);
  });

  it("shows the loading line while the contract list waits for the network", async () => {
    // The first read fails at the connection; its retry falls due while the web view reports
    // the network gone, so it waits.
    await service.control("POST", "/__control/faults", { down: true, paths: ["/api/tracker/v2/contracts"], count: 1 });
    await fixture.context.clock.install({ time: MONDAY });
    const { page, context } = await openDiary();
    await expect.poll(async () => (await service.requests("/api/tracker/v2/contracts")).length).toBe(1);
    await context.setOffline(true);
    await fixture.context.clock.fastForward(5000);
    await loadingLine(page).waitFor();
    await page.waitForTimeout(300);
    expect(await loadingLine(page).isVisible()).toBe(true);
    expect(await page.getByRole("alert").count()).toBe(0);
    expect(await service.requests("/api/tracker/v2/contracts")).toHaveLength(1);
    await context.setOffline(false);
    await expect.poll(() => page.getByTestId("day-card").count(), { timeout: 10_000 }).toBe(7);
    expect(await loadingLine(page).count()).toBe(0);
  });

  it("shows the loading line while another week's read waits for the network", async () => {
    const { page, context } = await openDiary(MONDAY, [{ start: "2025-01-11T09:00:00.000Z", minutes: 25 }]);
    await expect.poll(() => page.getByTestId("day-card").count()).toBe(7);
    await context.setOffline(true);
    await page.getByRole("button", { name: "الأسبوع التالي" }).click();
    await expect.poll(() => weekLine(page).textContent()).toBe("الأسبوع: 11 يناير – 17 يناير");
    await loadingLine(page).waitFor();
    expect(await page.getByTestId("day-card").count()).toBe(0);
    expect(await page.getByRole("alert").count()).toBe(0);
    await page.waitForTimeout(300);
    expect(await diaryRequests()).not.toContain("2025-W03");
    await context.setOffline(false);
    await expect.poll(() => page.getByTestId("day-card").count(), { timeout: 10_000 }).toBe(7);
    expect(await page.getByTestId("day-card").first().textContent()).toContain("25د");
    expect(await loadingLine(page).count()).toBe(0);
  });

  // A failure of either read shows as the failure, not as an empty week.
  it.each([
    { read: "the contract list", path: "/api/tracker/v2/contracts", status: 503, message: "الخدمة متوقفة للصيانة", diaryReads: 0 },
    // Four tries of each of the week's two week values.
    { read: "the hours log", path: "/api/tracker/v2/work-diary", status: 500, message: "دفتر العمل غير متاح", diaryReads: 8 },
  ])("shows the service's error text once the cache has given up on $read", async ({ path, status, message, diaryReads }) => {
    await service.control("POST", "/__control/faults", { status, paths: [path], body: { message } });
    await fixture.context.clock.install({ time: MONDAY });
    const { page } = await openDiary();
    // Four tries, 1 s + 2 s + 4 s apart: the test hurries the waits.
    const hurried = <T,>(read: () => Promise<T>) => async () => {
      await fixture.context.clock.fastForward(4000);
      return read();
    };
    await expect.poll(hurried(() => page.getByRole("alert").count())).toBe(1);
    expect(await page.getByRole("alert").textContent()).toBe(message);
    expect(await loadingLine(page).count()).toBe(0);
    expect(await page.getByTestId("day-card").count()).toBe(0);
    await expect.poll(hurried(async () => (await diaryRequests()).length)).toBe(diaryReads);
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
    expect(await loadingLine(page).count()).toBe(0);
    expect(await page.getByRole("alert").count()).toBe(0);
    expect(await diaryRequests()).toEqual([]);
  });

  it("reads only the first contract", async () => {
    const { page } = await openDiary(MONDAY, [{ start: "2025-01-04T09:00:00.000Z", minutes: 10 }]);
    await segmentButtons(page).first().waitFor();
    const requests = await service.requests("/api/tracker/v2/work-diary");
    expect(requests.map((r) => r.query.contract_id)).toEqual(["101", "101"]);
  });
});

describe("hours log texts in a narrow window", () => {
  const fixture = usePageFixture({ viewport: { width: 980, height: 680 }, timezoneId: "UTC" });
  const service = useFakeService();

  // The week of Saturday 12 December 2026: two-digit days and the longest month name.
  async function openWeek(width: number, bookings: Booking[] = []) {
    await service.routeTo(fixture.context);
    const session = await service.signedInSession();
    if (bookings.length > 0) await book(service, session.access_token as string, bookings);
    await fixture.context.clock.setFixedTime(new Date("2026-12-17T10:00:00.000Z"));
    const { page } = await openPage(fixture.context, `${fixture.origin}/#/diary`, { auth_get_session: { resolve: session } });
    await page.setViewportSize({ width, height: 680 });
    await expect.poll(() => page.getByTestId("day-card").count()).toBe(7);
    return page;
  }

  it.each([980, 1120, 1600])("at %i px each header shows its weekday and its whole day number", async (width) => {
    const page = await openWeek(width);
    const headers = await page.getByTestId("day-card").evaluateAll((els) =>
      els.map((card) => {
        const heading = card.querySelector("h2") as HTMLElement;
        const text = document.createTreeWalker(heading, NodeFilter.SHOW_TEXT).nextNode() as Text;
        const digits = /\d+/.exec(text.data) as RegExpExecArray;
        const number = document.createRange();
        number.setStart(text, digits.index);
        number.setEnd(text, digits.index + digits[0].length);
        const box = card.getBoundingClientRect();
        const within = (r: DOMRect) => r.left >= box.left && r.right <= box.right;
        return {
          text: heading.textContent,
          // Nothing of the heading is hidden, and the number stands whole on one line, inside the card.
          cut: heading.scrollWidth > heading.clientWidth || !within(heading.getBoundingClientRect()),
          numberPieces: number.getClientRects().length,
          numberInside: [...number.getClientRects()].every(within),
        };
      }),
    );
    const days = ["سبت 12", "أحد 13", "إثنين 14", "ثلاثاء 15", "أربعاء 16", "خميس 17", "جمعة 18"];
    expect(headers).toEqual(days.map((day) => ({ text: `${day} ديسمبر`, cut: false, numberPieces: 1, numberInside: true })));
  });

  it("at 980 px a segment's time range and duration stay inside its button", async () => {
    const page = await openWeek(980, [
      { start: "2026-12-14T09:00:00.000Z", minutes: 80 },
      { start: "2026-12-15T13:00:00.000Z", minutes: 130, manual: true },
      { start: "2026-12-16T09:00:00.000Z", minutes: 30, screenshots: 3, lowActivity: true },
    ]);
    const buttons = page.getByTestId("day-card").getByRole("button");
    await expect.poll(() => buttons.count()).toBe(3);
    const outside = await buttons.evaluateAll((els) =>
      els.flatMap((button) => {
        const style = getComputedStyle(button);
        const box = button.getBoundingClientRect();
        const [left, right] = [box.left + parseFloat(style.borderLeftWidth), box.right - parseFloat(style.borderRightWidth)];
        const walker = document.createTreeWalker(button, NodeFilter.SHOW_TEXT);
        const stray: string[] = [];
        for (let node = walker.nextNode(); node; node = walker.nextNode()) {
          const range = document.createRange();
          range.selectNodeContents(node);
          const r = range.getBoundingClientRect();
          if (r.left < left || r.right > right) stray.push((node as Text).data);
        }
        return stray;
      }),
    );
    expect(outside).toEqual([]);
  });
});
