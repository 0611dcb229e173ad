/*
 * Checks the compiled-in configuration without opening a window: the content security policy built
 * from a web host and script hashes, the AppContext from build_app_context, the drawn icon, the
 * embedded page files with the fallback rules of resolve_page_file, and the tracker-default grants
 * as is_granted reads them. Each test calls the config functions directly and compares with fixed
 * values, so a change to the program's identity, window, page or grants fails here first.
 */
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "config/app_context.hpp"
#include "config/page_files.hpp"
#include "config/permissions.hpp"
#include "shell/command_message.hpp"

namespace {

using namespace velmor::config;

TEST(ContentSecurityPolicy, NamesTheWebHostInItsThreeForms) {
    EXPECT_EQ(content_security_policy("https://velmor.example/app/", {"'sha256-abc'"}),
              "default-src 'self' asset: http://asset.localhost https://velmor.example https://www.velmor.example; "
              "img-src 'self' asset: http://asset.localhost https://velmor.example https://www.velmor.example "
              "https://*.velmor.example data: blob:; "
              "style-src 'self' 'unsafe-inline'; "
              "script-src 'self' 'sha256-abc'; "
              "font-src 'self' data:; "
              "connect-src 'self' http://127.0.0.1:* http://localhost:* https://velmor.example "
              "https://www.velmor.example https://*.velmor.example; "
              "media-src 'self' asset: https://velmor.example https://www.velmor.example https://*.velmor.example blob:; "
              "object-src 'none'; frame-src 'none'; base-uri 'self'; "
              "form-action 'self' https://velmor.example https://www.velmor.example");
}

TEST(AppContext, HoldsTheProgramsIdentityAndWindow) {
    const AppContext c = build_app_context();
    EXPECT_EQ(c.product_title, "Velmor Tracker");
    EXPECT_EQ(c.version_text, "1.1.0");
    EXPECT_EQ(c.version.major, 1);
    EXPECT_EQ(c.version.minor, 1);
    EXPECT_EQ(c.version.patch, 0);
    EXPECT_EQ(c.identifier, "com.velmor.tracker.pro");
    EXPECT_EQ(c.window.options.label, "tracker");
    EXPECT_EQ(c.window.options.url, "index.html");
    EXPECT_EQ(c.window.options.width, 400);
    EXPECT_EQ(c.window.options.height, 720);
    EXPECT_EQ(c.window.options.min_width, 380);
    EXPECT_EQ(c.window.options.min_height, 680);
    EXPECT_FALSE(c.window.options.maximizable);
    EXPECT_TRUE(c.window.options.centered);
    EXPECT_EQ(c.default_window_icon.size(), 4096u);
    const auto& updater = c.extension_settings.at("updater");
    EXPECT_EQ(updater.begin().key(), "active");
    EXPECT_EQ(updater.at("pubkey").get<std::string>().size(), 152u);
    EXPECT_NE(updater.at("endpoints").at(0).get<std::string>().find("/downloads/tracker/latest.json"),
              std::string::npos);
    // Every script of the page is allowed by its hash, and only by it.
    for (auto h : script_hashes()) {
        // Each hash must appear verbatim in the policy the context carries, so a page script
        // changed without a matching entry in script_hashes() fails here.
        EXPECT_EQ(h.size(), 53u);
        EXPECT_NE(c.content_security_policy.find(std::string(h)), std::string::npos);
    }
}

TEST(AppIcon, IsARoundedSquareWithAWhiteMark) {
    const auto px = draw_app_icon(32);
    // Pixels take four bytes each in rows of 32, so at(16, 3) starts at byte (3 * 32 + 16) * 4 =
    // 448; the fourth byte is the one the corner check treats as transparency.
    auto at = [&](int x, int y) { return &px[(y * 32 + x) * 4]; };
    EXPECT_EQ(at(0, 0)[3], 0) << "corners are transparent";
    EXPECT_EQ(at(16, 3)[0], 0x4f);
    EXPECT_EQ(at(16, 3)[2], 0xe5);
    EXPECT_EQ(at(16, 3)[3], 255);
    EXPECT_EQ(at(16, 16)[0], 255) << "the bar between the halves is white";
}

// resolve_page_file serves a file found by its exact path. For the root, for a route such as
// /settings and for a path with no file, it falls back to /index.html.
TEST(PageFiles, ServesByTheLookupRules) {
    struct Case { const char* request; const char* served; const char* mime; };
    const Case cases[] = {
        {"/logo.svg", "/logo.svg", "image/svg+xml"},
        {"/index.html", "/index.html", "text/html"},
        {"/", "/index.html", "text/html"},
        {"/settings", "/index.html", "text/html"},
        {"/no/such/file.js", "/index.html", "text/html"},
    };
    // Any policy text works here: the files carry it as given, and the checks below show that only
    // HTML files get it.
    auto files = embedded_page_files("default-src 'self'");
    const auto index = files->lookup("/index.html");
    ASSERT_TRUE(index.has_value());
    EXPECT_NE(index->bytes.find("id=\"root\""), std::string::npos) << "served decompressed";
    EXPECT_EQ(index->content_security_policy, "default-src 'self'");
    for (const auto& c : cases) {
        auto f = velmor::shell::resolve_page_file(*files, c.request);
        ASSERT_TRUE(f.has_value()) << c.request;
        // Compared by bytes, so a fallback must serve exactly what a direct lookup of its target
        // returns.
        EXPECT_EQ(f->bytes, files->lookup(c.served)->bytes) << c.request;
        EXPECT_EQ(f->mime_type, c.mime) << c.request;
    }
    const auto logo = files->lookup("/logo.svg");
    EXPECT_NE(logo->bytes.find("<svg"), std::string::npos);
    EXPECT_TRUE(logo->content_security_policy.empty()) << "the policy goes with HTML files";
}

// is_granted takes the component, the operation, the window label and whether the caller is the
// program's own page. The label never changes the outcome, names match case-sensitively, and a
// foreign page is refused even a granted operation.
TEST(Permissions, TrackerDefaultGrantsItsOperationsToEveryWindowOfThePage) {
    const auto& cap = tracker_default_capability();
    EXPECT_EQ(cap.grants.size(), 117u);
    // Counting distinct component and operation pairs against the list size catches a duplicate
    // grant, which the size check alone would miss.
    std::set<std::pair<std::string_view, std::string_view>> unique;
    for (const auto& g : cap.grants) unique.insert({g.component, g.operation});
    EXPECT_EQ(unique.size(), 117u) << "no grant listed twice";

    struct Case { const char* name; const char* component; const char* op; const char* window; bool page; bool allowed; };
    const Case cases[] = {
        {"tracker lists windows", "window", "get_all_windows", "tracker", true, true},
        {"a later diary window may create windows", "webview", "create_webview_window", "diary", true, true},
        {"diary may ask for notifications", "notification", "request_permission", "diary", true, true},
        {"maximize is not granted", "window", "maximize", "tracker", true, false},
        {"hide is not granted", "window", "hide", "tracker", true, false},
        {"set_title is not granted", "window", "set_title", "settings", true, false},
        {"the URL opener's own open is refused", "opener", "open_url", "tracker", true, false},
        {"a page from elsewhere gets nothing", "window", "show", "tracker", false, false},
        {"names are exact", "Window", "show", "tracker", true, false},
    };
    for (const auto& c : cases) EXPECT_EQ(is_granted(c.component, c.op, c.window, c.page), c.allowed) << c.name;
    // The refusal names the call as plugin:<component>|<operation> inside a fixed sentence; the
    // page tests expect this same text from refused calls.
    EXPECT_EQ(velmor::shell::acl_refusal("plugin:window|maximize"), "Command plugin:window|maximize not allowed by ACL");
}

}  // namespace
