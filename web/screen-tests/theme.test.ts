import type { Page } from "playwright-core";
import { describe, expect, it } from "vitest";
import { openPage } from "./harness";
import { usePageFixture } from "./fixture";

const WHITE_CARD_DARK = "rgb(15, 23, 42)";
const TEXT_DARK = "rgb(229, 231, 235)";
const BORDER_DARK = "rgb(51, 65, 85)";

// Elements carrying the classes the screens use, added to the live page.
const SAMPLES = `
  <div id="card" class="bg-white border rounded-card shadow-sm">card</div>
  <div id="upper" class="bg-[#F7F8FB]" style="background-color:#f7f8fb">quiet box</div>
  <p id="muted" class="text-text-muted">muted</p>
  <p id="secondary-upper" class="text-[#6B7280]">secondary</p>
  <div id="tracker-bg" class="bg-[#f5f7fb]">tracker</div>
  <div id="primary-border" class="border border-primary">primary border</div>
  <ul id="list" class="divide-y"><li>a</li><li id="second-row">b</li></ul>
  <input id="field" class="bg-white" placeholder="بحث" />
`;

async function addSamples(page: Page) {
  await page.evaluate((html) => {
    const holder = document.createElement("div");
    holder.innerHTML = html;
    document.body.append(holder);
  }, SAMPLES);
}

function style(page: Page, selector: string, pseudo?: string) {
  return page.locator(selector).evaluate(
    (el, p) => {
      const s = getComputedStyle(el, p ?? null);
      return { bg: s.backgroundColor, color: s.color, border: s.borderTopColor, shadow: s.boxShadow };
    },
    pseudo,
  );
}

async function openWithTheme(fixture: { origin: string; context: import("playwright-core").BrowserContext }, stored: string | null) {
  if (stored !== null) {
    await fixture.context.addInitScript((value) => localStorage.setItem("velmor-theme", value), stored);
  }
  const { page } = await openPage(fixture.context, `${fixture.origin}/#/auth`, { auth_get_session: { resolve: null } });
  await page.getByRole("heading", { name: "تسجيل الدخول الآمن" }).waitFor();
  return page;
}

const rootTheme = (page: Page) =>
  page.evaluate(() => [document.documentElement.classList.contains("dark"), document.documentElement.dataset.theme]);

describe("theme", () => {
  const fixture = usePageFixture();

  it.each([
    { name: "nothing stored", stored: null },
    { name: "a text other than dark", stored: "blue" },
    { name: "light", stored: "light" },
  ])("starts light with $name", async ({ stored }) => {
    const page = await openWithTheme(fixture, stored);
    expect(await rootTheme(page)).toEqual([false, "light"]);
    expect(await style(page, "body")).toMatchObject({ bg: "rgb(247, 248, 251)", color: "rgb(17, 24, 39)" });
    await addSamples(page);
    expect(await style(page, "#card")).toMatchObject({ bg: "rgb(255, 255, 255)", border: "rgb(229, 231, 235)" });
    expect(await style(page, "#field", "::placeholder")).toMatchObject({ color: "rgb(156, 163, 175)" });
  });

  it("dark: overrides listed classes exactly as written and leaves the rest", async () => {
    const page = await openWithTheme(fixture, "dark");
    expect(await rootTheme(page)).toEqual([true, "dark"]);
    expect(await style(page, "body")).toMatchObject({ bg: "rgb(11, 19, 36)", color: TEXT_DARK });
    await addSamples(page);
    expect(await style(page, "#card")).toEqual({
      bg: WHITE_CARD_DARK,
      color: TEXT_DARK,
      border: BORDER_DARK,
      shadow: "rgba(0, 0, 0, 0.35) 0px 10px 25px 0px",
    });
    expect(await style(page, "#tracker-bg")).toMatchObject({ bg: WHITE_CARD_DARK });
    expect(await style(page, "#upper")).toMatchObject({ bg: "rgb(247, 248, 251)" });
    expect(await style(page, "#muted")).toMatchObject({ color: "rgb(107, 114, 128)" });
    expect(await style(page, "#secondary-upper")).toMatchObject({ color: "rgb(203, 213, 225)" });
    expect(await style(page, "#primary-border")).toMatchObject({ border: BORDER_DARK });
    expect(await style(page, "#second-row")).toMatchObject({ border: BORDER_DARK });
    expect(await style(page, "#field")).toMatchObject({ bg: "rgb(11, 19, 36)", color: TEXT_DARK, border: BORDER_DARK });
    expect(await style(page, "#field", "::placeholder")).toMatchObject({ color: "rgb(148, 163, 184)" });
  });

  it("follows a theme that another window stores, ignoring other values", async () => {
    const watching = await openWithTheme(fixture, null);
    // Registered after the page's own listener, so each entry shows the theme after the
    // page has handled that change.
    await watching.evaluate(() => {
      const seen: [string | null, boolean][] = [];
      Object.assign(window, { __themeLog: seen });
      window.addEventListener("storage", (event) => {
        if (event.key === "velmor-theme") seen.push([event.newValue, document.documentElement.classList.contains("dark")]);
      });
    });
    const other = await fixture.context.newPage();
    await other.goto(`${fixture.origin}/logo.svg`);
    await other.evaluate(() => {
      for (const value of ["dark", "sepia", "light", "dark", "", "light"]) localStorage.setItem("velmor-theme", value);
    });
    const log = () => watching.evaluate(() => (window as unknown as { __themeLog: unknown[] }).__themeLog);
    await expect.poll(log).toHaveLength(6);
    expect(await log()).toEqual([
      ["dark", true],
      ["sepia", true],
      ["light", false],
      ["dark", true],
      ["", true],
      ["light", false],
    ]);
    expect(await rootTheme(watching)).toEqual([false, "light"]);
  });
});
