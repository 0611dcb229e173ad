import type { Page } from "playwright-core";
import { describe, expect, it } from "vitest";
import { useFakeService } from "./fake-service";
import { usePageFixture } from "./fixture";
import { historyGrew } from "./harness";
import { contract, openTracker } from "./tracker-harness";

const cards = (page: Page) => page.locator("article");

describe("contracts screen", () => {
  const fixture = usePageFixture();
  const service = useFakeService();
  const open = (seed: Record<string, unknown>) => openTracker(fixture.context, fixture.origin, service, { seed, route: "/contracts" });

  it("shows each contract's rate, limit and week with its bar, in the order of the answer", async () => {
    const { page } = await open({
      contracts: [
        contract(7, { status: "paused", hourly_rate: 25.5, weekly_limit: 40, week_summary: { used_minutes: 90, remaining_minutes: 30 } }),
        contract(3, { weekly_limit: null, allow_manual_time: false, week_summary: { used_minutes: 150, remaining_minutes: 0 } }),
        contract(5, { week_summary: null }),
      ],
    });
    await cards(page).nth(2).waitFor();
    const texts = await cards(page).allInnerTexts();
    expect(texts[0]).toContain("مشروع 7");
    expect(texts[0]).toContain("paused");
    expect(texts[0]).toContain("$25.5/س");
    expect(texts[0]).toContain("الحد الأسبوعي: 40س");
    expect(texts[0]).toContain("السماح بإدخال وقت يدوي");
    expect(texts[1]).toContain("الحد الأسبوعي: 0د");
    expect(texts[1]).not.toContain("السماح بإدخال وقت يدوي");
    const figures = await page.getByTestId("week-figures").allInnerTexts();
    expect(figures).toEqual(["1س 30د / 2س", "2س 30د / 2س 30د", "0د / 0د"]);
    const bars = await page.getByRole("progressbar").evaluateAll((els) =>
      els.map((el) => [el.getAttribute("aria-valuenow"), (el as HTMLElement).style.width, getComputedStyle(el).height]),
    );
    expect(bars).toEqual([
      ["75", "75%", "8px"],
      ["100", "100%", "8px"],
      ["0", "0%", "8px"],
    ]);
    expect(await page.getByText("سارة أحمد").isVisible()).toBe(true);
    expect(await page.getByText("متصل", { exact: true }).isVisible()).toBe(true);
  });

  it("opens the tracker on a contract, adding a history entry", async () => {
    const { page } = await open({ contracts: [contract(101), contract(102)] });
    await cards(page).nth(1).getByRole("button", { name: "فتح التتبع" }).click();
    await page.getByRole("heading", { level: 1 }).getByText("مشروع 102").waitFor();
    expect(new URL(page.url()).hash).toBe("#/tracker?contractId=102");
    expect(await historyGrew(page)).toBe(true);
  });

  it("shows the empty card, whose button opens the projects page; offline turns the chip at once", async () => {
    const opened = await open({ contracts: [] });
    const { page, context } = opened;
    await page.getByText("لا توجد عقود مفتوحة حالياً").waitFor();
    await page.getByRole("button", { name: "ابحث عن عمل" }).click();
    await page.getByRole("button", { name: "دعم" }).click();
    await expect.poll(async () => (await opened.calls()).filter((c) => c.name === "open_external_url").map((c) => c.args?.url)).toEqual([
      "https://velmor.test/projects",
      "https://velmor.test/help",
    ]);
    await context.setOffline(true);
    await page.getByText("غير متصل").waitFor();
    await context.setOffline(false);
    await page.getByText("متصل", { exact: true }).waitFor();
  });
});
