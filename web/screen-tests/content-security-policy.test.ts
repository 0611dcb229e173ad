import { describe, expect, it } from "vitest";
import { contentSecurityPolicy } from "./content-security-policy";
import { usePageFixture } from "./fixture";
import { useFakeService } from "./fake-service";
import { openPage } from "./harness";

describe("the shell's policy in the screen tests", () => {
  it("expands the compiled-in table as the program does", () => {
    // The program's own test expects the same text for the same input.
    expect(contentSecurityPolicy("https://velmor.example/app/", ["'sha256-abc'"])).toBe(
      "default-src 'self' asset: http://asset.localhost https://velmor.example https://www.velmor.example; " +
        "img-src 'self' asset: http://asset.localhost https://velmor.example https://www.velmor.example " +
        "https://*.velmor.example data: blob:; " +
        "style-src 'self' 'unsafe-inline'; " +
        "script-src 'self' 'sha256-abc'; " +
        "font-src 'self' data:; " +
        "connect-src 'self' http://127.0.0.1:* http://localhost:* https://velmor.example " +
        "https://www.velmor.example https://*.velmor.example; " +
        "media-src 'self' asset: https://velmor.example https://www.velmor.example https://*.velmor.example blob:; " +
        "object-src 'none'; frame-src 'none'; base-uri 'self'; " +
        "form-action 'self' https://velmor.example https://www.velmor.example",
    );
  });

  describe("in the browser", () => {
    const fixture = usePageFixture();
    const service = useFakeService();

    it("lets the page reach the tracker API at the web base, served by the fake service, and nothing else", async () => {
      await service.routeTo(fixture.context);
      const session = await service.signedInSession();
      const { page } = await openPage(fixture.context, `${fixture.origin}/#/auth`, { auth_get_session: { resolve: null } });
      await page.getByRole("heading", { name: "تسجيل الدخول الآمن" }).waitFor();
      const outcome = await page.evaluate(async (token) => {
        const api = await fetch("https://velmor.test/api/tracker/v2/contracts", {
          method: "GET",
          headers: { Accept: "application/json", Authorization: `Bearer ${token}` },
        }).then(async (r) => [r.status, (await r.json()).map((c: { id: number }) => c.id)]);
        const elsewhere = await fetch("https://elsewhere.test/x").then(
          () => "sent",
          (e: Error) => e.message,
        );
        return { api, elsewhere };
      }, session.access_token as string);
      expect(outcome.api).toEqual([200, [101, 102]]);
      expect(outcome.elsewhere).toBe("Failed to fetch");
      const violations = await page.evaluate(() => (window as unknown as { __violations: string[] }).__violations);
      expect(violations).toEqual(["connect-src https://elsewhere.test/x"]);
      expect((await service.requests()).map((r) => `${r.method} ${r.path} ${r.status}`)).toContain("GET /api/tracker/v2/contracts 200");
    });
  });
});
