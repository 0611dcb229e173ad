/*
 * Serves the shell's tests a fixed site from memory: a content-security policy, an index document,
 * one script holding every scenario keyed by the route after "#", an SVG image and two tiny
 * documents. test_page_files gathers them into a StaticPageFiles that a test program hands to the
 * shell as its pages. Every window that loads index.html runs test.js, which picks its scenario
 * from location.hash, falling back to "/size" for an empty or unknown route. It then sends
 * "report" with the scenario name, the window's label and either the result or the thrown error's
 * text, so the C++ side learns the outcome only through that command.
 */
#pragma once
// The page the shell's tests and benchmark load: one document and one script that runs
// the scenario named by the route after "#" and reports what it saw with the "report"
// command.
#include <memory>
#include <string>

#include "shell/page_files.hpp"

namespace velmor::shell::testing {

inline constexpr const char* kTestPolicy =
    "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; connect-src 'self' http://127.0.0.1:*; "
    "object-src 'none'; frame-src 'none'";

// The lang and dir attributes make the document Arabic and right-to-left. The marker paragraph's
// text tells this document apart from "page-document" and "dir-document" when "/scheme" fetches
// them. The inline script only sets a flag that the policy is meant to stop. test.js is loaded by
// an absolute path, so any route after "#" still gets the same script.
inline constexpr const char* kIndexHtml = R"HTML(<!doctype html>
<html lang="ar" dir="rtl"><head><meta charset="utf-8"><title>velmor test page</title></head>
<body><p id="marker">index-document</p>
<script>window.__inlineRan = true;</script>
<script src="/test.js"></script>
</body></html>
)HTML";

