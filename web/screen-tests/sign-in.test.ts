import { mkdirSync } from "node:fs";
import { describe, expect, it } from "vitest";
import { historyGrew, openPage, signedInSession } from "./harness";
import { usePageFixture } from "./fixture";

const WEB_BASE = "https://velmor.test";
const MAIN = "متابعة عبر المتصفح";
const WAITING = "بانتظار إكمال تسجيل الدخول في المتصفح...";
const BY_HAND = "فتح موقع فيلمور يدوياً";
const handle = { flow_id: "flow-7", authorize_url: "https://velmor.test/oauth/authorize?state=s", redirect_uri: "http://127.0.0.1:4567/callback" };

describe("sign-in screen", () => {
  const fixture = usePageFixture();

  it("shows every text of the card on the signed-out start", async () => {
    const { page, consoleMessages } = await openPage(fixture.context, `${fixture.origin}/`, {
      auth_get_session: { resolve: null },
    });
    await page.getByRole("heading", { name: "تسجيل الدخول الآمن" }).waitFor();
    const card = await page.locator("section").innerText();
    for (const text of [
      "تسجيل الدخول الآمن",
      "يفتح التطبيق متصفح النظام لإكمال تسجيل الدخول عبر فيلمور، ثم يعيدك إلى التطبيق مع حفظ الجلسة في مخزن النظام الآمن.",
      "ما الذي سيتغير؟",
      "لن يتم حفظ رمز الدخول في `localStorage`. سيُستخدم متصفحك لتسجيل الدخول مع OAuth/PKCE ثم تُخزن الجلسة في Keychain أو مخزن النظام المكافئ.",
      MAIN,
      BY_HAND,
    ]) {
      expect(card).toContain(text);
    }
    expect(await page.getByRole("alert").count()).toBe(0);
    expect(await page.locator("section").evaluate((el) => getComputedStyle(el).maxWidth)).toBe("440px");

    // The page's own fonts load under the shell's policy; nothing is blocked.
    const cairoLoaded = await page.evaluate(async () => {
      await document.fonts.ready;
      return [...document.fonts].some((face) => face.family.replace(/"/g, "") === "Cairo" && face.status === "loaded");
    });
    expect(cairoLoaded).toBe(true);
    expect(await page.evaluate(() => (window as unknown as { __violations: string[] }).__violations)).toEqual([]);
    expect(consoleMessages.filter((m) => m.startsWith("error") || m.startsWith("pageerror"))).toEqual([]);

    mkdirSync("test-results", { recursive: true });
    await page.screenshot({ path: "test-results/sign-in.png", fullPage: true });
  });

  it("signs in through the browser: busy while waiting, then the tracker with no way back", async () => {
    const opened = await openPage(fixture.context, `${fixture.origin}/#/contracts`, {
      auth_get_session: { resolve: null },
      auth_prepare_oauth: { resolve: handle },
      open_external_url: { resolve: null },
      auth_complete_oauth: { hold: true },
    });
    const { page } = opened;
    const main = page.getByRole("button", { name: MAIN });
    await main.click();
    const waiting = page.getByRole("button", { name: WAITING });
    await waiting.waitFor();
    expect(await waiting.isDisabled()).toBe(true);
    expect(await waiting.evaluate((el) => getComputedStyle(el).opacity)).toBe("0.6");
    await waiting.click({ force: true }); // a second press does nothing

    // The by-hand button stays usable and leaves the waiting attempt running.
    await page.getByRole("button", { name: BY_HAND }).click();
    await expect.poll(async () => (await opened.calls()).map((c) => c.name)).toEqual([
      "auth_get_session",
      "auth_prepare_oauth",
      "open_external_url",
      "auth_complete_oauth",
      "open_external_url",
    ]);
    const calls = await opened.calls();
    expect(calls[0].args).toBeNull();
    expect(calls[1].args).toEqual({ webBase: WEB_BASE, clientId: "screen-test-client", scope: "tracker:read tracker:write" });
    expect(calls[2].args).toEqual({ url: handle.authorize_url });
    expect(calls[3].args).toEqual({ flowId: "flow-7", webBase: WEB_BASE });
    expect(calls[4].args).toEqual({ url: `${WEB_BASE}/auth/login` });
    expect(await waiting.isVisible()).toBe(true);

    await opened.settle("auth_complete_oauth", { resolve: signedInSession });
    await page.locator('[data-screen="tracker"]').waitFor();
    expect(new URL(page.url()).hash).toBe("#/tracker");
    expect(await historyGrew(page)).toBe(false);
  });

  it.each([
    { name: "the attempt times out natively", failing: "auth_complete_oauth" },
    { name: "preparing the attempt is refused", failing: "auth_prepare_oauth" },
    { name: "the browser cannot be opened", failing: "open_external_url" },
  ])("shows the fallback text and enables the button again when $name", async ({ failing }) => {
    const scenario = {
      auth_get_session: { resolve: null },
      auth_prepare_oauth: { resolve: handle },
      open_external_url: { resolve: null },
      auth_complete_oauth: { resolve: signedInSession },
      [failing]: { reject: "authorization timed out" },
    };
    const { page } = await openPage(fixture.context, `${fixture.origin}/#/auth`, scenario);
    await page.getByRole("button", { name: MAIN }).click();
    await page.getByRole("alert").waitFor();
    expect(await page.getByRole("alert").innerText()).toBe("تعذر إكمال تسجيل الدخول");
    expect(await page.getByRole("button", { name: MAIN }).isEnabled()).toBe(true);
    expect(new URL(page.url()).hash).toBe("#/auth");
  });

  it("shows its own text when the sign-in page cannot be opened by hand", async () => {
    const { page } = await openPage(fixture.context, `${fixture.origin}/#/auth`, {
      auth_get_session: { resolve: null },
      open_external_url: { reject: "failed to open url" },
    });
    await page.getByRole("button", { name: BY_HAND }).click();
    await page.getByRole("alert").waitFor();
    expect(await page.getByRole("alert").innerText()).toBe("تعذر فتح صفحة تسجيل الدخول");
  });
});
