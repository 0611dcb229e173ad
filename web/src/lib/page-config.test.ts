import { describe, expect, it } from "vitest";
import { resolvePageConfig } from "./page-config";

describe("resolvePageConfig", () => {
  const cases = [
    {
      name: "nothing set gives the defaults",
      env: {},
      expected: {
        webBase: "https://velmor.app",
        apiBase: "https://velmor.app/api/tracker/v2",
        oauthClientId: "velmor-tracker-desktop",
        oauthScope: "tracker:read tracker:write",
      },
    },
    {
      name: "one trailing slash is removed from the web base and the API base follows it",
      env: { VELMOR_WEB_BASE: "http://127.0.0.1:8123/" },
      expected: {
        webBase: "http://127.0.0.1:8123",
        apiBase: "http://127.0.0.1:8123/api/tracker/v2",
        oauthClientId: "velmor-tracker-desktop",
        oauthScope: "tracker:read tracker:write",
      },
    },
    {
      name: "only one trailing slash is removed",
      env: { VELMOR_WEB_BASE: "https://a.test//", VELMOR_API_BASE: "https://api.test/v2//" },
      expected: {
        webBase: "https://a.test/",
        apiBase: "https://api.test/v2/",
        oauthClientId: "velmor-tracker-desktop",
        oauthScope: "tracker:read tracker:write",
      },
    },
    {
      name: "an API base of its own wins over the derived one",
      env: { VELMOR_WEB_BASE: "https://a.test", VELMOR_API_BASE: "https://api.test/tracker/" },
      expected: {
        webBase: "https://a.test",
        apiBase: "https://api.test/tracker",
        oauthClientId: "velmor-tracker-desktop",
        oauthScope: "tracker:read tracker:write",
      },
    },
    {
      name: "client id and scope are trimmed; blank ones give the defaults",
      env: { VELMOR_OAUTH_CLIENT_ID: "  my-client \n", VELMOR_OAUTH_SCOPE: "   ", VELMOR_API_BASE: "" },
      expected: {
        webBase: "https://velmor.app",
        apiBase: "https://velmor.app/api/tracker/v2",
        oauthClientId: "my-client",
        oauthScope: "tracker:read tracker:write",
      },
    },
  ];
  it.each(cases)("$name", ({ env, expected }) => {
    expect(resolvePageConfig(env)).toEqual(expected);
  });
});
