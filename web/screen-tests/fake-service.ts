import type { BrowserContext, Route } from "playwright-core";
import { afterAll, beforeAll, beforeEach } from "vitest";
import { SCREEN_BUILD_ENV } from "./global-setup";

// The page of the screen tests is built for the web base https://velmor.test, so its
// requests meet the shell's policy as they would in the program. The browser context hands
// everything under that base to the fake service, which stands in for the service there; the
// fake's own origin in its answers (thumbnail addresses) is rewritten to the web base.
const WEB_BASE = new URL(SCREEN_BUILD_ENV.VELMOR_WEB_BASE).origin;
const FAKE_SERVICE_MODULE = new URL("../../tests/fake-service/server.mjs", import.meta.url).href;

interface FakeServiceServer {
  origin: string;
  close(): Promise<void>;
}

export interface RequestLogEntry {
  seq: number;
  method: string;
  path: string;
  query: Record<string, string>;
  headers: Record<string, string>;
  body: null | { kind: string; value?: unknown; raw?: string; parts?: unknown[] };
  status: number | null;
}

export interface FakeServiceHandle {
  origin: string;
  control: <T = unknown>(method: string, path: string, body?: unknown) => Promise<T>;
  // A stored session as the native side answers it, with a token the fake accepts.
  signedInSession: () => Promise<Record<string, unknown>>;
  requests: (path?: string, method?: string) => Promise<RequestLogEntry[]>;
  routeTo: (context: BrowserContext) => Promise<void>;
}

// How the fake reads a week value (its `weekReading` switch): the Saturday-to-Friday week
// whose Saturday lies in that ISO week, or the ISO week itself. The page must be right under both.
export type WeekReading = "saturday" | "iso";
export const WEEK_READINGS: WeekReading[] = ["saturday", "iso"];

export function useFakeService({ weekReading = "saturday" }: { weekReading?: WeekReading } = {}): FakeServiceHandle {
  let server: FakeServiceServer;
  const control = async <T,>(method: string, path: string, body?: unknown): Promise<T> => {
    const response = await fetch(server.origin + path, {
      method,
      headers: body === undefined ? {} : { "Content-Type": "application/json" },
      body: body === undefined ? undefined : JSON.stringify(body),
    });
    if (!response.ok) throw new Error(`control ${method} ${path}: ${response.status} ${await response.text()}`);
    const text = await response.text();
    return (text === "" ? null : JSON.parse(text)) as T;
  };

  beforeAll(async () => {
    const module = (await import(FAKE_SERVICE_MODULE)) as { startFakeService: () => Promise<FakeServiceServer> };
    server = await module.startFakeService();
  });
  afterAll(async () => {
    await server?.close();
  });
  beforeEach(async () => {
    await control("POST", "/__control/reset");
    await control("POST", "/__control/state", { weekReading });
  });

  const forward = async (route: Route) => {
    const request = route.request();
    const url = new URL(request.url());
    try {
      const response = await route.fetch({ url: server.origin + url.pathname + url.search, maxRedirects: 0 });
      const type = response.headers()["content-type"] ?? "";
      if (type.includes("json") || type.includes("text")) {
        const body = (await response.text()).replaceAll(server.origin, WEB_BASE);
        await route.fulfill({ response, body });
      } else {
        await route.fulfill({ response });
      }
    } catch {
      // The test has closed the page while this request was under way.
      await route.abort().catch(() => undefined);
    }
  };

  return {
    get origin() {
      return server.origin;
    },
    control,
    async signedInSession() {
      const issued = await control<{ access_token: string; token_type: string; scope: string; user: unknown }>(
        "POST",
        "/__control/issue-token",
        { clientId: "velmor-tracker-desktop" },
      );
      return {
        access_token: issued.access_token,
        expires_at: null,
        token_type: issued.token_type,
        client_id: "velmor-tracker-desktop",
        scope: issued.scope,
        user: issued.user,
      };
    },
    requests: (path = "/api/tracker/v2", method) =>
      control<RequestLogEntry[]>("GET", `/__control/requests?path=${encodeURIComponent(path)}${method ? `&method=${method}` : ""}`),
    routeTo: async (context) => {
      await context.route(`${WEB_BASE}/**`, forward);
    },
  };
}
