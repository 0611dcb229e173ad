// The fake Velmor service (tests/fake-service) on loopback, with the page's requests to
// API_BASE sent to it through the real fetch, so that transport failures are real ones.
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
  // The order in which the service received the requests, and when (ISO text).
  seq: number;
  at: string;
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

// The module's address through a name: in a browser-like test environment Vite rewrites the
// literal `new URL(path, import.meta.url)` form into a served asset address.
const here = import.meta.url;
const serverUrl = new URL("../../../tests/fake-service/server.mjs", here).href;

// The service in a process of its own, for tests in a browser-like environment (jsdom), which
// cannot load the server's module, and whose fake timers must not reach the service's.
async function startServiceProcess(): Promise<FakeServiceHandle> {
  const { spawn } = await import("node:child_process");
  const { fileURLToPath } = await import("node:url");
  const child = spawn(process.execPath, [fileURLToPath(serverUrl), "--exit-on-stdin-close"], { stdio: ["pipe", "pipe", "inherit"] });
  const origin = await new Promise<string>((resolve, reject) => {
    let seen = "";
    child.stdout.on("data", (chunk: Buffer) => {
      seen += chunk.toString();
      const found = /listening (http:\/\/\S+)/.exec(seen);
      if (found) resolve(found[1]);
    });
    child.on("exit", (code) => reject(new Error(`fake service exited with ${code}: ${seen}`)));
  });
  return {
    origin,
    close: () =>
      new Promise<void>((resolve) => {
        child.on("exit", () => resolve());
        child.stdin.end();
      }),
  };
}

export class FakeApi {
  private constructor(private readonly service: FakeServiceHandle) {}

  static async start(): Promise<FakeApi> {
    const module = (await import(/* @vite-ignore */ serverUrl)) as { startFakeService(): Promise<FakeServiceHandle> };
    return new FakeApi(await module.startFakeService());
  }

  static async startProcess(): Promise<FakeApi> {
    return new FakeApi(await startServiceProcess());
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
