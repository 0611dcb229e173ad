// Sign-in, session, device id and URL commands.
import { toPageAuthSession, type PageAuthSession, type PublicAuthSession } from "../auth-session";
import { API_BASE, OAUTH_CLIENT_ID, OAUTH_SCOPE, WEB_BASE } from "../config";
import { invoke } from "./invoke";

export interface OAuthFlowHandle {
  flow_id: string;
  authorize_url: string;
  redirect_uri: string;
}

export async function loadStoredSession(): Promise<PageAuthSession | null> {
  return toPageAuthSession(await invoke<PublicAuthSession | null>("auth_get_session"));
}

export function startSignIn(): Promise<OAuthFlowHandle> {
  return invoke<OAuthFlowHandle>("auth_prepare_oauth", {
    webBase: WEB_BASE,
    clientId: OAUTH_CLIENT_ID,
    scope: OAUTH_SCOPE,
  });
}

export async function finishSignIn(handle: OAuthFlowHandle): Promise<PageAuthSession> {
  const session = await invoke<PublicAuthSession>("auth_complete_oauth", {
    flowId: handle.flow_id,
    webBase: WEB_BASE,
  });
  return toPageAuthSession(session) as PageAuthSession;
}

export async function renewSession(): Promise<PageAuthSession | null> {
  return toPageAuthSession(await invoke<PublicAuthSession | null>("auth_refresh_session", { webBase: WEB_BASE }));
}

export async function signOut(): Promise<void> {
  await invoke<null>("auth_logout", { webBase: WEB_BASE, apiBase: API_BASE });
}

export function getDeviceId(): Promise<string> {
  return invoke<string>("device_get_or_create_id");
}

export async function openExternal(url: string): Promise<void> {
  await invoke<null>("open_external_url", { url });
}
