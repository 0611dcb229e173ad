/*
 * ProbePages answers the two probe paths itself and passes every other path to
 * embedded_page_files, so the probe shares one origin and one policy with the real document.
 * Because probe.js is a separate same-origin file, script-src 'self' admits it without a hash.
 */
#pragma once
// The program's embedded page files with one probe document and script added beside
// them, served under the program's real content security policy. The probe runs the
// scenario named after "#" and reports what it saw with the "report" command.
#include <memory>
#include <string>

#include "config/page_files.hpp"
#include "shell/page_files.hpp"

namespace velmor::config::testing {

// A right-to-left page with no inline script; all its behaviour comes from /probe.js.
inline constexpr const char* kProbeHtml = R"HTML(<!doctype html>
<html lang="ar" dir="rtl"><head><meta charset="utf-8"><title>probe</title></head>
<body><script src="/probe.js"></script></body></html>
)HTML";

// outcome turns a rejected invoke into { ok: false, value } holding the refusal text, and
// violations collects each blocked load with its directive. A scenario that throws, or an unknown
// one, still reports, so the test never waits for a report that cannot come. The fragment after #
// picks the scenario, and /idle is used when there is none.
inline constexpr const char* kProbeJs = R"JS(
const V = window.__VELMOR__;
const outcome = async (promise) => {
  try { return { ok: true, value: await promise }; }
  catch (e) { return { ok: false, value: e instanceof Error ? "Error: " + e.message : e }; }
};
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
const violations = [];
document.addEventListener("securitypolicyviolation",
  (e) => violations.push({ directive: e.effectiveDirective || e.violatedDirective, blocked: e.blockedURI }));
const scenarios = {
  "/scheme": async () => {
    const get = async (path) => {
      const r = await fetch(path);
      return { status: r.status, type: r.headers.get("content-type"),
               csp: r.headers.get("content-security-policy"), text: await r.text() };
    };
    return { logo: await get("/logo.svg"), settings: await get("/settings"), index: await get("/index.html") };
  },
  "/csp": async () => {
    const base = await V.invoke("server_url", {});
    const script = await new Promise((resolve) => {
      const s = document.createElement("script");
      s.src = base + "/foreign.js";
      s.onload = () => resolve("loaded");
      s.onerror = () => resolve("not loaded");
      document.head.appendChild(s);
    });
    const font = await new FontFace("ForeignFace", "url(" + base + "/foreign-face.woff2)").load()
      .then(() => "loaded", () => "not loaded");
    const style = document.createElement("style");
    style.textContent = "@font-face { font-family: ForeignCss; src: url(" + base + "/foreign-css.woff2); }" +
                        " body { font-family: ForeignCss; }";
    document.head.appendChild(style);
    document.body.append("نص");
    const cssFont = await document.fonts.load("16px ForeignCss").then((faces) => faces.length, () => "failed");
    const allowed = await fetch(base + "/allowed").then((r) => r.status, (e) => "failed: " + e);
    await sleep(200);
    return { script, foreignRan: window.__foreignRan === true, font, cssFont, allowed, violations,
             probeRan: true };
  },
  "/acl": async () => {
    const me = V.windowLabel;
    return {
      list: await outcome(V.invoke("plugin:window|get_all_windows")),
      show: await outcome(V.invoke("plugin:window|show", { label: me })),
      focus: await outcome(V.invoke("plugin:window|set_focus", { label: me })),
      create: await outcome(V.invoke("plugin:webview|create_webview_window",
        { label: me + "-child", options: { title: "child", url: "probe.html#/idle", width: 300, height: 300 } })),
      maximize: await outcome(V.invoke("plugin:window|maximize", { label: me })),
      hide: await outcome(V.invoke("plugin:window|hide", { label: me })),
      setTitle: await outcome(V.invoke("plugin:window|set_title", { label: me, value: "x" })),
      openUrl: await outcome(V.invoke("plugin:opener|open_url", { url: "https://velmor.example/help?opener=" + me })),
      notificationGranted: await outcome(V.invoke("plugin:notification|is_permission_granted")),
      notificationPermission: await outcome(V.invoke("plugin:notification|request_permission")),
      openExternal: await outcome(V.invoke("open_external_url", { url: "https://velmor.example/help?from=" + me })),
    };
  },
  "/capture": async () => {
    const capture = await outcome(V.invoke("capture_screenshot", { captureAll: false }));
    const first = capture.ok && capture.value.captures.length ? capture.value.captures[0] : null;
    let png = null;
    if (first) {
      const read = await outcome(V.invoke("read_capture_file", { path: first.path }));
      png = read.ok ? { ok: true, length: read.value.length, head: read.value.slice(0, 24) } : read;
    }
    const activity = await outcome(V.invoke("activity_snapshot", { reset: true }));
    return { capture, png, activity };
  },
  "/idle": async () => ({}),
};
(async () => {
  const name = location.hash.slice(1) || "/idle";
  const run = scenarios[name] || (async () => ({ unknownScenario: name }));
  let result;
  try { result = await run(); } catch (e) { result = { threw: String(e) }; }
  await V.invoke("report", { scenario: name, label: V.windowLabel, result });
})();
)JS";

// The page source handed to AppConfig::pages in the page tests, served like the real embedded
// files.
class ProbePages final : public shell::PageFiles {
public:
    // policy_ is declared before embedded_, so it copies the policy before the second initializer
    // moves it away.
    explicit ProbePages(std::string policy) : policy_(policy), embedded_(embedded_page_files(std::move(policy))) {}
    std::optional<shell::PageFile> lookup(std::string_view path) const override {
        // Only the HTML file carries the policy, as the embedded HTML files do; the script is
        // served with none.
        if (path == "/probe.html") return shell::PageFile{kProbeHtml, "text/html", policy_};
        if (path == "/probe.js") return shell::PageFile{kProbeJs, "text/javascript", {}};
        // Any other path, including one with no file, gets the embedded files' own answer.
        return embedded_->lookup(path);
    }

private:
    std::string policy_;
    std::shared_ptr<const shell::PageFiles> embedded_;
};

}  // namespace velmor::config::testing
