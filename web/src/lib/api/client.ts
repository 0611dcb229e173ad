import type { PageAuthSession } from "../auth-session";
import { renewSession } from "../bridge/session";
import { API_BASE } from "../config";
import { getAccessToken, useSessionStore } from "../session-store";

export const SESSION_ENDED_MESSAGE = "انتهت الجلسة، يرجى تسجيل الدخول مجدداً";
export const UNEXPECTED_ERROR_MESSAGE = "حدث خطأ غير متوقع";

// Errors of requests that never reached the service: fetch itself rejected (no network,
// connection refused), whatever the engine's text for it ("Load failed" in WebKit, "Failed to
// fetch" in Chromium). The error object itself is passed on unchanged; this only remembers it.
const transportFailures = new WeakSet<object>();

export function isTransportFailure(error: unknown): boolean {
  return typeof error === "object" && error !== null && transportFailures.has(error);
}

function asTransportFailure(error: unknown): unknown {
  const marked = typeof error === "object" && error !== null ? error : new Error(String(error));
  transportFailures.add(marked);
  return marked;
}

export interface ApiRequestOptions {
  method?: string;
  // A JSON text, or a multipart form.
  body?: string | FormData;
}

function firstErrorText(errors: unknown, statusText: string): string | null {
  if (errors === null || typeof errors !== "object") return null;
  const values = Object.values(errors);
  if (values.length === 0) return null;
  const first = values[0];
  if (Array.isArray(first)) {
    if (first.length === 0) return statusText || null;
    return typeof first[0] === "string" && first[0] !== "" ? first[0] : null;
  }
  return typeof first === "string" && first !== "" ? first : null;
}

function messageFromJson(text: string, statusText: string): string | null {
  let value: unknown;
  try {
    value = JSON.parse(text);
  } catch {
    return null;
  }
  if (value === null || typeof value !== "object") return null;
  const record = value as { message?: unknown; errors?: unknown };
  if (typeof record.message === "string" && record.message !== "") return record.message;
  return firstErrorText(record.errors, statusText);
}

// The text to show for a failed answer. Reads the body once.
export async function readErrorMessage(response: Response): Promise<string> {
  let text = "";
  try {
    text = await response.text();
  } catch {
    text = "";
  }
  const contentType = response.headers.get("Content-Type") ?? "";
  if (contentType.includes("application/json")) {
    const fromJson = messageFromJson(text, response.statusText);
    if (fromJson) return fromJson;
  }
  const trimmed = text.trim();
  if (trimmed !== "") return trimmed;
  if (response.statusText !== "") return response.statusText;
  return UNEXPECTED_ERROR_MESSAGE;
}

// Every request of the page to the tracker API. One renewal and one second try on 401.
export async function apiRequest<T>(path: string, options: ApiRequestOptions = {}, firstTry = true): Promise<T> {
  const token = getAccessToken();
  const headers: Record<string, string> = { Accept: "application/json" };
  // A form gets no content type here: the web view writes the multipart type with its boundary.
  if (options.body !== undefined && !(options.body instanceof FormData)) headers["Content-Type"] = "application/json";
  if (token !== null) headers.Authorization = `Bearer ${token}`;

  // A transport failure (no network, refused connection) propagates unchanged, marked as such.
  let response: Response;
  try {
    response = await fetch(API_BASE + path, {
      method: options.method ?? "GET",
      headers,
      body: options.body,
    });
  } catch (error) {
    throw asTransportFailure(error);
  }

  if (response.status === 401) {
    if (firstTry && token !== null) {
      let renewed: PageAuthSession | null = null;
      try {
        renewed = await renewSession();
      } catch {
        renewed = null;
      }
      if (renewed) {
        useSessionStore.getState().setSession(renewed);
        return apiRequest<T>(path, options, false);
      }
    }
    useSessionStore.getState().clear();
    throw new Error(SESSION_ENDED_MESSAGE);
  }
  if (response.status < 200 || response.status > 299) {
    throw new Error(await readErrorMessage(response));
  }
  if (response.status === 204) return {} as T;
  return JSON.parse(await response.text()) as T;
}