// outcome never rejects: it turns a rejection into { ok: false } with typeof e and whether e is an
// Error. A string rejection and an Error therefore stay distinguishable in the report. idle
// resolves after one setTimeout(0), giving the page a single turn of its event loop. For example,
// "/deep" builds nested(255), which is 255 "[" followed by 255 "]" inside the message object, or
// 256 levels in all. "/burst" fires 200 calls before awaiting any, so its order array records the
// order in which the answers resolved, not the order in which they were sent.
inline constexpr const char* kTestJs = R"JS(
const V = window.__VELMOR__;
const outcome = async (promise) => {
  try { return { ok: true, value: await promise }; }
  catch (e) { return { ok: false, type: typeof e, isError: e instanceof Error, value: e instanceof Error ? String(e) : e }; }
};
const idle = () => new Promise((resolve) => setTimeout(resolve, 0));
const scenarios = {
  "/basics": async () => ({
    echo: await outcome(V.invoke("echo", { text: "فتح التطبيق", n: 7, nested: [1, { a: null }] })),
    noArgs: await outcome(V.invoke("echo")),
    missing: await outcome(V.invoke("no_such_command", {})),
    failing: await outcome(V.invoke("fail", {})),
    failingObject: await outcome(V.invoke("fail_object", {})),
    bytes: await outcome(V.invoke("echo", new Uint8Array([0, 7, 255]))),
    bytesAnswer: await outcome(V.invoke("bytes", {}, { answer: "bytes" })
      .then((v) => ({ type: Object.prototype.toString.call(v), values: Array.from(v) }))),
    bytesAnswerRefused: await outcome(V.invoke("fail", {}, { answer: "bytes" })),
    bytesAskedOfJson: await outcome(V.invoke("echo", { n: 1 }, { answer: "bytes" })),
    windows: await outcome(V.invoke("plugin:window|get_all_windows")),
    refusedPlugin: await outcome(V.invoke("plugin:window|maximize", {})),
    unknownPlugin: await outcome(V.invoke("plugin:window|unknown_operation", {})),
  }),
  // A byte answer's raw reply through the module's call function (its bytes, read from the
  // file the reply carried) and through the script message handler (its form), then the
  // bridge's answer.
  "/byteChannel": async () => {
    const text = JSON.stringify({ n: "bytes", a: {}, r: "bytes" });
    const shown = (r) => (r instanceof ArrayBuffer ? { buffer: Array.from(new Uint8Array(r)) } : String(r)[0]);
    const call = window.__VELMOR_CALL__;
    return {
      module: typeof call === "function" ? shown(await call(text)) : null,
      handler: shown(await window.webkit.messageHandlers.velmor.postMessage(text)),
      bridge: await outcome(V.invoke("bytes", {}, { answer: "bytes" }).then((v) => Array.from(v))),
    };
  },
  // Answers read ahead: which byte calls the module answered itself from what came with the
  // answer before (the bytes [k, k, k]) and which made a trip (the handler's [200 + k]).
  "/ahead": async () => {
    const bytes = (k) => V.invoke("bytes_of", { k }, { answer: "bytes" });
    const ahead = (k) => V.invoke("ahead", { k }, { ahead: true });
    const shown = (v) => Array.from(v);
    const answer = await ahead(1);
    const first = await bytes(1);
    const again = await bytes(1);
    await ahead(2);
    await V.invoke("echo", {});
    const afterAnotherCall = shown(await bytes(2));
    await ahead(3);
    const otherArguments = shown(await bytes(4));
    const namedAfterThat = shown(await bytes(3));
    await ahead(5);
    await window.webkit.messageHandlers.velmor.postMessage(JSON.stringify({ n: "echo", a: {} }));
    const afterACallBesideTheModule = shown(await bytes(5));
    await Promise.all([ahead(6), V.invoke("echo", {})]);
    const anotherCallOnItsWay = shown(await bytes(6));
    await ahead(7);
    const asJson = await outcome(V.invoke("bytes_of", { k: 7 }));
    const namedAfterJson = shown(await bytes(7));
    // Once the page has had bytes, the next answer read ahead lands in a buffer made for it
    // while the command ran: the page gets a view of exactly the answer's bytes.
    await ahead(8);
    const inItsRoom = await bytes(8);
    return { answer, first: shown(first), again: shown(again), firstKept: shown(first),
             distinctBuffers: first.buffer !== again.buffer, afterAnotherCall, otherArguments, namedAfterThat,
             afterACallBesideTheModule, anotherCallOnItsWay, asJson, namedAfterJson,
             inItsRoom: shown(inItsRoom), roomLarger: inItsRoom.buffer.byteLength > inItsRoom.length,
             earlierKept: [shown(first), shown(again)] };
  },
  // The same texts posted to the message handler and given to the module's call function:
  // the raw replies, or what each rejected with.
  "/twoPaths": async () => {
    const handler = window.webkit.messageHandlers.velmor;
    const call = window.__VELMOR_CALL__;
    const raw = async (promise) => {
      try { return { ok: true, value: await promise }; }
      catch (e) { return { ok: false, type: typeof e, value: String(e) }; }
    };
    const texts = [
      JSON.stringify({ n: "echo", a: { text: "فتح التطبيق" } }),
      JSON.stringify({ n: "fail", a: {} }),
      JSON.stringify({ n: "no_such_command", a: {} }),
      JSON.stringify({ n: "plugin:window|unknown_operation", a: {} }),
      "not json",
      5,
      JSON.stringify({ n: "drop", a: {} }),
    ];
    const rows = [];
    for (const text of texts) {
      rows.push({ handler: await raw(handler.postMessage(text)),
                  module: typeof call === "function" ? await raw(call(text)) : null });
    }
    const listed = Object.keys(window).includes("__VELMOR_CALL__");
    let replaced = "kept";
    try { window.__VELMOR_CALL__ = () => null; } catch (e) { replaced = "refused"; }
    return { function: typeof call, listed,
             replaced: window.__VELMOR_CALL__ === call ? replaced : "replaced", rows,
             dropped: await outcome(V.invoke("drop")) };
  },
  "/scheme": async () => {
    const get = async (path) => {
      const r = await fetch(path);
      return { status: r.status, type: r.headers.get("content-type"),
               csp: r.headers.get("content-security-policy"), text: await r.text() };
    };
    return { logo: await get("/logo.svg"), settings: await get("/settings"), page: await get("/page"),
             dir: await get("/dir"), inlineRan: window.__inlineRan === true };
  },
  "/burst": async () => {
    const order = [];
    const calls = [];
    for (let i = 0; i < 200; i++) calls.push(V.invoke("work", { seq: i }).then((v) => { order.push(v.seq); return v; }));
    const values = await Promise.all(calls);
    return { values, order };
  },
  "/size": async () => ({ width: window.innerWidth, height: window.innerHeight, href: location.href }),
  "/spawn": async () => {
    const options = { title: "Child", url: "index.html#/size", width: 500, height: 400, minWidth: 300,
                      minHeight: 200, resizable: true, decorations: true, focus: true, center: true };
    return {
      create: await outcome(V.invoke("plugin:webview|create_webview_window", { label: "child", options })),
      again: await outcome(V.invoke("plugin:webview|create_webview_window", { label: "child", options })),
      outside: await outcome(V.invoke("plugin:webview|create_webview_window",
        { label: "outside", options: { url: "https://example.com/" } })),
      show: await outcome(V.invoke("plugin:window|show", { label: "child" })),
      focus: await outcome(V.invoke("plugin:window|set_focus", { label: "child" })),
      showMissing: await outcome(V.invoke("plugin:window|show", { label: "nobody" })),
      windows: await outcome(V.invoke("plugin:window|get_all_windows")),
    };
  },
  "/navigate": async () => {
    const target = (await V.invoke("server_url", {})) + "/away";
    const link = document.createElement("a");
    link.href = target + "-link";
    document.body.appendChild(link);
    link.click();
    const blank = document.createElement("a");
    blank.href = target + "-blank";
    blank.target = "_blank";
    document.body.appendChild(blank);
    blank.click();
    const opened = window.open(target + "-open");
    location.href = target + "-location";
    // Give a navigation that was let through the time to replace this page.
    await V.invoke("settle", {});
    return { href: location.href, opened: opened === null ? null : typeof opened,
             windows: await V.invoke("plugin:window|get_all_windows") };
  },
  "/fetch": async () => {
    const r = await fetch((await V.invoke("server_url", {})) + "/api/ping", { method: "POST", body: "{}",
                                                                               headers: { "Content-Type": "application/json" } });
    return { status: r.status, text: await r.text() };
  },
  "/slow": async () => { V.invoke("slow", {}); return { sent: true }; },
  "/deep": async () => {
    // Posted as raw text, as a hostile page would: invoke() itself could not build it.
    const raw = (text) => window.webkit.messageHandlers.velmor.postMessage(text).then((v) => v, (e) => "rejected:" + e);
    const nested = (depth) => '{"n":"echo","a":' + "[".repeat(depth) + "]".repeat(depth) + "}";
    return {
      deep: await raw(nested(100000)),
      atLimit: await raw(nested(255)),  // with the message object around it: 256 levels
      bracketsInText: await outcome(V.invoke("echo", { s: "[{".repeat(50000) })),
      after: await outcome(V.invoke("echo", { n: 1 })),
    };
  },
  "/idle": async () => ({}),
  // Sign-in after sign-in as the sign-in screen makes them, each answer bounded; the test
  // plays the browser, at the delay each completion names (signin_wait_window_test).
  "/signInWaits": async () => {
    const plan = await V.invoke("stress_plan", {});
    const bounded = (promise) => Promise.race([outcome(promise),
      new Promise((resolve) => setTimeout(() => resolve({ ok: false, value: "no answer" }), plan.boundMs))]);
    const prepare = () => bounded(V.invoke("auth_prepare_oauth", { webBase: plan.webBase, clientId: "velmor-desktop" }));
    const complete = (handle, extra) =>
      bounded(V.invoke("auth_complete_oauth", { flowId: handle.flow_id, webBase: plan.webBase, ...extra }));
    const gone = async (label) => {
      for (let i = 0; i < plan.boundMs / 5; i++) {
        if (!(await V.invoke("plugin:window|get_all_windows")).includes(label)) return true;
        await new Promise((resolve) => setTimeout(resolve, 5));
      }
      return false;
    };
    const rows = [];
    for (let round = 0; round < plan.rounds; round++) {
      for (const kind of plan.cases) {
        for (const delay of plan.delays) {
          const faults = [];
          let waitedMs = 0;
          const signIn = async (extra) => {
            const p = await prepare();
            if (!p.ok) return faults.push("prepare: " + JSON.stringify(p.value));
            const sent = performance.now();
            const r = await complete(p.value, { authorizeUrl: p.value.authorize_url, browserDelayUs: delay, ...extra });
            waitedMs = performance.now() - sent;
            if (!r.ok || !r.value || r.value.access_token !== "access-1") faults.push("completion: " + JSON.stringify(r.value));
          };
          if (kind === "a second sign-in") {
            const first = await prepare();
            const waiting = first.ok ? complete(first.value, {}) : Promise.resolve({ value: "no first attempt" });
            await signIn({});
            const w = await waiting;
            if (w.ok || w.value !== "oauth flow was cancelled") faults.push("first completion: " + JSON.stringify(w.value));
          } else if (kind === "the window closes during the wait") {
            await V.invoke("plugin:webview|create_webview_window",
              { label: "closing", options: { title: "closing", url: "index.html#/signInThenClose", width: 300, height: 300 } });
            if (!(await gone("closing"))) faults.push("the closing window stayed");
            await signIn({});
          } else {
            await signIn(kind === "a prepare during the exchange" ? { prepareDuringExchange: true } : {});
          }
          await V.invoke("stress_row", { round, kind, delay, faults, waitedMs });
          rows.push(faults.length);
        }
      }
    }
    return { runs: rows.length };
  },
  // Starts a sign-in, and closes its window while the completion waits for the browser.
  "/signInThenClose": async () => {
    const plan = await V.invoke("stress_plan", {});
    const p = await V.invoke("auth_prepare_oauth", { webBase: plan.webBase, clientId: "velmor-desktop" });
    V.invoke("auth_complete_oauth", { flowId: p.flow_id, webBase: plan.webBase });
    await idle();
    await V.invoke("plugin:window|close", {});
    return {};
  },
  // What the web storage held when the page started, then what it writes: at once, and as
  // the page goes.
  "/storage": async () => {
    const seen = { written: localStorage.getItem("written"), hidden: localStorage.getItem("hidden"),
                   session: sessionStorage.getItem("session") };
    const stamp = "at " + performance.timeOrigin + " " + Math.random();
    addEventListener("pagehide", () => localStorage.setItem("hidden", stamp));
    localStorage.setItem("written", stamp);
    sessionStorage.setItem("session", stamp);
    return { seen, wrote: stamp, href: location.href };
  },
  "/roundtrip": async () => {
    const count = (await V.invoke("bench_count", {})) | 0;
    for (let i = 0; i < count; i++) await V.invoke("ping", {});
    return { count };
  },
};
(async () => {
  const name = location.hash.slice(1) || "/size";
  const run = scenarios[name] || scenarios["/size"];
  let result;
  try { result = await run(); } catch (e) { result = { threw: String(e) }; }
  await V.invoke("report", { scenario: name, label: V.windowLabel, result });
})();
)JS";

