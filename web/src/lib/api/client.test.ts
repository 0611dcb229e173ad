import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { installBridge } from "../../test/bridge-stub";
import type { PageAuthSession } from "../auth-session";
import { API_BASE } from "../config";
import { useSessionStore } from "../session-store";
import { onWindowSignOut, signOutWindow } from "../sign-out";
import {
  AnswerError,
  apiRequest,
  isTransportFailure,
  readErrorMessage,
  RENEWAL_UNAVAILABLE_MESSAGE,
  RenewalUnavailableError,
  REQUEST_TIME_LIMIT_MS,
  SESSION_ENDED_MESSAGE,
  TIMED_OUT_MESSAGE,
  UNEXPECTED_ERROR_MESSAGE,
  UPLOAD_TIME_LIMIT_MS,
} from "./client";

const JSON_TYPE = { "Content-Type": "application/json; charset=utf-8" };

describe("readErrorMessage", () => {
  const cases: { name: string; status: number; statusText: string; headers?: Record<string, string>; body: string; expected: string }[] = [
    {
      name: "422 with message and errors: the message",
      status: 422, statusText: "Unprocessable Entity", headers: JSON_TYPE,
      body: JSON.stringify({ message: "The given data was invalid.", errors: { memo: ["too long"] } }),
      expected: "The given data was invalid.",
    },
    {
      name: "422 without message: first text of the first field listed",
      status: 422, statusText: "Unprocessable Entity", headers: JSON_TYPE,
      body: JSON.stringify({ errors: { started_at: ["must be a date", "second"], memo: ["too long"] } }),
      expected: "must be a date",
    },
    {
      name: "empty message counts as missing",
      status: 422, statusText: "Unprocessable Entity", headers: JSON_TYPE,
      body: JSON.stringify({ message: "", errors: { a: ["first"] } }),
      expected: "first",
    },
    {
      name: "400 whose first field holds an empty list: the status text",
      status: 400, statusText: "Bad Request", headers: JSON_TYPE,
      body: JSON.stringify({ errors: { contract_id: [], other: ["not this"] } }),
      expected: "Bad Request",
    },
    {
      name: "an errors value that is a text",
      status: 409, statusText: "Conflict", headers: JSON_TYPE,
      body: JSON.stringify({ errors: { session: "already running" } }),
      expected: "already running",
    },
    {
      name: "500 with JSON type and neither message nor errors: the body text",
      status: 500, statusText: "Internal Server Error", headers: JSON_TYPE,
      body: '  {"detail":"boom"}\n',
      expected: '{"detail":"boom"}',
    },
    {
      name: "an errors value of another kind gives nothing: the body text",
      status: 422, statusText: "Unprocessable Entity", headers: JSON_TYPE,
      body: JSON.stringify({ errors: { a: 5 } }),
      expected: '{"errors":{"a":5}}',
    },
    {
      name: "invalid JSON under a JSON type goes on with its text",
      status: 500, statusText: "Internal Server Error", headers: JSON_TYPE,
      body: "  <html>gateway</html> ",
      expected: "<html>gateway</html>",
    },
    {
      name: "JSON null goes on with its text",
      status: 500, statusText: "Internal Server Error", headers: JSON_TYPE,
      body: "null",
      expected: "null",
    },
    {
      name: "a message in a body without JSON type is not read as JSON",
      status: 403, statusText: "Forbidden", headers: { "Content-Type": "text/plain" },
      body: '{"message":"no"}',
      expected: '{"message":"no"}',
    },
    {
      name: "a blank body: the status text",
      status: 503, statusText: "Service Unavailable",
      body: "   \n",
      expected: "Service Unavailable",
    },
    {
      name: "502 with empty body and empty status text: the fixed text",
      status: 502, statusText: "",
      body: "",
      expected: UNEXPECTED_ERROR_MESSAGE,
    },
  ];
  it.each(cases)("$name", async ({ status, statusText, headers, body, expected }) => {
    const response = new Response(body, { status, statusText, headers });
    expect(await readErrorMessage(response)).toBe(expected);
  });
});

