// Build-time settings of the page. The build reads them from the environment
// (VELMOR_WEB_BASE, VELMOR_API_BASE, VELMOR_OAUTH_CLIENT_ID, VELMOR_OAUTH_SCOPE) and
// compiles the resolved values in; every window's copy of the page sees the same ones.

export interface PageConfig {
  webBase: string;
  apiBase: string;
  oauthClientId: string;
  oauthScope: string;
}

export const DEFAULT_WEB_BASE = "https://velmor.app";
export const DEFAULT_OAUTH_CLIENT_ID = "velmor-tracker-desktop";
export const DEFAULT_OAUTH_SCOPE = "tracker:read tracker:write";
export const API_PATH = "/api/tracker/v2";

type Env = Record<string, string | undefined>;

function withoutTrailingSlash(value: string): string {
  return value.endsWith("/") ? value.slice(0, -1) : value;
}

export function resolvePageConfig(env: Env): PageConfig {
  const webSetting = (env.VELMOR_WEB_BASE ?? "").trim();
  const webBase = withoutTrailingSlash(webSetting === "" ? DEFAULT_WEB_BASE : webSetting);
  const apiSetting = (env.VELMOR_API_BASE ?? "").trim();
  const apiBase = apiSetting === "" ? webBase + API_PATH : withoutTrailingSlash(apiSetting);
  const clientId = (env.VELMOR_OAUTH_CLIENT_ID ?? "").trim();
  const scope = (env.VELMOR_OAUTH_SCOPE ?? "").trim();
  return {
    webBase,
    apiBase,
    oauthClientId: clientId === "" ? DEFAULT_OAUTH_CLIENT_ID : clientId,
    oauthScope: scope === "" ? DEFAULT_OAUTH_SCOPE : scope,
  };
}