// A 32 by 32 rounded square in a single fill colour, served as /logo.svg. "/scheme" fetches it to
// read its status, content type and body.
inline constexpr const char* kLogoSvg =
    R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 32 32"><rect width="32" height="32" rx="7" fill="#4f46e5"/></svg>)";

// A new file set is built on each call and returned as a shared_ptr, so the configuration and the
// shell can both hold it for as long as either needs it.
inline std::shared_ptr<StaticPageFiles> test_page_files() {
    // The set receives the policy when it is constructed. Which responses carry it is left to
    // StaticPageFiles, and "/scheme" reads the header back from what was actually served.
    auto files = std::make_shared<StaticPageFiles>(kTestPolicy);
    // add returns the set itself, which lets the calls chain. Only exact paths are stored here.
    // "/scheme" asks for "/page", "/dir" and "/settings", none of which is a stored key, so its
    // report shows how StaticPageFiles answers an extensionless path, a directory and a path with
    // no file at all.
    files->add("/index.html", kIndexHtml)
        .add("/test.js", kTestJs)
        .add("/logo.svg", kLogoSvg)
        .add("/page.html", "<!doctype html><p>page-document</p>")
        .add("/dir/index.html", "<!doctype html><p>dir-document</p>");
    // The caller receives the only reference made here, so nothing else keeps this set alive once
    // the caller lets go of it.
    return files;
}

}  // namespace velmor::shell::testing
