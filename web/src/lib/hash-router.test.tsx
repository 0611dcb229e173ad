// @vitest-environment jsdom
import { act, useState } from "react";
import { createRoot, type Root } from "react-dom/client";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { HashRouter, Navigate, useNavigate, useSearchParams, type NavigateFunction, type Route, type SetSearchParams } from "./hash-router";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

let instances = 0;
let navigate: NavigateFunction;
let setParams: SetSearchParams;
let params: URLSearchParams;

// Draws its name, its query and which instance it is, so that a remount shows.
function Screen({ name }: { name: string }) {
  const [instance] = useState(() => ++instances);
  const [read, set] = useSearchParams();
  navigate = useNavigate();
  [params, setParams] = [read, set];
  return <p data-screen={name} data-instance={instance}>{read.toString()}</p>;
}

function Broken(): never {
  throw new Error("drawing failed");
}

const routes: Route[] = [
  { path: "/tracker", element: <Screen name="tracker" /> },
  { path: "/auth", element: <Screen name="auth" /> },
  { path: "/broken", element: <Broken /> },
  { path: "*", element: <Navigate to="/tracker" replace /> },
];

let root: Root;
let holder: HTMLElement;
let startLength: number;

const address = () => `${location.pathname}${location.search}${location.hash}`;
const added = () => history.length - startLength;
const screen = () => {
  const shown = holder.querySelector("[data-screen]");
  return shown && { name: shown.getAttribute("data-screen"), query: shown.textContent, instance: Number(shown.getAttribute("data-instance")) };
};

async function open(url: string) {
  // A fresh entry at the end of the history, whatever the test before left behind.
  history.pushState(null, "", url);
  startLength = history.length;
  holder = document.createElement("div");
  document.body.append(holder);
  root = createRoot(holder);
  await act(async () => root.render(<HashRouter routes={routes} />));
}

// Runs a step that makes the browser fire `event`, and waits for the router to follow it.
async function fired(event: "popstate" | "hashchange", step: () => void) {
  await act(async () => {
    const seen = new Promise((resolve) => window.addEventListener(event, resolve, { once: true }));
    step();
    await seen;
  });
}

