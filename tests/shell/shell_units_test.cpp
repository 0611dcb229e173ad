// The shell's parts that need no display: page file lookup, page URLs, the reply channel.
#include <gtest/gtest.h>

#include <thread>

#include "shell/app.hpp"
#include "shell/command.hpp"
#include "shell/command_message.hpp"
#include "shell/page_files.hpp"
#include "shell/page_recovery.hpp"

namespace velmor::shell {
namespace {

// Each path here is resolved against the same five files, and the table fixes the order of lookup:
// an exact path is taken as it stands, "/docs" finds "/docs/index.html", and any path with no file
// of its own, even a nested script path, gets "/index.html".
TEST(PageFiles, LookupFollowsTheFallbackRules) {
    // The policy text given here is expected on the HTML document only; the SVG below comes back
    // with an empty policy.
    StaticPageFiles files("default-src 'self'");
    files.add("/index.html", "index").add("/about.html", "about page").add("/docs/index.html", "docs")
        .add("/logo.svg", "<svg/>").add("/about", "exact about");
    struct Case {
        const char* name;
        const char* path;
        const char* body;
    };
    const Case cases[] = {
        {"exact path wins", "/about", "exact about"},
        {"html ending added", "/about.html", "about page"},
        {"folder index", "/docs", "docs"},
        {"unknown path gets the document", "/settings", "index"},
        {"root gets the document", "/", "index"},
        {"nested unknown path", "/a/b/c.js", "index"},
    };
    for (const Case& c : cases) {
        // Every case must resolve to some file, because the set holds "/index.html" for the
        // fallback to land on.
        auto file = resolve_page_file(files, c.path);
        ASSERT_TRUE(file) << c.name;
        EXPECT_EQ(file->bytes, c.body) << c.name;
    }
    auto svg = resolve_page_file(files, "/logo.svg");
    EXPECT_EQ(svg->mime_type, "image/svg+xml");
    // A policy is attached by kind of file, not copied onto every answer.
    EXPECT_EQ(svg->content_security_policy, "");
    auto doc = resolve_page_file(files, "/x");
    EXPECT_EQ(doc->mime_type, "text/html");
    EXPECT_EQ(doc->content_security_policy, "default-src 'self'");
    // With no files at all, even the fallback to "/index.html" has nothing to find, so resolution
    // fails rather than returning an empty body.
    EXPECT_FALSE(resolve_page_file(StaticPageFiles(), "/index.html"));
}

// The type comes from the ending alone; a path with no known ending, as "/blob", is sent as plain
// bytes.
TEST(PageFiles, MimeTypesOfThePagesFiles) {
    EXPECT_EQ(mime_type_for_path("/assets/index-quEKgwMm.js"), "text/javascript");
    EXPECT_EQ(mime_type_for_path("/assets/index-CD11NeuA.css"), "text/css");
    EXPECT_EQ(mime_type_for_path("/index.html"), "text/html");
    EXPECT_EQ(mime_type_for_path("/logo.svg"), "image/svg+xml");
    EXPECT_EQ(mime_type_for_path("/blob"), "application/octet-stream");
}

TEST(PageUrl, OnlyDocumentsOfTheProgram) {
    struct Case {
        const char* in;
        std::optional<std::string> out;
    };
    const Case cases[] = {
        {"index.html#/settings", "velmor://localhost/index.html#/settings"},
        {"#/diary", "velmor://localhost/#/diary"},
        {"/about", "velmor://localhost/about"},
        {"index.html#/a:b", "velmor://localhost/index.html#/a:b"},
        {"velmor://localhost/index.html", "velmor://localhost/index.html"},
        {"https://example.com/", std::nullopt},
        {"http://127.0.0.1:8080/", std::nullopt},
        {"mailto:a@b.c", std::nullopt},
        {"about:blank", std::nullopt},
        {"velmor://elsewhere/index.html", std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(page_url(c.in), c.out) << c.in;
}

// The marker always goes into the query, before the "#" route. It is joined with "&" to a query
// already there, fills an empty "?", and is not added twice when the exact key "restored=crash" is
// present. "restored=crashes" is another key, so the marker is still added, and a "?" after "#"
// belongs to the route.
TEST(PageRecovery, RestoredUrlKeepsTheRouteAndSaysItOnce) {
    struct Case {
        const char* name;
        const char* in;
        const char* out;
    };
    const Case cases[] = {
        {"route after the document", "velmor://localhost/index.html#/tracker",
         "velmor://localhost/index.html?restored=crash#/tracker"},
        {"no route", "velmor://localhost/index.html", "velmor://localhost/index.html?restored=crash"},
        {"origin only", "velmor://localhost/#/settings", "velmor://localhost/?restored=crash#/settings"},
        {"a query of its own", "velmor://localhost/index.html?again#/idle",
         "velmor://localhost/index.html?again&restored=crash#/idle"},
        {"empty query", "velmor://localhost/index.html?#/idle", "velmor://localhost/index.html?restored=crash#/idle"},
        {"died again before the page took it away", "velmor://localhost/index.html?restored=crash#/tracker",
         "velmor://localhost/index.html?restored=crash#/tracker"},
        {"beside another key", "velmor://localhost/index.html?a=1&restored=crash#/x",
         "velmor://localhost/index.html?a=1&restored=crash#/x"},
        {"a key that only starts the same", "velmor://localhost/index.html?restored=crashes#/x",
         "velmor://localhost/index.html?restored=crashes&restored=crash#/x"},
        {"a question mark inside the route", "velmor://localhost/index.html#/a?b",
         "velmor://localhost/index.html?restored=crash#/a?b"},
    };
    for (const Case& c : cases) EXPECT_EQ(restored_url(c.in), c.out) << c.name;
}

TEST(PageRecovery, ReloadBoundLetsThreeThroughInAMinute) {
    using namespace std::chrono_literals;
    // Only the offsets from this base matter, so the clock's epoch serves as time zero.
    const ReloadBound::Clock::time_point t0{};
    struct Case {
        const char* name;
        std::vector<std::chrono::seconds> at;  // one crash each
        std::vector<bool> allowed;
    };
    // Only allowed crashes fill the window, and each ages out a full minute after it. In the third
    // case the crashes at 0s, 1s and 2s fill it; at 60s the first has aged out, so one more
    // passes, and the second 60s is refused with three still inside. In the fourth case the
    // refused 3s is not counted, so 61s and 62s pass.
    const Case cases[] = {
        {"three at once, the fourth refused", {0s, 0s, 0s, 0s}, {true, true, true, false}},
        {"a crash loop stays refused within the minute", {0s, 1s, 2s, 3s, 30s, 59s}, {true, true, true, false, false, false}},
        {"the minute after the first, one more", {0s, 1s, 2s, 60s, 60s}, {true, true, true, true, false}},
        {"refusals do not hold the window shut", {0s, 1s, 2s, 3s, 61s, 62s}, {true, true, true, false, true, true}},
        {"spread out, every crash comes back", {0s, 40s, 80s, 120s, 160s, 200s}, {true, true, true, true, true, true}},
    };
    for (const Case& c : cases) {
        // A new bound for each case, so no case inherits another's crashes.
        ReloadBound bound(3, 60s);
        for (size_t i = 0; i < c.at.size(); ++i)
            EXPECT_EQ(bound.allow(t0 + c.at[i]), c.allowed[i]) << c.name << ", crash " << i;
    }
}

TEST(CommandReply, AnswersOnceAndReleasesUnansweredCalls) {
    std::vector<std::optional<CommandAnswer>> seen;
    {
        // Copies of a reply share one answer: the first answer given through any copy reaches the
        // callback, and any later answer is dropped.
        auto reply = CommandReply::to([&](std::optional<CommandAnswer> a) { seen.push_back(std::move(a)); });
        auto copy = reply;
        copy.failure("first");
        reply.success(1);  // ignored: the call has its answer
        EXPECT_TRUE(reply.answered());
    }
    // The callback ran once, with the failure given first through the copy.
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_FALSE(seen[0]->ok);
    EXPECT_EQ(seen[0]->value, "first");

    seen.clear();
    { auto dropped = CommandReply::to([&](std::optional<CommandAnswer> a) { seen.push_back(std::move(a)); }); }
    // A reply let go with no answer still calls back once, with an empty answer, so the caller is
    // never left waiting.
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_FALSE(seen[0].has_value());
}

TEST(CommandReply, RacingAnswersFromThreadsDeliverOne) {
    std::atomic<int> delivered{0};
    for (int round = 0; round < 200; ++round) {
        auto reply = CommandReply::to([&](std::optional<CommandAnswer> a) { if (a) ++delivered; });
        // Each thread holds its own copy of the reply, so both answers race on the shared state.
        std::thread a([reply] { reply.success(1); });
        std::thread b([reply] { reply.failure("x"); });
        a.join();
        b.join();
    }
    // One delivered answer in every round, never two, over 200 rounds.
    EXPECT_EQ(delivered.load(), 200);
}

TEST(CommandMessage, ReadsNameAndArgumentsAndRefusesDeepNesting) {
    const std::string deep = R"({"n":"echo","a":)" + std::string(100000, '[') + std::string(100000, ']') + "}";
    // A string holding a thousand "[" and an escaped quote: brackets inside a text must not count
    // as nesting, and the escape must not end the string early.
    const std::string quoted = R"({"n":"echo","a":{"s":")" + std::string(1000, '[') + R"(\"{{{"}})";
    struct Case {
        const char* name;
        std::string text;
        const char* error;  // null: accepted
    };
    // Message fields: "n" the command name, "a" JSON arguments, "b" raw bytes of 0 to 255, "r" the
    // answer form where only "bytes" is known, and "h" which must be true when present. With the
    // outer object, 256 levels are accepted and 257 are refused.
    const Case cases[] = {
        {"arguments", R"({"n":"queue_snapshot","a":{}})", nullptr},
        {"raw bytes", R"({"n":"echo","b":[0,7,255]})", nullptr},
        {"brackets and escaped quotes inside a text", quoted, nullptr},
        {"nested exactly to the limit", R"({"n":"e","a":)" + std::string(255, '[') + std::string(255, ']') + "}", nullptr},
        {"one level deeper", R"({"n":"e","a":)" + std::string(256, '[') + std::string(256, ']') + "}",
         "invalid command message: nested too deeply"},
        {"a hundred thousand levels", deep, "invalid command message: nested too deeply"},
        {"deep and unclosed", std::string(100000, '{'), "invalid command message: nested too deeply"},
        {"not an object", "[1]", "invalid command message"},
        {"name not a text", R"({"n":1,"a":{}})", "invalid command message"},
        {"byte above 255", R"({"n":"echo","b":[256]})", "invalid command message"},
        {"asks for a byte answer", R"({"n":"read_capture_file","a":{"path":"p"},"r":"bytes"})", nullptr},
        {"asks for an answer form there is not", R"({"n":"read_capture_file","a":{},"r":"text"})", "invalid command message"},
        {"answer form not a text", R"({"n":"read_capture_file","a":{},"r":true})", "invalid command message"},
        {"says its next call is the one the answer names", R"({"n":"capture_screenshot","a":{},"h":true})", nullptr},
        {"says so with anything but true", R"({"n":"capture_screenshot","a":{},"h":1})", "invalid command message"},
        {"not JSON", "{\"n\":", "invalid command message"},
    };
    for (const Case& c : cases) {
        auto m = parse_command_message(c.text);
        if (c.error) {
            ASSERT_FALSE(m) << c.name;
            EXPECT_EQ(m.error(), c.error) << c.name;
        } else {
            ASSERT_TRUE(m) << c.name << ": " << m.error();
        }
    }
    auto bytes = parse_command_message(R"({"n":"echo","b":[0,7,255]})");
    // Raw bytes leave the arguments empty, not null.
    EXPECT_FALSE(bytes->args);
    EXPECT_EQ(bytes->bytes, (std::vector<std::uint8_t>{0, 7, 255}));
    EXPECT_FALSE(bytes->bytes_answer);
    auto as_bytes = parse_command_message(R"({"n":"read_capture_file","a":{"path":"p"},"r":"bytes"})");
    EXPECT_TRUE(as_bytes->bytes_answer);
    EXPECT_EQ(as_bytes->args, (nlohmann::json{{"path", "p"}}));
    EXPECT_FALSE(as_bytes->read_ahead);
    EXPECT_TRUE(parse_command_message(R"({"n":"capture_screenshot","a":{},"h":true})")->read_ahead);
    auto none = parse_command_message(R"({"n":"echo"})");
    ASSERT_TRUE(none);
    // With neither "a" nor "b" the arguments are JSON null, which tells such a message apart from
    // a raw-bytes one.
    EXPECT_TRUE(none->args && none->args->is_null()) << "no arguments: JSON null, not raw bytes";
}

}  // namespace
}  // namespace velmor::shell
