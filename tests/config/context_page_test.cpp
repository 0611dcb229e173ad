// The compiled-in context in real web views: the embedded page served under the
// program's scheme, its content security policy enforced, and the grants of
// `tracker-default` deciding what pages of two windows may call.
#include <gtk/gtk.h>

#include <chrono>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "../shell/extensions/route_server.hpp"
#include "config/app_context.hpp"
#include "config/page_files.hpp"
#include "config/permissions.hpp"
#include "main/dispatch.hpp"
#include "main/extensions.hpp"
#include "probe_page.hpp"
#include "shell/app.hpp"

namespace velmor::config::testing {
namespace {

using nlohmann::json;
using shell::CommandCall;
using shell::testing::RouteServer;

// One probe result: the scenario and label the page sent, the label of the window the call really
// came from, and whatever the scenario returned.
struct Report {
    std::string scenario, label, caller;
    json result;
};

// Built once and shared by every test in this program.
const AppContext& context() {
    static const AppContext c = build_app_context();
    return c;
}

// The program's shell as main assembles it (grants, extensions, policy, page files),
// with the probe beside the page and a test's command handler.
class ContextApp {
public:
    using Handler = std::function<bool(CommandCall&)>;

    // Wires the shell as the program does, except that the pages include the probe files and the
    // window loads `url`. A build error becomes an exception, so the test fails before any loop
    // runs.
    ContextApp(const std::string& url, Handler handler = {}, shell::SetupHook setup = {}) {
        shell::AppConfig cfg;
        cfg.identifier = context().identifier;
        cfg.title = context().product_title;
        cfg.window = context().window.options;
        cfg.window.url = url;
        // ProbePages serves probe.html under the context's own policy, so the probe runs under the
        // same restrictions as the real document.
        cfg.pages = std::make_shared<ProbePages>(context().content_security_policy);
        cfg.setup = std::move(setup);
        // Grants go through the real is_granted, so the ACL scenario exercises the shipped
        // capability.
        cfg.permission_check = [](std::string_view component, std::string_view operation, const std::string& label,
                                  bool own) { return is_granted(component, operation, label, own); };
        cfg.operations = app::extension_operations(app::build_extensions(), context());
        // Every command is logged with its window first. Report calls are answered and kept, and
        // all others go to the test's handler. check runs after each call, so the loop can end as
        // soon as the wanted state appears.
        cfg.commands = [this, handler = std::move(handler)](CommandCall call) {
            calls.emplace_back(call.name, call.window_label);
            if (call.name == "report") {
                const auto& a = *call.args;
                reports.push_back({a.value("scenario", ""), a.value("label", ""), call.window_label,
                                   a.value("result", json())});
                call.reply.success(nullptr);
                check();
                return true;
            }
            const bool claimed = handler && handler(call);
            check();
            return claimed;
        };
        auto built = shell::App::build(std::move(cfg));
        if (!built) throw std::runtime_error(built.error());
        app = std::move(*built);
    }

    // Runs the shell's loop until `done` holds after some command, and then exits with 0. If the
    // timeout fires first, the loop exits with 99, so callers assert a 0 status.
    int run_until(std::function<bool()> done, unsigned timeout_s = 120) {
        until_ = std::move(done);
        guint timer = g_timeout_add_seconds(timeout_s, [](gpointer self) -> gboolean {
            auto* me = static_cast<ContextApp*>(self);
            me->timed_out_ = true;
            me->app->handle().windows()->request_exit(99);
            return G_SOURCE_REMOVE;
        }, this);
        const int status = app->run();
        // The timer removes itself by returning G_SOURCE_REMOVE when it fires, so it is removed
        // here only if it never fired.
        if (!timed_out_) g_source_remove(timer);
        return status;
    }

    // Returns the first report whose calling window has `label`, or null. The pointer points into
    // reports and stays valid only while no report is added.
    const Report* report_from(const std::string& label) const {
        for (const auto& r : reports)
            if (r.caller == label) return &r;
        return nullptr;
    }
    // True once the window with `label` has sent any command other than report.
    bool called_from(const std::string& label) const {
        for (const auto& [name, from] : calls)
            if (from == label && name != "report") return true;
        return false;
    }

