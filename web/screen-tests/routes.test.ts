import { describe, expect, it } from "vitest";
import { historyGrew, openPage, signedInSession } from "./harness";
import { usePageFixture } from "./fixture";

const hashOf = (url: string) => new URL(url).hash;

describe("routes and guards", () => {
  const fixture = usePageFixture();

  it.each([
    { path: "/", hash: "#/auth" },
    { path: "/#/", hash: "#/auth" },
    { path: "/#/tracker", hash: "#/auth" },
    { path: "/#/contracts", hash: "#/auth" },
    { path: "/#/settings", hash: "#/auth" },
    { path: "/#/no-such-screen", hash: "#/auth" },
  ])("signed out, $path ends on the sign-in screen with history replaced", async ({ path, hash }) => {
    const { page } = await openPage(fixture.context, fixture.origin + path, { auth_get_session: { resolve: null } });
    await page.getByRole("heading", { name: "تسجيل الدخول الآمن" }).waitFor();
    expect(hashOf(page.url())).toBe(hash);
    expect(await historyGrew(page)).toBe(false);
  });

  it.each([
    { path: "/", screen: "tracker", hash: "#/tracker" },
    { path: "/#/auth", screen: "tracker", hash: "#/tracker" },
    { path: "/#/somewhere/else", screen: "tracker", hash: "#/tracker" },
    { path: "/#/contracts", screen: "contracts", hash: "#/contracts" },
    { path: "/#/diary", screen: "diary", hash: "#/diary" },
    // A route without its leading "/" is given one.
    { path: "/#settings", screen: "settings", hash: "#settings" },
    { path: "/#/about", screen: "about", hash: "#/about" },
  ])("signed in, $path shows the $screen screen", async ({ path, screen, hash }) => {
    const { page } = await openPage(fixture.context, fixture.origin + path, {
      auth_get_session: { resolve: signedInSession },
    });
    await page.locator(`[data-screen="${screen}"]`).waitFor();
    expect(hashOf(page.url())).toBe(hash);
    expect(await historyGrew(page)).toBe(false);
  });

  it("keeps the query of a guarded route", async () => {
    const { page } = await openPage(fixture.context, `${fixture.origin}/#/tracker?contractId=4`, {
      auth_get_session: { resolve: signedInSession },
    });
    await page.locator('[data-screen="tracker"]').waitFor();
    expect(hashOf(page.url())).toBe("#/tracker?contractId=4");
  });

  it.each([
    { path: "/#/auth", text: "جاري تجهيز تسجيل الدخول..." },
    { path: "/#/tracker", text: "جاري تحميل جلسة التطبيق..." },
  ])("shows the loading view on $path until the session load ends", async ({ path, text }) => {
    const opened = await openPage(fixture.context, fixture.origin + path, { auth_get_session: { hold: true } });
    const { page } = opened;
    await page.getByText(text).waitFor();
    const ring = await page.getByRole("progressbar").evaluate((el) => {
      const style = getComputedStyle(el);
      return [style.animationName, style.animationDuration, style.animationTimingFunction, style.animationIterationCount, style.width];
    });
    expect(ring).toEqual(["spin", "0.7s", "linear", "infinite", "28px"]);
    await opened.settle("auth_get_session", { resolve: null });
    await page.getByRole("heading", { name: "تسجيل الدخول الآمن" }).waitFor();
  });

  it("a failed session load logs once and shows the sign-in screen; a null load logs nothing", async () => {
    const failed = await openPage(fixture.context, `${fixture.origin}/`, {
      auth_get_session: { reject: "failed to access secure storage: locked" },
    });
    await failed.page.getByRole("heading", { name: "تسجيل الدخول الآمن" }).waitFor();
    expect(failed.consoleMessages.filter((m) => m.includes("secure session bootstrap failed"))).toEqual([
      "error: secure session bootstrap failed failed to access secure storage: locked",
    ]);
    expect((await failed.calls()).map((c) => c.name)).toEqual(["auth_get_session"]);

    const empty = await openPage(fixture.context, `${fixture.origin}/`, { auth_get_session: { resolve: null } });
    await empty.page.getByRole("heading", { name: "تسجيل الدخول الآمن" }).waitFor();
    expect(empty.consoleMessages.filter((m) => m.startsWith("error"))).toEqual([]);
  });

  it("sets the document language and direction", async () => {
    const { page } = await openPage(fixture.context, `${fixture.origin}/`, { auth_get_session: { resolve: null } });
    await page.getByRole("heading", { name: "تسجيل الدخول الآمن" }).waitFor();
    expect(
      await page.evaluate(() => [document.documentElement.lang, document.documentElement.dir, document.body.dir, document.title]),
    ).toEqual(["ar", "rtl", "rtl", "فيلمور - متتبع الوقت"]);
  });
});