describe("hash router", () => {
  beforeEach(() => {
    instances = 0;
  });
  afterEach(async () => {
    await act(async () => root.unmount());
    holder.remove();
    vi.restoreAllMocks();
  });

  describe("opening an address", () => {
    it.each([
      { url: "/page", screen: "tracker", query: "", ends: "/page#/tracker" },
      { url: "/page#/", screen: "tracker", query: "", ends: "/page#/tracker" },
      { url: "/page#/tracker", screen: "tracker", query: "", ends: "/page#/tracker" },
      { url: "/page#tracker", screen: "tracker", query: "", ends: "/page#tracker" },
      { url: "/page#/tracker/", screen: "tracker", query: "", ends: "/page#/tracker/" },
      { url: "/page#/tracker//", screen: "tracker", query: "", ends: "/page#/tracker//" },
      { url: "/page#/tr%61cker", screen: "tracker", query: "", ends: "/page#/tr%61cker" },
      { url: "/page#auth?x=1", screen: "auth", query: "x=1", ends: "/page#auth?x=1" },
      { url: "/page#/tracker?contractId=4#top", screen: "tracker", query: "contractId=4", ends: "/page#/tracker?contractId=4#top" },
      { url: "/page#/Tracker", screen: "tracker", query: "", ends: "/page#/tracker" },
      { url: "/page#/tracker/more", screen: "tracker", query: "", ends: "/page#/tracker" },
      { url: "/page#//tracker", screen: "tracker", query: "", ends: "/page#/tracker" },
      { url: "/page#/tracker%2F", screen: "tracker", query: "", ends: "/page#/tracker" },
      { url: "/page#/%E0%A4%A", screen: "tracker", query: "", ends: "/page#/tracker" },
      { url: "/page#/nowhere?contractId=4", screen: "tracker", query: "", ends: "/page#/tracker" },
      // What comes before the "#" is the document's own, kept through a redirect.
      { url: "/app/index.html?window=7#/nowhere", screen: "tracker", query: "", ends: "/app/index.html?window=7#/tracker" },
    ])("$url shows $screen at $ends, adding no history entry", async ({ url, screen: name, query, ends }) => {
      await open(url);
      expect(screen()).toEqual({ name, query, instance: 1 });
      expect(address()).toBe(ends);
      expect(added()).toBe(0);
    });
  });

  describe("navigate", () => {
    it.each([
      { to: "/auth", replace: false, ends: "/page?w=1#/auth", screen: "auth", query: "", added: 1 },
      { to: "/auth", replace: true, ends: "/page?w=1#/auth", screen: "auth", query: "", added: 0 },
      { to: "/auth?x=2", replace: false, ends: "/page?w=1#/auth?x=2", screen: "auth", query: "x=2", added: 1 },
      { to: "auth", replace: false, ends: "/page?w=1#/auth", screen: "auth", query: "", added: 1 },
      // The push stays; the redirect behind it replaces it.
      { to: "/nowhere", replace: false, ends: "/page?w=1#/tracker", screen: "tracker", query: "", added: 1 },
      { to: "/tracker?contractId=5", replace: false, ends: "/page?w=1#/tracker?contractId=5", screen: "tracker", query: "contractId=5", added: 1 },
    ])("to $to with replace $replace ends at $ends", async ({ to, replace, ends, screen: name, query, added: entries }) => {
      await open("/page?w=1#/tracker?contractId=4");
      await act(async () => navigate(to, { replace }));
      expect(address()).toBe(ends);
      expect(screen()).toMatchObject({ name, query });
      expect(added()).toBe(entries);
    });
  });

  describe("search params", () => {
    it.each([
      {
        name: "an updater with replace",
        start: "#/tracker?contractId=4&tab=a",
        update: (current: URLSearchParams) => (current.set("contractId", "5"), current),
        replace: true,
        ends: "#/tracker?contractId=5&tab=a",
        added: 0,
      },
      { name: "an empty query", start: "#/tracker?contractId=4", update: new URLSearchParams(), replace: true, ends: "#/tracker", added: 0 },
      { name: "a plain push", start: "#/tracker?contractId=4", update: { contractId: "6" }, replace: false, ends: "#/tracker?contractId=6", added: 1 },
      { name: "a path written without its /", start: "#tracker?contractId=4", update: "contractId=5", replace: true, ends: "#/tracker?contractId=5", added: 0 },
      { name: "a trailing /", start: "#/tracker/?contractId=4", update: "contractId=5", replace: true, ends: "#/tracker/?contractId=5", added: 0 },
    ])("$name writes $ends and keeps the screen mounted", async ({ start, update, replace, ends, added: entries }) => {
      await open(`/page${start}`);
      await act(async () => setParams(update, { replace }));
      expect(location.hash).toBe(ends);
      expect(screen()).toEqual({ name: "tracker", query: new URLSearchParams(ends.split("?")[1] ?? "").toString(), instance: 1 });
      expect(added()).toBe(entries);
    });

    it("hands an updater a copy of the query the screen reads", async () => {
      await open("/page#/tracker?contractId=4");
      const read = params;
      await act(async () => setParams((current) => (current.set("contractId", "5"), current)));
      expect(read.get("contractId")).toBe("4");
      expect(screen()?.query).toBe("contractId=5");
    });
  });

  describe("following the browser", () => {
    const edit = (hash: string) => () => {
      location.hash = hash;
    };
    const moved = (event: Event) => {
      history.replaceState(null, "", "#/auth?x=3");
      window.dispatchEvent(event);
    };

    it("back and forward between queries of one route keep the screen mounted", async () => {
      await open("/page#/tracker?contractId=4");
      await act(async () => navigate("/tracker?contractId=5"));
      await fired("popstate", () => history.back());
      expect([location.hash, screen()]).toEqual(["#/tracker?contractId=4", { name: "tracker", query: "contractId=4", instance: 1 }]);
      await fired("popstate", () => history.forward());
      expect([location.hash, screen()]).toEqual(["#/tracker?contractId=5", { name: "tracker", query: "contractId=5", instance: 1 }]);
    });

    it.each([
      { name: "back", push: "/auth", step: () => history.back(), event: "popstate" as const, ends: "#/tracker", screen: "tracker", query: "" },
      { name: "an edited hash", push: null, step: edit("#/auth?x=3"), event: "hashchange" as const, ends: "#/auth?x=3", screen: "auth", query: "x=3" },
      { name: "an edited hash to no route", push: "/auth", step: edit("#/nowhere"), event: "hashchange" as const, ends: "#/tracker", screen: "tracker", query: "" },
      // A browser may tell of a move by one of the two events only.
      { name: "popstate alone", push: null, step: () => moved(new PopStateEvent("popstate")), event: "popstate" as const, ends: "#/auth?x=3", screen: "auth", query: "x=3" },
      { name: "hashchange alone", push: null, step: () => moved(new HashChangeEvent("hashchange")), event: "hashchange" as const, ends: "#/auth?x=3", screen: "auth", query: "x=3" },
    ])("follows $name", async ({ push, step, event, ends, screen: name, query }) => {
      await open("/page#/tracker");
      if (push !== null) await act(async () => navigate(push));
      await fired(event, step);
      expect(location.hash).toBe(ends);
      expect(screen()).toMatchObject({ name, query });
    });
  });

  it("shows a screen's drawing error in place of the screen until the route changes", async () => {
    vi.spyOn(console, "error").mockImplementation(() => undefined);
    await open("/page#/broken");
    expect(holder.querySelector("h2")?.textContent).toBe("Unexpected Application Error!");
    expect(holder.querySelector("h3")?.textContent).toBe("drawing failed");
    await fired("hashchange", () => {
      location.hash = "#/auth";
    });
    expect(screen()?.name).toBe("auth");
    expect(holder.querySelector("h2")).toBeNull();
  });
});
