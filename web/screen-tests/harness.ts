import { createHash } from "node:crypto";
import { readdirSync, readFileSync, statSync } from "node:fs";
import { createServer, type Server } from "node:http";
import { extname, join, normalize } from "node:path";
import { chromium, type Browser, type BrowserContext, type Page } from "playwright-core";
import { contentSecurityPolicy } from "./content-security-policy";
import { SCREEN_BUILD_ENV } from "./global-setup";

const TYPES: Record<string, string> = {
  ".html": "text/html",
  ".js": "text/javascript",
  ".css": "text/css",
  ".svg": "image/svg+xml",
  ".woff2": "font/woff2",
};

// The policy the shell gives the page, with the script hash of the page's one script.
function pagePolicy(pageDir: string): string {
  const script = readdirSync(join(pageDir, "assets")).find((name) => name.endsWith(".js"));
  if (!script) throw new Error("page build has no script");
  const digest = createHash("sha256").update(readFileSync(join(pageDir, "assets", script))).digest("base64");
  return contentSecurityPolicy(SCREEN_BUILD_ENV.VELMOR_WEB_BASE, [`'sha256-${digest}'`]);
}

// Serves the built page the way the shell does: the path itself, else the document.
export async function servePage(pageDir: string): Promise<{ origin: string; close: () => Promise<void> }> {
  const policy = pagePolicy(pageDir);
  const server: Server = createServer((request, response) => {
    const path = normalize(decodeURIComponent(new URL(request.url ?? "/", "http://x").pathname)).replace(/^(\.\.[/\\])+/, "");
    let file = join(pageDir, path);
    if (!file.startsWith(pageDir) || !statSync(file, { throwIfNoEntry: false })?.isFile()) file = join(pageDir, "index.html");
    const type = TYPES[extname(file)] ?? "application/octet-stream";
    const headers: Record<string, string> = { "Content-Type": type, "Cache-Control": "no-store" };
    if (type === "text/html") headers["Content-Security-Policy"] = policy;
    response.writeHead(200, headers);
    response.end(readFileSync(file));
  });
  await new Promise<void>((resolve) => server.listen(0, "127.0.0.1", resolve));
  const address = server.address();
  if (address === null || typeof address === "string") throw new Error("no address");
  return {
    origin: `http://127.0.0.1:${address.port}`,
    close: () => new Promise<void>((resolve) => server.close(() => resolve())),
  };
}

// Debian's Chromium. Playwright starts it with a fresh temporary profile directory of its own
// and removes it on close.
export async function launchChromium(): Promise<{ browser: Browser; close: () => Promise<void> }> {
  const browser = await chromium.launch({
    executablePath: "/usr/bin/chromium",
    headless: true,
    args: [
      "--headless",
      "--no-sandbox",
      "--disable-gpu",
      "--disable-quic",
      "--no-first-run",
      "--disable-background-networking",
      "--disable-component-update",
      "--disable-sync",
    ],
  });
  return {
    browser,
    close: () => browser.close(),
  };
}

// What the stub shell answers per command: a value, a refusal text, or a call held open
// until the test settles it.
export type CommandRule = { resolve: unknown } | { reject: unknown } | { hold: true };
export type Scenario = Record<string, CommandRule>;

export interface RecordedCall {
  name: string;
  args: Record<string, unknown> | null;
}

function installShellStub(scenario: Scenario) {
  const calls: RecordedCall[] = [];
  const held: Record<string, { resolve: (v: unknown) => void; reject: (e: unknown) => void }[]> = {};
  const violations: string[] = [];
  document.addEventListener("securitypolicyviolation", (event) => violations.push(event.violatedDirective + " " + event.blockedURI));
  Object.assign(window, {
    // Entries before any redirect of the page; redirects that replace leave it unchanged.
    __historyAtStart: history.length,
    __calls: calls,
    __violations: violations,
    __settle(name: string, outcome: { resolve?: unknown; reject?: unknown }) {
      const waiting = held[name]?.shift();
      if (!waiting) throw new Error(`no held call of ${name}`);
      if ("reject" in outcome) waiting.reject(outcome.reject);
      else waiting.resolve(outcome.resolve);
    },
    __VELMOR__: {
      windowLabel: "tracker",
      invoke(name: string, args?: Record<string, unknown>, options?: { answer?: "bytes" }) {
        calls.push({ name, args: args === undefined ? null : args });
        const rule = scenario[name];
        if (!rule) return Promise.reject(`Command ${name} not found`);
        // A byte answer arrives as a Uint8Array, as the shell gives it.
        const bytes = (value: unknown) =>
          options?.answer === "bytes" && Array.isArray(value) ? Uint8Array.from(value as number[]) : value;
        if ("hold" in rule)
          return new Promise((resolve, reject) =>
            (held[name] ??= []).push({ resolve: (v: unknown) => resolve(bytes(v)), reject }));
        if ("reject" in rule) return Promise.reject(rule.reject);
        return Promise.resolve(bytes(rule.resolve));
      },
    },
  });
}

export interface OpenedPage {
  page: Page;
  context: BrowserContext;
  consoleMessages: string[];
  calls: () => Promise<RecordedCall[]>;
  settle: (name: string, outcome: { resolve: unknown } | { reject: unknown }) => Promise<void>;
}

export async function openPage(
  context: BrowserContext,
  url: string,
  scenario: Scenario,
): Promise<OpenedPage> {
  const page = await context.newPage();
  const consoleMessages: string[] = [];
  page.on("console", (message) => consoleMessages.push(`${message.type()}: ${message.text()}`));
  page.on("pageerror", (error) => consoleMessages.push(`pageerror: ${error.message}`));
  await page.addInitScript(installShellStub, scenario);
  await page.goto(url);
  return {
    page,
    context,
    consoleMessages,
    calls: () => page.evaluate(() => (window as unknown as { __calls: RecordedCall[] }).__calls),
    settle: (name, outcome) =>
      page.evaluate(
        ([n, o]) => (window as unknown as { __settle: (n: string, o: unknown) => void }).__settle(n, o),
        [name, outcome] as const,
      ),
  };
}

// Whether the page's history has grown since the document started.
export function historyGrew(page: Page): Promise<boolean> {
  return page.evaluate(() => history.length !== (window as unknown as { __historyAtStart: number }).__historyAtStart);
}

export const signedInSession = {
  access_token: "access-1",
  expires_at: 1_700_000_000_000,
  token_type: "Bearer",
  client_id: "screen-test-client",
  scope: "tracker:read tracker:write",
  user: { id: 1, name: "سارة", email: "sara@example.test" },
};
