// The shell on a real window and web view in the virtual desktop: the command channel,
// the page scheme, the shell's window operations, and what pages may not do.
#include <chrono>
#include <set>

#include "harness.hpp"

namespace velmor::shell::testing {
namespace {

using json = nlohmann::json;

bool echo_and_fail(CommandCall& call) {
    if (call.name == "echo") {
        if (call.args) {
            call.reply.success(*call.args);
        } else {
            call.reply.success(json{{"bytes", call.bytes}});
        }
        return true;
    }
    if (call.name == "fail") {
        call.reply.failure("db error: disk I/O error");
        return true;
    }
    if (call.name == "fail_object") {
        call.reply.failure(json{{"code", 7}});
        return true;
    }
    return false;
}

TEST(ShellCommands, PageCallsReachTheHandlerAndGetTheirAnswers) {
    struct Asked {
        std::string component, operation, label;
        bool from_page_files;
    };
    std::vector<Asked> asked;
    TestApp t("main", "index.html#/basics", echo_and_fail, {},
              [&](std::string_view component, std::string_view operation, const std::string& label, bool own) {
                  asked.push_back({std::string(component), std::string(operation), label, own});
                  return operation != "maximize";
              });
    ASSERT_EQ(t.run_until([&] { return !t.reports.empty(); }), 0);
    ASSERT_EQ(t.reports.size(), 1u);
    const Report& r = t.reports[0];
    EXPECT_EQ(r.label, "main");
    EXPECT_EQ(r.caller, "main");
    const json& v = r.result;

    EXPECT_EQ(v["echo"], (json{{"ok", true}, {"value", {{"text", "فتح التطبيق"}, {"n", 7}, {"nested", {1, {{"a", nullptr}}}}}}}));
    EXPECT_EQ(v["noArgs"], (json{{"ok", true}, {"value", json::object()}}));
    // Failures reach the page as the value itself, never wrapped in an Error.
    EXPECT_EQ(v["missing"], (json{{"ok", false}, {"type", "string"}, {"isError", false},
                                  {"value", "Command no_such_command not found"}}));
    EXPECT_EQ(v["failing"], (json{{"ok", false}, {"type", "string"}, {"isError", false},
                                  {"value", "db error: disk I/O error"}}));
    EXPECT_EQ(v["failingObject"]["value"], (json{{"code", 7}}));
    EXPECT_EQ(v["bytes"], (json{{"ok", true}, {"value", {{"bytes", {0, 7, 255}}}}}));
    EXPECT_EQ(v["windows"], (json{{"ok", true}, {"value", {"main"}}}));
    EXPECT_EQ(v["refusedPlugin"]["value"], "Command plugin:window|maximize not allowed by ACL");
    EXPECT_EQ(v["unknownPlugin"]["value"], "Command plugin:window|unknown_operation not found");

    // The check sees each shell operation, and none of the program's commands.
    std::set<std::string> seen;
    for (const Asked& a : asked) {
        seen.insert(a.component + "|" + a.operation);
        EXPECT_EQ(a.label, "main");
        EXPECT_TRUE(a.from_page_files);
    }
    EXPECT_EQ(seen, (std::set<std::string>{"window|get_all_windows", "window|maximize", "window|unknown_operation"}));
}

TEST(ShellPageScheme, ServesFilesByTheLookupRulesWithThePolicy) {
    TestApp t("main", "index.html#/scheme");
    ASSERT_EQ(t.run_until([&] { return !t.reports.empty(); }), 0);
    const json& v = t.reports.at(0).result;
    EXPECT_EQ(v["logo"]["type"], "image/svg+xml");
    EXPECT_EQ(v["logo"]["csp"], nullptr);
    EXPECT_NE(v["logo"]["text"].get<std::string>().find("<svg"), std::string::npos);
    // A path that is no file gets the document, with its policy.
    EXPECT_EQ(v["settings"]["type"], "text/html");
    EXPECT_EQ(v["settings"]["csp"], kTestPolicy);
    EXPECT_NE(v["settings"]["text"].get<std::string>().find("index-document"), std::string::npos);
    EXPECT_NE(v["page"]["text"].get<std::string>().find("page-document"), std::string::npos);
    EXPECT_NE(v["dir"]["text"].get<std::string>().find("dir-document"), std::string::npos);
    // The policy holds in the page: its inline script did not run, the bridge did.
    EXPECT_EQ(v["inlineRan"], false);
}

TEST(ShellCommands, TwoWindowsGetTheirOwnAnswersInOrder) {
    Worker commands;
    std::vector<std::pair<std::string, int>> arrived;
    TestApp* self = nullptr;
    TestApp t(
        "first", "index.html#/burst",
        [&](CommandCall& call) {
            if (call.name != "work") return false;
            arrived.emplace_back(call.window_label, (*call.args)["seq"].get<int>());
            commands.post([reply = call.reply, label = call.window_label, seq = (*call.args)["seq"]] {
                reply.success(json{{"label", label}, {"seq", seq}});
            });
            return true;
        },
        [&](ShellHandle& app) -> Status<std::string> {
            WindowOptions second{"second", "Velmor Test second", "index.html#/burst", 400, 300};
            return app.windows()->create_window(second);
        });
    self = &t;
    ASSERT_EQ(t.run_until([&] { return self->reports.size() == 2; }), 0);
    for (const std::string label : {"first", "second"}) {
        SCOPED_TRACE(label);
        const Report* r = t.report_from(label);
        ASSERT_NE(r, nullptr);
        EXPECT_EQ(r->label, label);
        const json& values = r->result["values"];
        ASSERT_EQ(values.size(), 200u);
        for (int i = 0; i < 200; ++i) {
            EXPECT_EQ(values[i], (json{{"label", label}, {"seq", i}}));
            EXPECT_EQ(r->result["order"][i], i);
        }
    }
    // Both pages were calling at the same time.
    size_t switches = 0;
    for (size_t i = 1; i < arrived.size(); ++i) switches += arrived[i].first != arrived[i - 1].first;
    EXPECT_EQ(arrived.size(), 400u);
    EXPECT_GT(switches, 0u);
}

// Runs `fn` on the UI thread once `ready` holds, checking every 10 ms.
void when(std::function<bool()> ready, std::function<void()> fn) {
    auto* job = new std::pair<std::function<bool()>, std::function<void()>>(std::move(ready), std::move(fn));
    g_timeout_add(10, [](gpointer p) -> gboolean {
        auto* j = static_cast<std::pair<std::function<bool()>, std::function<void()>>*>(p);
        if (!j->first()) return G_SOURCE_CONTINUE;
        j->second();
        delete j;
        return G_SOURCE_REMOVE;
    }, job);
}

TEST(ShellCommands, AnswerForAClosedWindowIsDropped) {
    std::optional<CommandReply> held;
    std::thread answerer;
    TestApp* self = nullptr;
    TestApp t(
        "keeper", "index.html#/idle",
        [&](CommandCall& call) {
            if (call.name != "slow") return false;
            held = call.reply;
            return true;
        },
        [&](ShellHandle& app) -> Status<std::string> {
            return app.windows()->create_window({"doomed", "doomed", "index.html#/slow", 300, 300});
        });
    self = &t;
    bool closing = false;
    // Once the doomed page's call waits, close its window; when it is gone, answer the
    // call from another thread, then check that the shell still serves a new window.
    ASSERT_EQ(t.run_until([&] {
                  if (self->reports.size() == 2 && held && !closing) {
                      closing = true;
                      EXPECT_TRUE(self->app->close_window("doomed").ok());
                      when([&] { return !self->app->handle().windows()->has_window("doomed"); },
                           [&] {
                               answerer = std::thread([&] {
                                   held->success("too late");
                                   held.reset();  // the last copy goes on this thread too
                                   later([&] {
                                       EXPECT_TRUE(self->app->handle().windows()->create_window(
                                           {"after", "after", "index.html#/idle", 300, 300}).ok());
                                   });
                               });
                           });
                  }
                  return self->report_from("after") != nullptr;
              }),
              0);
    answerer.join();
    EXPECT_FALSE(held.has_value());
}

}  // namespace
}  // namespace velmor::shell::testing
