// The shell on a real window and web view in the virtual desktop: the command channel,
// the page scheme, the shell's window operations, and what pages may not do.
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <set>

#include <gtest/gtest.h>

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
    if (call.name == "bytes" && call.bytes_answer) {
        call.reply.success_bytes(wiped_on_release({137, 80, 78, 71, 0, 255}));
        return true;
    }
    if (call.name == "drop") return true;  // released unanswered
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
    // A byte answer arrives as bytes; a failure, and a command without a byte form, as ever.
    EXPECT_EQ(v["bytesAnswer"], (json{{"ok", true}, {"value", {{"type", "[object Uint8Array]"}, {"values", {137, 80, 78, 71, 0, 255}}}}}));
    EXPECT_EQ(v["bytesAnswerRefused"], (json{{"ok", false}, {"type", "string"}, {"isError", false},
                                             {"value", "db error: disk I/O error"}}));
    EXPECT_EQ(v["bytesAskedOfJson"], (json{{"ok", true}, {"value", {{"n", 1}}}}));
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

// A message nested far deeper than any call needs is refused where it enters, before
// anything walks it (the echo answer would be written recursively); the page's next call is
// answered as usual.
// A byte answer to a call through the shell's module in the web process comes back as a
// memory file beside the reply, which the module hands the page as an ArrayBuffer. A script
// message (no module) still gets its bytes, spelled as text.
TEST(ShellCommands, ByteAnswersGoThroughTheWebProcessModuleOrWithoutIt) {
    const json bytes = {137, 80, 78, 71, 0, 255};
    struct Case {
        const char* name;
        bool module;
        json expected;
    };
    const Case cases[] = {
        {"with the module", true,
         {{"module", {{"buffer", bytes}}}, {"handler", "2"}, {"bridge", {{"ok", true}, {"value", bytes}}}}},
        {"without the module", false,
         {{"module", nullptr}, {"handler", "2"}, {"bridge", {{"ok", true}, {"value", bytes}}}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TestApp t("main", "index.html#/byteChannel", echo_and_fail, {}, {}, c.module);
        ASSERT_EQ(t.run_until([&] { return !t.reports.empty(); }), 0);
        EXPECT_EQ(t.reports[0].result, c.expected);
    }
}

// A command may answer with the answer of the page's next call read ahead: the module answers
// exactly that call, once, from those bytes, and only when nothing came between (another call
// of the page, on its way or sent, or a call the module did not carry). Every other call
// makes its trip, and no answer's bytes turn up in another's. Without the module every call
// makes its trip.
TEST(ShellCommands, AnAnswerReadAheadAnswersThePagesNextCallAlone) {
    struct Seen {
        std::string name;
        json args;
        bool read_ahead, bytes_answer;
    };
    const json three_ones = {1, 1, 1};
    struct Case {
        const char* name;
        bool module;
        json first, trips;
    };
    const Case cases[] = {
        {"with the module", true, three_ones, {1, 2, 4, 3, 5, 6, 7}},
        {"without the module", false, {201}, {1, 1, 2, 4, 3, 5, 6, 7, 8}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<Seen> seen;
        TestApp t("main", "index.html#/ahead", [&](CommandCall& call) {
            if (call.name == "ahead") {
                const int k = call.args->value("k", 0);
                seen.push_back({call.name, *call.args, call.read_ahead, call.bytes_answer});
                const auto b = static_cast<std::uint8_t>(k);
                call.reply.success_json_text(json{{"k", k}}.dump(),
                                             AheadAnswer{"bytes_of", json{{"k", k}}, wiped_on_release({b, b, b})});
                return true;
            }
            if (call.name == "bytes_of") {
                seen.push_back({call.name, *call.args, call.read_ahead, call.bytes_answer});
                const int k = call.args->value("k", 0);
                if (call.bytes_answer)
                    call.reply.success_bytes(wiped_on_release({static_cast<std::uint8_t>(200 + k)}));
                else
                    call.reply.success(json{{"json", k}});
                return true;
            }
            return echo_and_fail(call);
        }, {}, {}, c.module);
        ASSERT_EQ(t.run_until([&] { return !t.reports.empty(); }), 0);
        const json& v = t.reports[0].result;
        EXPECT_EQ(v["answer"], (json{{"k", 1}}));
        EXPECT_EQ(v["first"], c.first);
        EXPECT_EQ(v["again"], (json{201}));
        EXPECT_EQ(v["firstKept"], c.first);
        EXPECT_EQ(v["distinctBuffers"], true);
        for (const char* trip : {"afterAnotherCall", "otherArguments", "namedAfterThat", "afterACallBesideTheModule",
                                 "anotherCallOnItsWay", "namedAfterJson"})
            EXPECT_EQ(v[trip].size(), 1u) << trip << " was answered without its trip: " << v[trip];
        EXPECT_EQ(v["otherArguments"], (json{204}));
        EXPECT_EQ(v["asJson"], (json{{"ok", true}, {"value", {{"json", 7}}}}));
        EXPECT_EQ(v["earlierKept"], (json{c.first, {201}}));
        if (c.module) {
            EXPECT_EQ(v["inItsRoom"], (json{8, 8, 8}));
            EXPECT_EQ(v["roomLarger"], true) << "answered in a buffer made ahead";
        } else {
            EXPECT_EQ(v["inItsRoom"], (json{208}));
        }
        json trips = json::array();
        for (const Seen& s : seen) {
            if (s.name == "ahead") {
                EXPECT_EQ(s.read_ahead, c.module) << "only a call through the module asks";
            }
            if (s.name == "bytes_of" && s.bytes_answer) trips.push_back(s.args["k"]);
        }
        EXPECT_EQ(trips, c.trips);
    }
}

// With the module the bridge sends its calls through the module's function, not the script
// message handler: the same text gets the same reply either way, refusals and a call let go
// unanswered included, and the page cannot list or replace the function.
TEST(ShellCommands, CallsThroughTheModuleAreAnsweredAsScriptMessagesAre) {
    struct Case {
        const char* name;
        bool module;
        json function, replaced;
    };
    const Case cases[] = {
        {"with the module", true, "function", "kept"},
        {"without the module", false, "undefined", "replaced"},
    };
    json dropped;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TestApp t("main", "index.html#/twoPaths", echo_and_fail, {}, {}, c.module);
        ASSERT_EQ(t.run_until([&] { return !t.reports.empty(); }), 0);
        const json& v = t.reports[0].result;
        EXPECT_EQ(v["function"], c.function);
        EXPECT_EQ(v["listed"], false);
        EXPECT_EQ(v["replaced"], c.replaced);
        ASSERT_EQ(v["rows"].size(), 7u);
        EXPECT_EQ(v["rows"][0]["handler"]["value"], "1{\"text\":\"فتح التطبيق\"}");
        EXPECT_EQ(v["rows"][4]["handler"]["value"], "0\"invalid command message\"");
        for (const json& row : v["rows"]) {
            SCOPED_TRACE(row.dump());
            if (c.module)
                EXPECT_EQ(row["module"], row["handler"]);
            else
                EXPECT_EQ(row["module"], nullptr);
        }
        // The bridge's own failure for a call without an answer, whichever way it went.
        EXPECT_EQ(v["dropped"]["ok"], false);
        if (dropped.is_null()) dropped = v["dropped"];
        EXPECT_EQ(v["dropped"], dropped);
    }
}

TEST(ShellCommands, DeeplyNestedMessageIsRefusedAndTheShellGoesOn) {
    TestApp t("main", "index.html#/deep", echo_and_fail);
    ASSERT_EQ(t.run_until([&] { return !t.reports.empty(); }), 0);
    const json& v = t.reports[0].result;
    EXPECT_EQ(v["deep"], "0\"invalid command message: nested too deeply\"");
    EXPECT_EQ(v["atLimit"], "1" + std::string(255, '[') + std::string(255, ']'));
    EXPECT_EQ(v["bracketsInText"]["ok"], true) << "brackets inside a text do not count";
    EXPECT_EQ(v["after"], (json{{"ok", true}, {"value", {{"n", 1}}}}));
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

// The page's origin is a secure one of its own, from which it reaches loopback ports
// (and the service) over fetch, with CORS.
TEST(ShellPageScheme, PageReachesLoopbackOverFetch) {
    LoopbackServer server("pong");
    TestApp t("main", "index.html#/fetch", [&](CommandCall& call) {
        if (call.name != "server_url") return false;
        call.reply.success(server.url());
        return true;
    });
    ASSERT_EQ(t.run_until([&] { return !t.reports.empty(); }), 0);
    EXPECT_EQ(t.reports.at(0).result, (json{{"status", 200}, {"text", "pong"}}));
    bool posted = false;
    for (const auto& e : server.exchanges()) {
        if (e.method == "POST" && e.target == "/api/ping") {
            posted = true;
            EXPECT_EQ(e.header("origin"), "velmor://localhost");
        }
    }
    EXPECT_TRUE(posted);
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

// The window stays but its page is replaced while a call waits: the late answer goes
// nowhere, and the new page is served as usual.
TEST(ShellCommands, AnswerForAReplacedPageIsDropped) {
    std::optional<CommandReply> held;
    std::thread answerer;
    TestApp* self = nullptr;
    TestApp t("main", "index.html#/slow", [&](CommandCall& call) {
        if (call.name == "slow") {
            held = call.reply;
            return true;
        }
        return echo_and_fail(call);
    });
    self = &t;
    bool replaced = false;
    ASSERT_EQ(t.run_until([&] {
                  if (self->reports.size() == 1 && held && !replaced) {
                      replaced = true;
                      EXPECT_TRUE(self->app->load_foreign_page_for_test("main", "velmor://localhost/index.html?again#/idle").ok());
                  } else if (self->reports.size() == 2 && !answerer.joinable()) {
                      answerer = std::thread([&] {
                          held->failure("too late");
                          held.reset();
                          later([&] {
                              EXPECT_TRUE(self->app->load_foreign_page_for_test("main", "velmor://localhost/#/basics").ok());
                          });
                      });
                  }
                  return self->reports.size() == 3;
              }),
              0);
    answerer.join();
    EXPECT_EQ(t.reports.back().result["echo"]["ok"], true);
}

TEST(ShellWindows, PageCreatesShowsAndFocusesWindows) {
    TestApp t("main", "index.html#/spawn");
    ASSERT_EQ(t.run_until([&] { return t.reports.size() == 2; }), 0);
    const Report* main = t.report_from("main");
    const Report* child = t.report_from("child");
    ASSERT_NE(main, nullptr);
    ASSERT_NE(child, nullptr);
    const json& v = main->result;
    EXPECT_EQ(v["create"], (json{{"ok", true}, {"value", nullptr}}));
    EXPECT_EQ(v["again"]["value"], "a window with the label `child` already exists");
    EXPECT_EQ(v["outside"]["ok"], false);
    EXPECT_EQ(v["show"], (json{{"ok", true}, {"value", nullptr}}));
    EXPECT_EQ(v["focus"], (json{{"ok", true}, {"value", nullptr}}));
    EXPECT_EQ(v["showMissing"]["ok"], false);
    EXPECT_EQ(v["windows"]["value"], (json{"main", "child"}));
    // The new window shows the route it was given, at the size it was given.
    EXPECT_EQ(child->label, "child");
    EXPECT_EQ(child->result["href"], "velmor://localhost/index.html#/size");
    EXPECT_EQ(child->result["width"], 500);
    EXPECT_EQ(child->result["height"], 400);
}

TEST(ShellWindows, NativeCreationUsesTheGivenSizeAndRoute) {
    TestApp t("main", "index.html#/idle", {}, [](ShellHandle& app) -> Status<std::string> {
        WindowOptions o{"sized", "sized", "index.html#/size", 640, 520, 560, 480};
        o.maximizable = false;
        return app.windows()->create_window(o);
    });
    ASSERT_EQ(t.run_until([&] { return t.reports.size() == 2; }), 0);
    const Report* r = t.report_from("sized");
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->result["width"], 640);
    EXPECT_EQ(r->result["height"], 520);
    EXPECT_EQ(r->result["href"], "velmor://localhost/index.html#/size");
}

// A window the user closes is gone (its label opens a new window) as soon as the close is
// handled, while its page is let go through its pagehide, whose write the next page reads.
TEST(ShellWindows, ClosedWindowIsGoneAndItsPageGoesThroughItsPagehide) {
    TestApp* self = nullptr;
    TestApp t("main", "index.html#/idle", {}, [](ShellHandle& app) -> Status<std::string> {
        return app.windows()->create_window({"child", "child", "index.html#/storage", 300, 300});
    });
    self = &t;
    std::vector<json> child;
    ASSERT_EQ(t.run_until([&] {
                  const Report& r = self->reports.back();
                  if (r.caller != "child") return false;
                  child.push_back(r.result);
                  if (child.size() == 1) {
                      EXPECT_TRUE(self->app->close_window("child").ok());
                      WindowHost* windows = self->app->handle().windows();
                      when([=] { return !windows->has_window("child"); }, [=] {
                          EXPECT_TRUE(windows->create_window({"child", "child", "index.html#/storage", 300, 300}).ok());
                      });
                  }
                  return child.size() == 2;
              }),
              0);
    ASSERT_EQ(child.size(), 2u);
    EXPECT_EQ(child[1]["seen"]["hidden"], child[0]["wrote"]);
}

std::string data_url(const std::string& html) {
    gchar* b64 = g_base64_encode(reinterpret_cast<const guchar*>(html.data()), html.size());
    std::string url = std::string("data:text/html;charset=utf-8;base64,") + b64;
    g_free(b64);
    return url;
}

// A page of another origin in a window of the program: it gets no bridge, and what it
// posts to the message handler never reaches the program's handler.
TEST(ShellOrigin, ForeignPagesCannotReachTheHandler) {
    LoopbackServer server;
    const std::string probe = R"(<!doctype html><script>
const post = (n, more) => window.webkit.messageHandlers.velmor.postMessage(JSON.stringify({ n, a: {}, ...more }))
  .then((v) => "answered:" + v, (e) => "rejected:" + e);
(async () => {
  const bridge = typeof window.__VELMOR__;
  const command = await post("echo");
  const shellOp = await post("plugin:window|get_all_windows");
  const read = { a: { path: "/tmp/capture-" + "0".repeat(64) + "-0.bin" } };
  const readJson = await post("read_capture_file", read);
  const readBytes = await post("read_capture_file", { ...read, r: "bytes" });
  const call = typeof window.__VELMOR_CALL__;
  fetch(")" + server.url() + R"(/result?" + new URLSearchParams({ bridge, call, command, shellOp, readJson, readBytes }),
        { mode: "no-cors" });
})();
</script>)";
    server.set_page(probe);
    std::vector<std::string> handled;
    const std::vector<std::string> foreign = {server.url() + "/foreign",
                                              data_url(probe)};
    size_t loaded = 0;
    TestApp* self = nullptr;
    TestApp t(
        "main", "index.html#/idle",
        [&](CommandCall& call) {
            handled.push_back(call.name + "@" + call.window_label);
            return echo_and_fail(call);
        },
        [&](ShellHandle& app) -> Status<std::string> {
            return app.windows()->create_window({"probe", "probe", "index.html#/idle", 300, 300});
        });
    self = &t;
    auto results = [&] {
        size_t n = 0;
        for (const auto& line : server.requests()) n += line.find("/result?") != std::string::npos;
        return n;
    };
    // Both own pages report, then the probe window is taken to each foreign page in turn.
    ASSERT_EQ(t.run_until([&] {
                  if (self->reports.size() == 2 && loaded == 0) {
                      ++loaded;
                      EXPECT_TRUE(self->app->load_foreign_page_for_test("probe", foreign[0]).ok());
                      when([&] { return results() == 1; }, [&] {
                          EXPECT_TRUE(self->app->load_foreign_page_for_test("probe", foreign[1]).ok());
                          when([&] { return results() == 2; }, [&] {
                              // The own page in the other window still works.
                              EXPECT_TRUE(self->app->load_foreign_page_for_test("main", "velmor://localhost/#/basics").ok());
                          });
                      });
                  }
                  return self->reports.size() == 3;
              }),
              0);
    std::vector<std::string> lines;
    for (const auto& line : server.requests()) {
        if (line.find("/result?") != std::string::npos) lines.push_back(line);
    }
    ASSERT_EQ(lines.size(), 2u);
    for (const auto& line : lines) {
        SCOPED_TRACE(line);
        EXPECT_NE(line.find("bridge=undefined"), std::string::npos);
        EXPECT_NE(line.find("call=undefined"), std::string::npos) << "the module's call function is the own page's only";
        // The refusal in the channel's own form: "0" and the failure text.
        EXPECT_NE(line.find("command=answered%3A0%22Command+echo+not+allowed+by+ACL%22"), std::string::npos);
        EXPECT_NE(line.find("shellOp=answered%3A0%22Command+plugin%3Awindow%7Cget_all_windows+not+allowed+by+ACL%22"),
                  std::string::npos);
        // The capture file, asked for in either form: the same refusal.
        for (const char* form : {"readJson=", "readBytes="})
            EXPECT_NE(line.find(std::string(form) + "answered%3A0%22Command+read_capture_file+not+allowed+by+ACL%22"),
                      std::string::npos) << form;
    }
    for (const auto& h : handled) EXPECT_EQ(h.find("@probe"), std::string::npos) << h;
    EXPECT_EQ(t.reports.back().result["echo"]["ok"], true);
}

// SIGKILLs this process's web processes, as a crash or the kernel's memory killer ends them;
// answers how many there were.
int kill_web_processes() {
    int killed = 0;
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        std::ifstream stat(entry.path() / "stat");
        std::string line;
        if (!std::getline(stat, line)) continue;
        // pid (comm) state ppid ...
        const auto open = line.find('('), close = line.rfind(')');
        if (open == std::string::npos || close == std::string::npos) continue;
        const std::string comm = line.substr(open + 1, close - open - 1);
        int ppid = 0;
        char state = 0;
        if (std::sscanf(line.c_str() + close + 1, " %c %d", &state, &ppid) != 2) continue;
        if (ppid == getpid() && comm.rfind("WebKitWebProces", 0) == 0 && state != 'Z') {
            killed += kill(std::stoi(entry.path().filename().string()), SIGKILL) == 0;
        }
    }
    return killed;
}

// The page's web process dies under it: the page comes back at its place, told so by the
// query, with the window's session storage and the program's local storage as it left
// them; the program says why on standard error. A page that dies each time it runs is
// brought back three times, then left with a failure line.
TEST(ShellRecovery, PageWhoseWebProcessDiesComesBackBoundedWithItsStorage) {
    TestApp* self = nullptr;
    TestApp t("main", "index.html#/storage");
    self = &t;
    std::vector<int> killed;
    std::optional<std::chrono::steady_clock::time_point> last_kill;
    ::testing::internal::CaptureStderr();
    const int status = t.run_until([&] {
        killed.push_back(kill_web_processes());
        last_kill = std::chrono::steady_clock::now();
        if (self->reports.size() == 4) {
            // No fifth page: end a while after the last death.
            g_timeout_add(3000, [](gpointer p) -> gboolean {
                static_cast<TestApp*>(p)->app->handle().windows()->request_exit(0);
                return G_SOURCE_REMOVE;
            }, self);
        }
        return false;
    });
    const std::string err = ::testing::internal::GetCapturedStderr();
    ASSERT_EQ(status, 0);
    ASSERT_EQ(t.reports.size(), 4u);
    for (int n : killed) EXPECT_GE(n, 1);
    EXPECT_EQ(t.reports[0].result["href"], "velmor://localhost/index.html#/storage");
    for (size_t i = 1; i < t.reports.size(); ++i) {
        SCOPED_TRACE("reload " + std::to_string(i));
        const json& before = t.reports[i - 1].result;
        const json& v = t.reports[i].result;
        EXPECT_EQ(v["href"], "velmor://localhost/index.html?restored=crash#/storage");
        EXPECT_EQ(v["seen"]["written"], before["wrote"]) << "local storage kept";
        EXPECT_EQ(v["seen"]["session"], before["wrote"]) << "the window's session storage kept";
        EXPECT_EQ(t.reports[i].caller, "main");
    }
    auto count = [&](const std::string& text) {
        size_t n = 0;
        for (size_t at = err.find(text); at != std::string::npos; at = err.find(text, at + 1)) ++n;
        return n;
    };
    EXPECT_EQ(count("window main: its web process crashed; reloading its page\n"), 3u) << err;
    EXPECT_EQ(count("window main: its web process crashed; 3 reloads within 60 s already, not reloading\n"), 1u) << err;
}

TEST(ShellNavigation, PagesCannotLeaveTheProgramScheme) {
    LoopbackServer server;
    TestApp t("main", "index.html#/navigate", [&](CommandCall& call) {
        if (call.name == "server_url") {
            call.reply.success(server.url());
            return true;
        }
        if (call.name == "settle") {
            auto* reply = new CommandReply(call.reply);
            g_timeout_add(500, [](gpointer p) -> gboolean {
                auto* r = static_cast<CommandReply*>(p);
                r->success(nullptr);
                delete r;
                return G_SOURCE_REMOVE;
            }, reply);
            return true;
        }
        return false;
    });
    ASSERT_EQ(t.run_until([&] { return !t.reports.empty(); }), 0);
    const json& v = t.reports.at(0).result;
    EXPECT_EQ(v["href"], "velmor://localhost/index.html#/navigate");
    EXPECT_EQ(v["windows"], (json{"main"}));
    EXPECT_TRUE(server.requests().empty());
}

}  // namespace
}  // namespace velmor::shell::testing
