import type { Locator, Page } from "playwright-core";
import { describe, expect, it } from "vitest";
import { useFakeService } from "./fake-service";
import { usePageFixture } from "./fixture";
import { contract, openTracker } from "./tracker-harness";

// Where a text stands on screen: is its first word inside the element's box (which clips a
// cut text), does its last character come after that word, and is the text cut at all.
function placement(locator: Locator) {
  return locator.evaluate((el) => {
    const walker = document.createTreeWalker(el, NodeFilter.SHOW_TEXT);
    const nodes: Text[] = [];
    for (let node = walker.nextNode(); node; node = walker.nextNode()) if ((node as Text).data.trim() !== "") nodes.push(node as Text);
    const boxOf = (node: Text, start: number, end: number) => {
      const range = document.createRange();
      range.setStart(node, start);
      range.setEnd(node, end);
      return range.getBoundingClientRect();
    };
    const first = nodes[0];
    const last = nodes[nodes.length - 1];
    const lead = first.data.length - first.data.trimStart().length;
    const word = boxOf(first, lead, lead + first.data.trimStart().search(/\s|$/));
    const end = last.data.trimEnd().length;
    const lastChar = boxOf(last, end - 1, end);
    const box = el.getBoundingClientRect();
    return {
      firstWordShown: word.left >= box.left - 0.5 && word.right <= box.right + 0.5,
      endsAfterStart: lastChar.left > word.left,
      cut: el.scrollWidth > el.clientWidth,
    };
  });
}

const TITLE = "Landing page redesign for the spring campaign";
const CLIENT = "Northwind Traders International Holdings Ltd.";
const seed = {
  users: [{ id: 1, name: "Sara A.", email: "sara@example.test" }],
  contracts: [contract(101, { project_title: TITLE, client_name: CLIENT, status: "on hold." }), contract(102)],
  version: { latest_version: "1.4.2", release_notes: "Fake service release notes.\nتحسينات في الثبات.", force_update: false },
};

// Latin texts of the service and of the user inside the right-to-left page, in the tracker
// window at its smallest.
describe("Latin texts", () => {
  const fixture = usePageFixture({ viewport: { width: 380, height: 680 } });
  const service = useFakeService();

  const list = (page: Page) => page.getByRole("list", { name: "العقود" }).getByRole("listitem").first();
  const card = (page: Page) => page.locator("article").first();

  it.each([
    { name: "a cut contract title in the list", route: "/tracker", find: (page: Page) => list(page).getByText(TITLE), cut: true },
    { name: "a cut client name in the list", route: "/tracker", find: (page: Page) => list(page).getByText(CLIENT), cut: true },
    { name: "a cut title over the contract panel", route: "/tracker?contractId=101", find: (page: Page) => page.getByRole("heading", { level: 1 }), cut: true },
    { name: "the user's name in the bottom bar", route: "/tracker", find: (page: Page) => page.getByText("Sara A."), cut: false },
    { name: "a client name on a contract card", route: "/contracts", find: (page: Page) => card(page).getByText(CLIENT), cut: false },
    { name: "a contract's status", route: "/contracts", find: (page: Page) => card(page).getByText("on hold."), cut: false },
  ])("$name begins with its first word and ends with its last character", async ({ route, find, cut }) => {
    const { page } = await openTracker(fixture.context, fixture.origin, service, { seed, route });
    const text = find(page);
    await text.waitFor();
    expect(await placement(text)).toEqual({ firstWordShown: true, endsAfterStart: true, cut });
  });

  it("release notes read each line in the direction of its own script", async () => {
    const { page } = await openTracker(fixture.context, fixture.origin, service, { seed, route: "/about" });
    const notes = page.getByText("Fake service release notes.");
    await notes.waitFor();
    // Per line: does its last character (the full stop) stand right of its first word?
    const stopsRightOfStart = await notes.evaluate((el) => {
      const text = el.firstChild as Text;
      const boxOf = (start: number, end: number) => {
        const range = document.createRange();
        range.setStart(text, start);
        range.setEnd(text, end);
        return range.getBoundingClientRect();
      };
      let at = 0;
      return text.data.split("\n").map((line) => {
        const word = boxOf(at, at + line.indexOf(" "));
        const stop = boxOf(at + line.length - 1, at + line.length);
        at += line.length + 1;
        return stop.left > word.left;
      });
    });
    expect(stopsRightOfStart).toEqual([true, false]);
  });

  it("the memo and the manual-time reason follow the script typed into them", async () => {
    const { page } = await openTracker(fixture.context, fixture.origin, service, { seed, route: "/tracker?contractId=101" });
    const memo = page.getByPlaceholder("بماذا تعمل الآن؟");
    await memo.fill("checkout page.");
    await page.getByRole("button", { name: "إضافة وقت يدوي" }).click();
    const reason = page.getByPlaceholder("ماذا أنجزت؟");
    await reason.fill("Client call.");
    const directions = () => Promise.all([memo, reason].map((field) => field.evaluate((el) => getComputedStyle(el).direction)));
    expect(await directions()).toEqual(["ltr", "ltr"]);
    await memo.fill("صفحة الدفع");
    await reason.fill("اجتماع");
    expect(await directions()).toEqual(["rtl", "rtl"]);
    // The dialog names the contract in its own order too.
    const named = page.getByRole("dialog").getByText(TITLE);
    expect((await placement(named)).endsAfterStart).toBe(true);
  });
});