const session = (token: string): PageAuthSession => ({
  accessToken: token,
  expiresAt: null,
  tokenType: "Bearer",
  clientId: "velmor-tracker-desktop",
  scope: "tracker:read tracker:write",
  user: { id: 7, name: "Sara", email: "s@example.test" },
});

const publicSession = (token: string) => ({
  access_token: token,
  expires_at: 1,
  token_type: "Bearer",
  client_id: "velmor-tracker-desktop",
  scope: "tracker:read tracker:write",
  user: { id: 7, name: "Sara", email: "s@example.test" },
});

interface SentRequest {
  url: string;
  method: string;
  headers: Record<string, string>;
  body: BodyInit | null | undefined;
}

// A fetch stub answering each request with the next prepared answer.
function stubFetch(...answers: (() => Response)[]) {
  const sent: SentRequest[] = [];
  const fetchStub = vi.fn(async (url: string, init: RequestInit) => {
    sent.push({ url, method: init.method ?? "GET", headers: { ...(init.headers as Record<string, string>) }, body: init.body });
    const next = answers.shift();
    if (!next) throw new Error("unexpected request");
    return next();
  });
  vi.stubGlobal("fetch", fetchStub);
  return sent;
}

const ok = (value: unknown) => () => new Response(JSON.stringify(value), { status: 200, headers: JSON_TYPE });
const unauthorized = () => () => new Response("", { status: 401, statusText: "Unauthorized" });

