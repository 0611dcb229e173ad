// @vitest-environment jsdom
import { QueryClientProvider } from "@tanstack/react-query";
import { act } from "react";
import { createRoot, type Root } from "react-dom/client";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { createQueryClient } from "../lib/query-client";
import { useSessionStore } from "../lib/session-store";
import { installBridge } from "../test/bridge-stub";
import { AppRoot } from "./AppRoot";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

let root: Root;
let holder: HTMLElement;

async function mount() {
  holder = document.createElement("div");
  document.body.append(holder);
  root = createRoot(holder);
  await act(async () => {
    root.render(
      <QueryClientProvider client={createQueryClient()}>
        <AppRoot />
      </QueryClientProvider>,
    );
  });
}

describe("AppRoot", () => {
  beforeEach(() => {
    useSessionStore.setState({ ready: false, session: null });
    localStorage.clear();
    document.documentElement.className = "";
    document.documentElement.removeAttribute("lang");
    document.documentElement.removeAttribute("dir");
    window.location.hash = "";
  });
  afterEach(() => {
    delete window.__VELMOR__;
    vi.restoreAllMocks();
  });

  it("sets language, direction and the stored theme, and loads the session once", async () => {
    localStorage.setItem("velmor-theme", "dark");
    const session = { access_token: "a", expires_at: null, token_type: "Bearer", client_id: "c", scope: "s", user: null };
    const invoke = installBridge({ auth_get_session: () => session });
    await mount();
    expect([document.documentElement.lang, document.documentElement.dir, document.body.dir]).toEqual(["ar", "rtl", "rtl"]);
    expect(document.documentElement.classList.contains("dark")).toBe(true);
    // The tracker screen behind the guard calls commands of its own; the session is loaded once.
    expect(invoke.mock.calls.filter(([name]) => name === "auth_get_session")).toHaveLength(1);
    expect(useSessionStore.getState()).toMatchObject({ ready: true, session: { accessToken: "a" } });
    await act(async () => root.unmount());
  });

  it("counts a failed load as signed out and writes it to the console", async () => {
    const error = vi.spyOn(console, "error").mockImplementation(() => undefined);
    useSessionStore.setState({ session: { accessToken: "stale" } as never });
    installBridge({
      auth_get_session: () => {
        throw "failed to access secure storage: no service";
      },
    });
    await mount();
    expect(useSessionStore.getState()).toMatchObject({ ready: true, session: null });
    expect(error).toHaveBeenCalledWith("secure session bootstrap failed", "failed to access secure storage: no service");
    await act(async () => root.unmount());
  });

  it("ignores a load that answers after it was unmounted", async () => {
    let answer: (value: unknown) => void = () => undefined;
    installBridge({ auth_get_session: () => new Promise((resolve) => (answer = resolve)) });
    await mount();
    await act(async () => root.unmount());
    await act(async () => answer({ access_token: "late", expires_at: null, token_type: "Bearer", client_id: "c", scope: "s", user: null }));
    expect(useSessionStore.getState()).toMatchObject({ ready: false, session: null });
  });
});
