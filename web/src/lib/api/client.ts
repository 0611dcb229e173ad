import { API_BASE } from "../config";
import { getAccessToken, useSessionStore } from "../session-store";
import { signOutWindow } from "../sign-out";
import { renewSignIn } from "./renewal";

export const SESSION_ENDED_MESSAGE = "انتهت الجلسة، يرجى تسجيل الدخول مجدداً";
export const UNEXPECTED_ERROR_MESSAGE = "حدث خطأ غير متوقع";
export const TIMED_OUT_MESSAGE = "لم يرد الخادم في الوقت المحدد";
export const RENEWAL_UNAVAILABLE_MESSAGE = "تعذر تجديد الجلسة الآن، ستُعاد المحاولة لاحقاً";

// How long one request may take, from sending it to the end of its answer's body. A request
// that never answers would otherwise hold its caller for good (a capture turn waits for its
// cycle). Screenshot batches carry megabytes of PNG, so they get longer.
export const REQUEST_TIME_LIMIT_MS = 60_000;
export const UPLOAD_TIME_LIMIT_MS = 180_000;

// Errors of requests that never reached the service: fetch itself rejected (no network,
// connection refused), whatever the engine's text for it ("Load failed" in WebKit, "Failed to
// fetch" in Chromium), the answer broke off, or the time limit ran out. The engine's error
// object is passed on unchanged; this only remembers it.
const transportFailures = new WeakSet<object>();

export function isTransportFailure(error: unknown): boolean {
  return typeof error === "object" && error !== null && transportFailures.has(error);
}

function asTransportFailure(error: unknown): unknown {
  const marked = typeof error === "object" && error !== null ? error : new Error(String(error));
  transportFailures.add(marked);
  return marked;
}

// Something answered, but not with success: the status, and whether the body was the
// service's own JSON (a proxy's or captive portal's page is not). What such an answer means
// for a queued record is the re-upload rules' business.
export class AnswerError extends Error {
  constructor(
    message: string,
    readonly status: number,
    readonly serviceJson: boolean,
  ) {
    super(message);
    this.name = "AnswerError";
  }
}

// The service asked for a renewed sign-in and none could be had now, for want of an answer
// from the token endpoint: nothing is known of the request or its record, and the window
// keeps its session. The cause is the native failure.
export class RenewalUnavailableError extends Error {
  constructor(cause: unknown) {
    super(RENEWAL_UNAVAILABLE_MESSAGE, { cause });
    this.name = "RenewalUnavailableError";
  }
}

// The service refused the sign-in: the window's session ends as at a sign-out, so that its
// screens do their last work (the tracker stops its session) before it goes.
function endWindowSession(): void {
  if (useSessionStore.getState().session !== null) signOutWindow(SESSION_ENDED_MESSAGE);
}

// A 401 speaks only of the token its request carried. Should the window hold another by the
// time it comes (a renewal of another request, a new sign-in, or none after a sign-out), it
// says nothing of the window's session: a renewal then would sign a window that signed out
// in again, and a refusal would end a session the service still takes.
const stillHeld = (token: string | null) => getAccessToken() === token;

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

function isJsonType(response: Response): boolean {
  return (response.headers.get("Content-Type") ?? "").includes("application/json");
}

function parsesAsJson(text: string): boolean {
  try {
    JSON.parse(text);
    return true;
  } catch {
    return false;
  }
}

function errorMessageOf(response: Response, text: string): string {
  if (isJsonType(response)) {
    const fromJson = messageFromJson(text, response.statusText);
    if (fromJson) return fromJson;
  }
  const trimmed = text.trim();
  if (trimmed !== "") return trimmed;
  if (response.statusText !== "") return response.statusText;
  return UNEXPECTED_ERROR_MESSAGE;
}

// The text to show for a failed answer. Reads the body once.
export async function readErrorMessage(response: Response): Promise<string> {
  let text = "";
  try {
    text = await response.text();
  } catch {
    text = "";
  }
  return errorMessageOf(response, text);
}

// One request with its answer's body read whole, within the time limit. Every way of not
// getting an answer (refused, broken off, out of time) fails as a transport failure.
async function timedFetch(url: string, init: RequestInit, limitMs: number): Promise<{ response: Response; text: string }> {
  const controller = new AbortController();
  let timedOut = false;
  const timer = setTimeout(() => {
    timedOut = true;
    controller.abort();
  }, limitMs);
  try {
    const response = await fetch(url, { ...init, signal: controller.signal });
    const text = response.status === 204 ? "" : await response.text();
    return { response, text };
  } catch (error) {
    // The engine's abort error says nothing of why; the time limit's own text does.
    throw asTransportFailure(timedOut ? new Error(TIMED_OUT_MESSAGE) : error);
  } finally {
    clearTimeout(timer);
  }
}

// Every request of the page to the tracker API. One renewal and one second try on 401.
export async function apiRequest<T>(path: string, options: ApiRequestOptions = {}, firstTry = true): Promise<T> {
  const token = getAccessToken();
  const headers: Record<string, string> = { Accept: "application/json" };
  const isForm = options.body instanceof FormData;
  // A form gets no content type here: the web view writes the multipart type with its boundary.
  if (options.body !== undefined && !isForm) headers["Content-Type"] = "application/json";
  if (token !== null) headers.Authorization = `Bearer ${token}`;

  const { response, text } = await timedFetch(
    API_BASE + path,
    { method: options.method ?? "GET", headers, body: options.body },
    isForm ? UPLOAD_TIME_LIMIT_MS : REQUEST_TIME_LIMIT_MS,
  );

  if (response.status === 401) {
    const ended = new AnswerError(SESSION_ENDED_MESSAGE, 401, isJsonType(response) && parsesAsJson(text));
    if (firstTry && token !== null && stillHeld(token)) {
      const renewal = await renewSignIn();
      if (renewal.verdict === "renewed" && stillHeld(token)) {
        useSessionStore.getState().setSession(renewal.session);
        return apiRequest<T>(path, options, false);
      }
      if (renewal.verdict === "unavailable") throw new RenewalUnavailableError(renewal.failure);
    }
    if (stillHeld(token)) {
      endWindowSession();
      throw ended;
    }
    // The window's sign-in changed meanwhile: a newer one serves the second try.
    if (firstTry && getAccessToken() !== null) return apiRequest<T>(path, options, false);
    throw ended;
  }
  if (response.status < 200 || response.status > 299) {
    throw new AnswerError(errorMessageOf(response, text), response.status, isJsonType(response) && parsesAsJson(text));
  }
  if (response.status === 204) return {} as T;
  try {
    return JSON.parse(text) as T;
  } catch (error) {
    // A success that is not JSON did not come from the service (a captive portal's page).
    throw new AnswerError(error instanceof Error ? error.message : String(error), response.status, false);
  }
}