    std::unique_ptr<shell::App> app;
    std::vector<Report> reports;
    std::vector<std::pair<std::string, std::string>> calls;  // name, window

private:
    // ended_ keeps the exit request to one, even if more calls arrive while the loop winds down.
    void check() {
        if (until_ && !ended_ && until_()) {
            ended_ = true;
            app->handle().windows()->request_exit(0);
        }
    }
    std::function<bool()> until_;
    bool timed_out_ = false;
    bool ended_ = false;
};

std::string embedded(const std::string& path) {
    auto file = embedded_page_files(context().content_security_policy)->lookup(path);
    return file ? file->bytes : "";
}

TEST(ContextPage, SchemeServesTheIconAndTheDocumentForEveryOtherPath) {
    ContextApp t("probe.html#/scheme");
    ASSERT_EQ(t.run_until([&] { return !t.reports.empty(); }), 0);
    const json& v = t.reports.at(0).result;
    EXPECT_EQ(v["logo"]["status"], 200);
    EXPECT_EQ(v["logo"]["type"], "image/svg+xml");
    // The policy header goes with HTML files only, so the probe reads null for the icon.
    EXPECT_EQ(v["logo"]["csp"], nullptr);
    EXPECT_EQ(v["logo"]["text"], embedded("/logo.svg"));
    EXPECT_NE(v["logo"]["text"].get<std::string>().find("<svg"), std::string::npos);

    // /settings has no file of its own, so it gets the document, which then carries the policy
    // header.
    EXPECT_EQ(v["settings"]["status"], 200);
    EXPECT_EQ(v["settings"]["type"], "text/html");
    EXPECT_EQ(v["settings"]["text"], embedded("/index.html"));
    EXPECT_EQ(v["settings"]["csp"], context().content_security_policy);
    EXPECT_EQ(v["index"]["text"], embedded("/index.html"));
}

TEST(ContextPage, PolicyKeepsForeignScriptsAndFontsOutAndRunsThePagesOwnScript) {
    RouteServer server;
    server.route("/foreign.js", {200, "window.__foreignRan = true;", "text/javascript"});
    server.route("/foreign-face.woff2", {200, "wOF2", "font/woff2"});
    server.route("/foreign-css.woff2", {200, "wOF2", "font/woff2"});
    server.route("/allowed", {200, "ok", "text/plain"});
    bool has_script = false;
    // Whether the built page has a script at all; without one, the test cannot expect the page
    // window to call the program.
    for (const auto& f : embedded_files()) has_script = has_script || f.mime_type == "text/javascript";

    ContextApp t(
        "probe.html#/csp",
        [&](CommandCall& call) {
            if (call.name == "server_url") {
                call.reply.success(server.url());
                return true;
            }
            // The real document also calls the program while it starts; those calls are answered
            // with a failure here.
            call.reply.failure("not part of this test");  // the real page's start-up calls
            return true;
        },
        [&](shell::ShellHandle& app) -> Status<std::string> {
            // The program's real document, with its one script.
            shell::WindowOptions page{"page", "page", "index.html", 400, 720};
            // A second window loads the program's own index.html under the real policy, while the
            // probe runs in the tracker window.
            return app.windows()->create_window(page);
        });
    // Only the tracker window runs the probe, so one report is enough. With a page script, the
    // test also waits for the document window's first call.
    ASSERT_EQ(t.run_until([&] { return !t.reports.empty() && (!has_script || t.called_from("page")); }), 0);
    const json& v = t.report_from("tracker")->result;
    EXPECT_EQ(v["probeRan"], true);  // the page's own script file
    EXPECT_EQ(v["script"], "not loaded");
    EXPECT_EQ(v["foreignRan"], false);
    EXPECT_EQ(v["font"], "not loaded");
    // A blocked CSS font either rejects the load or resolves with no faces, depending on the web
    // engine.
    EXPECT_TRUE(v["cssFont"] == "failed" || v["cssFont"] == 0) << v["cssFont"];  // no face loaded
    // The loopback server was there to be reached: the policy lets the page connect to it.
    EXPECT_EQ(v["allowed"], 200);
    // The server's request counts show the policy stopped each foreign load before any request
    // went out.
    EXPECT_EQ(server.count("/allowed"), 1u);
    EXPECT_EQ(server.count("/foreign.js"), 0u);
    EXPECT_EQ(server.count("/foreign-face.woff2"), 0u);
    EXPECT_EQ(server.count("/foreign-css.woff2"), 0u);
    std::set<std::string> directives;
    for (const auto& violation : v["violations"]) directives.insert(violation["directive"].get<std::string>());
    // Engines name the directive for a blocked script element differently, so either name counts.
    EXPECT_TRUE(directives.count("script-src-elem") || directives.count("script-src")) << v["violations"];
    EXPECT_TRUE(directives.count("font-src")) << v["violations"];
    // The program's own document ran its script (built with the page) and called the program.
    if (has_script) {
        EXPECT_TRUE(t.called_from("page"));
    }
}

// Each line of the file named by VELMOR_URL_LOG is one opened URL; without that variable the list
// is empty.
std::vector<std::string> opened_urls() {
    const char* log = std::getenv("VELMOR_URL_LOG");
    std::vector<std::string> out;
    if (!log) return out;
    std::ifstream in(log);
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

TEST(ContextPage, GrantsDecideForEveryWindowAlike) {
    ContextApp t(
        "probe.html#/acl",
        [](CommandCall& call) { return call.name == "open_external_url" && app::dispatch_command(call); },
        [](shell::ShellHandle& app) -> Status<std::string> {
            // A second probe window with a non-ASCII title, which the grants must treat exactly
            // like the first.
            shell::WindowOptions diary{"diary", "سجل الساعات", "probe.html#/acl", 400, 720};
            return app.windows()->create_window(diary);
        });
    // Each probe creates a child window running the idle scenario, and that window reports too.
    // Four reports therefore mean every create succeeded and every window loaded.
    ASSERT_EQ(t.run_until([&] {
                  return t.report_from("tracker") && t.report_from("diary") && t.report_from("tracker-child") &&
                         t.report_from("diary-child");
              }),
              0);
    for (const std::string label : {"tracker", "diary"}) {
        SCOPED_TRACE(label);
        const json& v = t.report_from(label)->result;
        EXPECT_EQ(v["list"]["ok"], true);
        for (const char* allowed : {"show", "focus", "create"}) {
            // A granted call that returns nothing comes back as ok with a null value.
            EXPECT_EQ(v[allowed], (json{{"ok", true}, {"value", nullptr}})) << allowed;
        }
        EXPECT_EQ(v["maximize"], (json{{"ok", false}, {"value", "Command plugin:window|maximize not allowed by ACL"}}));
        EXPECT_EQ(v["hide"], (json{{"ok", false}, {"value", "Command plugin:window|hide not allowed by ACL"}}));
        EXPECT_EQ(v["setTitle"], (json{{"ok", false}, {"value", "Command plugin:window|set_title not allowed by ACL"}}));
        EXPECT_EQ(v["openUrl"], (json{{"ok", false}, {"value", "Command plugin:opener|open_url not allowed by ACL"}}));
        EXPECT_EQ(v["notificationGranted"]["ok"], true);
        EXPECT_TRUE(v["notificationGranted"]["value"].is_boolean());
        EXPECT_EQ(v["notificationPermission"]["ok"], true);
        EXPECT_EQ(v["openExternal"], (json{{"ok", true}, {"value", nullptr}}));
    }
    // Each page saw every window open by then, its own among them.
    for (const std::string label : {"tracker", "diary"}) {
        const json& list = t.report_from(label)->result["list"]["value"];
        // Each list was taken while its page ran, so only the page's own label is required; other
        // windows may not have existed yet.
        EXPECT_NE(std::find(list.begin(), list.end(), label), list.end()) << list;
    }
    // The program's own command opened the URLs; the opener's own operation opened none.
    std::vector<std::string> urls;
    // Polls the log every 100 ms for up to ten seconds, because the opened URLs may be written
    // after the commands have answered.
    for (int i = 0; i < 100; ++i) {
        urls = opened_urls();
        if (urls.size() >= 2) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    // The two windows call in no fixed order, so the list is sorted first. The opener= URL from
    // the refused call must not appear.
    std::sort(urls.begin(), urls.end());
    EXPECT_EQ(urls, (std::vector<std::string>{"https://velmor.example/help?from=diary",
                                              "https://velmor.example/help?from=tracker"}));
}

}  // namespace
}  // namespace velmor::config::testing
