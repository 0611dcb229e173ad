// The fake Velmor service (tests/fake-service) on loopback, with the page's requests to
// API_BASE sent to it through the real fetch, so that transport failures are real ones.
import { fileURLToPath } from "node:url";
import { vi } from "vitest";
import { API_BASE } from "../lib/config";

interface FakeServiceHandle {
  origin: string;
  close(): Promise<void>;
}

export interface LoggedPart {
  name: string;
  filename: string | null;
  contentType: string | null;
  size: number;
  sha256: string;
  value?: string;
}

export interface LoggedRequest {
  method: string;
  path: string;
  headers: Record<string, string>;
  status: number | null;
  body:
    | { kind: "json"; value: unknown; raw: string }
    | { kind: "multipart"; parts: LoggedPart[] }
    | { kind: string; [key: string]: unknown }
    | null;
}

const serverPath = fileURLToPath(new URL("../../../tests/fake-service/server.mjs", import.meta.url));

export class FakeApi {
  private constructor(private readonly service: FakeServiceHandle) {}

  static async start(): Promise<FakeApi> {
    const module = (await import(/* @vite-ignore */ serverPath)) as { startFakeService(): Promise<FakeServiceHandle> };
    return new FakeApi(await module.startFakeService());
  }

  get origin(): string {
    return this.service.origin;
  }

  // Sends the page's API requests to this service (or, with `down`, to a closed port).
  routeFetch(): void {
    const realFetch = globalThis.fetch;
    vi.stubGlobal("fetch", (input: string, init?: RequestInit) =>
      realFetch(input.replace(API_BASE, `${this.origin}/api/tracker/v2`), init),
    );
  }

  async control<T = unknown>(method: string, path: string, body?: unknown): Promise<T> {
    const response = await fetch(`${this.origin}/__control/${path}`, {
      method,
      headers: body === undefined ? {} : { "Content-Type": "application/json" },
      body: body === undefined ? undefined : JSON.stringify(body),
    });
    if (!response.ok) throw new Error(`control ${method} ${path}: ${response.status} ${await response.text()}`);
    return (response.status === 204 ? null : await response.json()) as T;
  }

  async requests(pathPrefix = "/api/tracker/v2/"): Promise<LoggedRequest[]> {
    const all = await this.control<LoggedRequest[]>("GET", `requests?path=${encodeURIComponent(pathPrefix)}`);
    return all.filter((r) => r.method !== "OPTIONS");
  }

  // A bearer token of the seeded user, without the browser round trip.
  async signIn(): Promise<string> {
    const issued = await this.control<{ access_token: string }>("POST", "issue-token", {});
    return issued.access_token;
  }

  close(): Promise<void> {
    return this.service.close();
  }
}

// A port with nothing listening: connections are refused.
export async function closedPortOrigin(): Promise<string> {
  const { createServer } = await import("node:net");
  const server = createServer();
  await new Promise<void>((resolve) => server.listen(0, "127.0.0.1", resolve));
  const { port } = server.address() as { port: number };
  await new Promise<void>((resolve) => server.close(() => resolve()));
  return `http://127.0.0.1:${port}`;
}