describe("apiRequest", () => {
  beforeEach(() => {
    useSessionStore.setState({ ready: true, session: null });
  });
  afterEach(() => {
    vi.unstubAllGlobals();
  });

  it("sends Accept, a JSON content type for a text body, and the bearer token", async () => {
    installBridge({});
    useSessionStore.getState().setSession(session("tok-1"));
    const sent = stubFetch(ok({ ok: 1 }));
    await expect(apiRequest("/x?y=1", { method: "POST", body: "{}" })).resolves.toEqual({ ok: 1 });
    expect(sent).toEqual([
      {
        url: `${API_BASE}/x?y=1`,
        method: "POST",
        headers: { Accept: "application/json", "Content-Type": "application/json", Authorization: "Bearer tok-1" },
        body: "{}",
      },
    ]);
  });

  it("sets no content type for a multipart form and none without a body or token", async () => {
    installBridge({});
    const sent = stubFetch(ok({}), ok([]));
    const form = new FormData();
    form.append("a", "1");
    await apiRequest("/form", { method: "POST", body: form });
    await apiRequest("/contracts");
    expect(sent[0].headers).toEqual({ Accept: "application/json" });
    expect(sent[0].body).toBe(form);
    expect(sent[1]).toMatchObject({ method: "GET", headers: { Accept: "application/json" } });
  });

  it("answers 204 with an empty object and fails a non-JSON success with the parser's error", async () => {
    installBridge({});
    stubFetch(() => new Response(null, { status: 204 }), () => new Response("not json", { status: 200 }));
    await expect(apiRequest("/a")).resolves.toEqual({});
    let parserText = "";
    try {
      JSON.parse("not json");
    } catch (e) {
      parserText = (e as Error).message;
    }
    const error = await apiRequest("/b").catch((e: unknown) => e);
    expect(error).toBeInstanceOf(AnswerError);
    expect(error).toMatchObject({ message: parserText, status: 200, serviceJson: false });
  });

  // What the re-upload rules read off an answer that was not a success.
  it.each([
    { name: "503 with the service's JSON", status: 503, type: "application/json", body: '{"message":"down"}', serviceJson: true },
    { name: "502 proxy page", status: 502, type: "text/html", body: "<html>Bad Gateway</html>", serviceJson: false },
    { name: "400 with the service's JSON", status: 400, type: "application/json; charset=utf-8", body: '{"message":"bad"}', serviceJson: true },
    { name: "403 proxy page", status: 403, type: "text/html", body: "<h1>Access denied</h1>", serviceJson: false },
    { name: "422 whose JSON type hides HTML", status: 422, type: "application/json", body: "<html/>", serviceJson: false },
  ])("an answer that is not a success carries its status and kind: $name", async ({ status, type, body, serviceJson }) => {
    installBridge({});
    stubFetch(() => new Response(body, { status, headers: { "Content-Type": type } }));
    const error = await apiRequest("/a").catch((e: unknown) => e);
    expect(error).toBeInstanceOf(AnswerError);
    expect(error).toMatchObject({ status, serviceJson });
    expect(isTransportFailure(error)).toBe(false);
  });

  it("fails other statuses with the chosen text and keeps the session", async () => {
    installBridge({});
    useSessionStore.getState().setSession(session("tok"));
    stubFetch(() => new Response(JSON.stringify({ message: "ممنوع" }), { status: 403, headers: JSON_TYPE }));
    await expect(apiRequest("/a")).rejects.toThrow("ممنوع");
    expect(useSessionStore.getState().session).not.toBeNull();
  });

  it("passes a transport failure on unchanged and marks it as one, whatever the engine's text", async () => {
    installBridge({});
    for (const failure of [new TypeError("Failed to fetch"), new TypeError("Load failed"), new TypeError("")]) {
      vi.stubGlobal("fetch", vi.fn(async () => Promise.reject(failure)));
      const error = await apiRequest("/a").catch((e: unknown) => e);
      expect(error).toBe(failure);
      expect(isTransportFailure(error)).toBe(true);
    }
  });

  it("does not mark a refusal by the service or a body that is not JSON", async () => {
    installBridge({});
    stubFetch(
      () => new Response(JSON.stringify({ message: "network policy refused" }), { status: 422, headers: JSON_TYPE }),
      () => new Response("not json", { status: 200 }),
    );
    for (const path of ["/refused", "/garbled"]) {
      const error = await apiRequest(path).catch((e: unknown) => e);
      expect(error).toBeInstanceOf(Error);
      expect(isTransportFailure(error)).toBe(false);
    }
  });

  describe("time limit", () => {
    // A fetch that never answers on its own: it settles only when its signal aborts, as the
    // engines do (with an AbortError of their own wording).
    function hangingFetch(afterHeaders = false) {
      const fetchStub = vi.fn((_url: string, init: RequestInit) => {
        if (!afterHeaders) {
          return new Promise<never>((_, reject) =>
            init.signal?.addEventListener("abort", () => reject(new DOMException("The operation was aborted.", "AbortError"))),
          );
        }
        // Headers arrive, the body never ends.
        const body = new ReadableStream({
          start(controller) {
            controller.enqueue(new TextEncoder().encode('{"map":'));
            init.signal?.addEventListener("abort", () => controller.error(new DOMException("aborted", "AbortError")));
          },
        });
        return Promise.resolve(new Response(body, { status: 200, headers: JSON_TYPE }));
      });
      vi.stubGlobal("fetch", fetchStub);
      return fetchStub;
    }

    beforeEach(() => {
      vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout"] });
      installBridge({});
    });
    afterEach(() => {
      vi.useRealTimers();
    });

    const form = () => {
      const f = new FormData();
      f.append("a", "1");
      return f;
    };
    it.each([
      { name: "a read with no answer", options: {}, afterHeaders: false, limit: REQUEST_TIME_LIMIT_MS },
      { name: "a JSON post with no answer", options: { method: "POST", body: "{}" }, afterHeaders: false, limit: REQUEST_TIME_LIMIT_MS },
      { name: "a batch whose body never ends", options: { method: "POST", body: form() }, afterHeaders: true, limit: UPLOAD_TIME_LIMIT_MS },
      { name: "a batch with no answer", options: { method: "POST", body: form() }, afterHeaders: false, limit: UPLOAD_TIME_LIMIT_MS },
    ])("$name fails at its limit as a transport failure", async ({ options, afterHeaders, limit }) => {
      hangingFetch(afterHeaders);
      let settled: unknown = "pending";
      const request = apiRequest("/x", options).then(
        () => (settled = "answered"),
        (e: unknown) => (settled = e),
      );
      await vi.advanceTimersByTimeAsync(limit - 1);
      expect(settled).toBe("pending");
      await vi.advanceTimersByTimeAsync(1);
      await request;
      expect(settled).toBeInstanceOf(Error);
      expect((settled as Error).message).toBe(TIMED_OUT_MESSAGE);
      expect(isTransportFailure(settled)).toBe(true);
    });

    it("an answer in time leaves no timer behind", async () => {
      stubFetch(ok({ ok: 1 }));
      await expect(apiRequest("/x")).resolves.toEqual({ ok: 1 });
      expect(vi.getTimerCount()).toBe(0);
    });
  });

  describe("401", () => {
    it("renews once, stores the new session and retries with the new token", async () => {
      const invoke = installBridge({ auth_refresh_session: () => publicSession("tok-2") });
      useSessionStore.getState().setSession(session("tok-1"));
      const sent = stubFetch(unauthorized(), ok({ id: 1 }));
      await expect(apiRequest("/contracts")).resolves.toEqual({ id: 1 });
      expect(invoke).toHaveBeenCalledTimes(1);
      expect(invoke).toHaveBeenCalledWith("auth_refresh_session", { webBase: expect.any(String) });
      expect(sent.map((r) => r.headers.Authorization)).toEqual(["Bearer tok-1", "Bearer tok-2"]);
      expect(useSessionStore.getState().session?.accessToken).toBe("tok-2");
    });

    it("ends the session when the second try is refused too; one renewal only", async () => {
      const invoke = installBridge({ auth_refresh_session: () => publicSession("tok-2") });
      useSessionStore.getState().setSession(session("tok-1"));
      stubFetch(unauthorized(), unauthorized());
      await expect(apiRequest("/contracts")).rejects.toThrow(SESSION_ENDED_MESSAGE);
      expect(invoke).toHaveBeenCalledTimes(1);
      expect(useSessionStore.getState().session).toBeNull();
      expect(useSessionStore.getState().ready).toBe(true);
    });

    // What the native renewal answers (the display texts of its sign-in errors), and whether
    // that ends this window's session. Only the service's refusal of the refresh token does.
    const renewals = [
      { name: "the token endpoint refused the refresh token (400, 401): null", answer: { value: null }, ends: true },
      { name: "nothing stored to renew", answer: { failure: "tracker authentication failed" }, ends: true },
      { name: "the token endpoint answered 500 with an empty body", answer: { failure: "" }, ends: false },
      { name: "a 503 with a proxy's page", answer: { failure: "<html><body>Service Unavailable</body></html>" }, ends: false },
      { name: "a 5xx whose body broke off", answer: { failure: "tracker token request failed" }, ends: false },
      { name: "no answer in time", answer: { failure: "network request failed: operation timed out" }, ends: false },
      { name: "no connection", answer: { failure: "network request failed: Could not connect to server" }, ends: false },
      { name: "a success that is not the service's answer", answer: { failure: "network request failed: error decoding response body" }, ends: false },
      { name: "the secret store out of reach", answer: { failure: "failed to access secure storage: no secret service" }, ends: false },
    ];
    it.each(renewals)("$name: session ended $ends; a later request renews again", async ({ answer, ends }) => {
      let renewals = 0;
      const invoke = installBridge({
        auth_refresh_session: () => {
          if (++renewals > 1) return publicSession("tok-2");
          if ("failure" in answer) throw answer.failure;
          return answer.value;
        },
      });
      useSessionStore.getState().setSession(session("tok-1"));
      // The screens' last work runs while the window still holds the sign-in.
      const lastWork = vi.fn(() => useSessionStore.getState().session?.accessToken);
      const unsubscribe = onWindowSignOut(lastWork);
      const sent = stubFetch(unauthorized(), unauthorized(), ok({ id: 1 }));
      try {
        const error = await apiRequest("/contracts").catch((e: unknown) => e);
        if (ends) {
          expect(error).toMatchObject({ message: SESSION_ENDED_MESSAGE, status: 401 });
          expect(useSessionStore.getState()).toMatchObject({ session: null, endedText: SESSION_ENDED_MESSAGE, ready: true });
          expect(lastWork.mock.results).toEqual([{ type: "return", value: "tok-1" }]);
          // Signed out: the next request carries no token and asks for no renewal.
          await expect(apiRequest("/contracts")).rejects.toThrow(SESSION_ENDED_MESSAGE);
          expect(sent.map((r) => r.headers.Authorization)).toEqual(["Bearer tok-1", undefined]);
          expect(invoke).toHaveBeenCalledTimes(1);
        } else {
          expect(error).toBeInstanceOf(RenewalUnavailableError);
          expect(error).toMatchObject({ message: RENEWAL_UNAVAILABLE_MESSAGE, cause: answer.failure });
          expect(isTransportFailure(error)).toBe(false);
          expect(useSessionStore.getState()).toMatchObject({ session: session("tok-1"), endedText: null });
          expect(lastWork).not.toHaveBeenCalled();
          await expect(apiRequest("/contracts")).resolves.toEqual({ id: 1 });
          expect(sent.map((r) => r.headers.Authorization)).toEqual(["Bearer tok-1", "Bearer tok-1", "Bearer tok-2"]);
          expect(invoke).toHaveBeenCalledTimes(2);
          expect(useSessionStore.getState().session?.accessToken).toBe("tok-2");
        }
      } finally {
        unsubscribe();
      }
    });

    // A 401 for a token the window no longer holds: the window's sign-in changed while the
    // request (`onAnswer`) or its renewal (`onRenewal`) was on its way.
    const changed: {
      name: string;
      onAnswer?: () => void;
      onRenewal?: () => void;
      renewal?: string | null;
      renewals: number;
      // The window's token after it, and the tokens the requests carried.
      held: string | null;
      sent: (string | undefined)[];
    }[] = [
      { name: "renewed by another request meanwhile: sent again with the newer token", onAnswer: () => useSessionStore.getState().setSession(session("tok-2")), renewals: 0, held: "tok-2", sent: ["Bearer tok-1", "Bearer tok-2"] },
      { name: "signed out meanwhile: no renewal signs the window in again", onAnswer: () => signOutWindow(), renewals: 0, held: null, sent: ["Bearer tok-1"] },
      { name: "signed out while the renewal was on its way: its session is not taken", onRenewal: () => signOutWindow(), renewal: "tok-2", renewals: 1, held: null, sent: ["Bearer tok-1"] },
      { name: "renewed by another request while this renewal was refused: the newer session stays", onRenewal: () => useSessionStore.getState().setSession(session("tok-3")), renewal: null, renewals: 1, held: "tok-3", sent: ["Bearer tok-1", "Bearer tok-3"] },
    ];
    it.each(changed)("$name", async ({ onAnswer, onRenewal, renewal = null, renewals, held, sent: carried }) => {
      const invoke = installBridge({
        auth_refresh_session: () => {
          onRenewal?.();
          return renewal === null ? null : publicSession(renewal);
        },
      });
      useSessionStore.getState().setSession(session("tok-1"));
      const sent = stubFetch(() => {
        onAnswer?.();
        return unauthorized()();
      }, ok({ id: 1 }));
      const outcome = await apiRequest("/contracts").catch((e: unknown) => e);
      expect(outcome).toEqual(held === null ? expect.objectContaining({ message: SESSION_ENDED_MESSAGE, status: 401 }) : { id: 1 });
      expect(invoke).toHaveBeenCalledTimes(renewals);
      expect(sent.map((r) => r.headers.Authorization)).toEqual(carried);
      expect(useSessionStore.getState()).toMatchObject({ session: held === null ? null : session(held), endedText: null });
    });

    it("without a token clears at once and never calls the native side", async () => {
      const invoke = installBridge({ auth_refresh_session: () => publicSession("tok-2") });
      stubFetch(unauthorized());
      await expect(apiRequest("/contracts")).rejects.toThrow(SESSION_ENDED_MESSAGE);
      expect(invoke).not.toHaveBeenCalled();
      expect(useSessionStore.getState().session).toBeNull();
    });
  });
});
