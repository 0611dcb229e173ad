// The one module that talks to the shell's script interface. Every failure arrives as the
// shell gives it: a native refusal is a plain string, not an Error. No wrapper catches.
import { toPageAuthSession, type PageAuthSession, type PublicAuthSession } from "./auth-session";
import { API_BASE, OAUTH_CLIENT_ID, OAUTH_SCOPE, WEB_BASE } from "./config";

type CommandArgs = Record<string, unknown>;

interface ShellBridge {
  invoke(name: string, args?: CommandArgs): Promise<unknown>;
  windowLabel: string;
}

declare global {
  interface Window {
    __VELMOR__?: ShellBridge;
  }
}

export const BRIDGE_MISSING = "native bridge unavailable";

function shell(): ShellBridge | undefined {
  return typeof window === "undefined" ? undefined : window.__VELMOR__;
}

export function invoke<T>(name: string, args?: CommandArgs): Promise<T> {
  const bridge = shell();
  if (!bridge) return Promise.reject(BRIDGE_MISSING);
  // A command without arguments is called without an arguments object.
  const answer = args === undefined ? bridge.invoke(name) : bridge.invoke(name, args);
  return answer as Promise<T>;
}

export function currentWindowLabel(): string | null {
  return shell()?.windowLabel ?? null;
}

// ---- session, device and URL commands ----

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

// ---- the shell's own window operations ----

export interface WebviewWindowOptions {
  title: string;
  url: string;
  width: number;
  height: number;
  minWidth: number;
  minHeight: number;
  resizable: boolean;
  decorations: boolean;
  focus: boolean;
  center: boolean;
}

export function listWindowLabels(): Promise<string[]> {
  return invoke<string[]>("plugin:window|get_all_windows");
}

export async function showWindow(label: string): Promise<void> {
  await invoke("plugin:window|show", { label });
}

export async function focusWindow(label: string): Promise<void> {
  await invoke("plugin:window|set_focus", { label });
}

export async function createWebviewWindow(label: string, options: WebviewWindowOptions): Promise<void> {
  await invoke("plugin:webview|create_webview_window", { label, options });
}

// ---- desktop notifications ----

export function isNotificationPermissionGranted(): Promise<boolean | null> {
  return invoke<boolean | null>("plugin:notification|is_permission_granted");
}

export function requestNotificationPermission(): Promise<"granted" | "denied" | "default"> {
  return invoke<"granted" | "denied" | "default">("plugin:notification|request_permission");
}

export interface NotificationOptions {
  title: string;
  body: string;
  icon?: string;
}

export async function sendNotification(options: NotificationOptions): Promise<void> {
  await invoke("plugin:notification|notify", { options });
}
