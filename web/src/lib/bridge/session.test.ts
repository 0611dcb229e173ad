import { afterEach, describe, expect, it, vi } from "vitest";
import { installBridge } from "../../test/bridge-stub";
import { BRIDGE_MISSING } from "./invoke";
import {
  finishSignIn,
  getDeviceId,
  loadStoredSession,
  openExternal,
  renewSession,
  signOut,
  startSignIn,
} from "./session";
import { API_BASE, OAUTH_CLIENT_ID, OAUTH_SCOPE, WEB_BASE } from "../config";

const stored = {
  access_token: "acc",
  expires_at: 1700000000000,
  token_type: "Bearer",
  client_id: "velmor-tracker-desktop",
  scope: "tracker:read tracker:write",
  user: { id: 3, name: "ليلى", email: "l@example.test" },
};

const pageForm = {
  accessToken: "acc",
  expiresAt: 1700000000000,
  tokenType: "Bearer",
  clientId: "velmor-tracker-desktop",
  scope: "tracker:read tracker:write",
  user: { id: 3, name: "ليلى", email: "l@example.test" },
};

describe("command wrappers", () => {
  afterEach(() => vi.unstubAllGlobals());

  it("send the documented arguments and turn sessions into the page's form", async () => {
    const handle = { flow_id: "f-1", authorize_url: "https://a.test/oauth/authorize?x", redirect_uri: "http://127.0.0.1:5/cb" };
    const invoke = installBridge({
      auth_get_session: () => stored,
      auth_prepare_oauth: () => handle,
      auth_complete_oauth: () => stored,
      auth_refresh_session: () => null,
      auth_logout: () => null,
      device_get_or_create_id: () => "dev-1",
      open_external_url: () => null,
    });
    await expect(loadStoredSession()).resolves.toEqual(pageForm);
    await expect(startSignIn()).resolves.toEqual(handle);
    await expect(finishSignIn(handle)).resolves.toEqual(pageForm);
    await expect(renewSession()).resolves.toBeNull();
    await expect(signOut()).resolves.toBeUndefined();
    await expect(getDeviceId()).resolves.toBe("dev-1");
    await expect(openExternal("https://a.test/x")).resolves.toBeUndefined();
    // Commands without arguments are called without an arguments object.
    expect(invoke.mock.calls).toEqual([
      ["auth_get_session"],
      ["auth_prepare_oauth", { webBase: WEB_BASE, clientId: OAUTH_CLIENT_ID, scope: OAUTH_SCOPE }],
      ["auth_complete_oauth", { flowId: "f-1", webBase: WEB_BASE }],
      ["auth_refresh_session", { webBase: WEB_BASE }],
      ["auth_logout", { webBase: WEB_BASE, apiBase: API_BASE }],
      ["device_get_or_create_id"],
      ["open_external_url", { url: "https://a.test/x" }],
    ]);
  });

  it("a stored session load that answers null gives null", async () => {
    installBridge({ auth_get_session: () => null });
    await expect(loadStoredSession()).resolves.toBeNull();
  });

  it("native refusals reach the caller as the plain text", async () => {
    installBridge({
      auth_complete_oauth: () => {
        throw "sign-in timed out";
      },
    });
    await expect(finishSignIn({ flow_id: "f", authorize_url: "", redirect_uri: "" })).rejects.toBe("sign-in timed out");
  });

  it("without a shell bridge every command is refused with a plain text", async () => {
    await expect(getDeviceId()).rejects.toBe(BRIDGE_MISSING);
  });
});
