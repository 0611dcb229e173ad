// The shell's parts that need no display: page file lookup, page URLs, the reply channel.
#include <gtest/gtest.h>

#include <thread>

#include "shell/app.hpp"
#include "shell/command.hpp"
#include "shell/page_files.hpp"

namespace velmor::shell {
namespace {

TEST(PageFiles, LookupFollowsTheFallbackRules) {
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
        auto file = resolve_page_file(files, c.path);
        ASSERT_TRUE(file) << c.name;
        EXPECT_EQ(file->bytes, c.body) << c.name;
    }
    auto svg = resolve_page_file(files, "/logo.svg");
    EXPECT_EQ(svg->mime_type, "image/svg+xml");
    EXPECT_EQ(svg->content_security_policy, "");
    auto doc = resolve_page_file(files, "/x");
    EXPECT_EQ(doc->mime_type, "text/html");
    EXPECT_EQ(doc->content_security_policy, "default-src 'self'");
    EXPECT_FALSE(resolve_page_file(StaticPageFiles(), "/index.html"));
}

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

TEST(CommandReply, AnswersOnceAndReleasesUnansweredCalls) {
    std::vector<std::optional<CommandAnswer>> seen;
    {
        auto reply = CommandReply::to([&](std::optional<CommandAnswer> a) { seen.push_back(std::move(a)); });
        auto copy = reply;
        copy.failure("first");
        reply.success(1);  // ignored: the call has its answer
        EXPECT_TRUE(reply.answered());
    }
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_FALSE(seen[0]->ok);
    EXPECT_EQ(seen[0]->value, "first");

    seen.clear();
    { auto dropped = CommandReply::to([&](std::optional<CommandAnswer> a) { seen.push_back(std::move(a)); }); }
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_FALSE(seen[0].has_value());
}

TEST(CommandReply, RacingAnswersFromThreadsDeliverOne) {
    std::atomic<int> delivered{0};
    for (int round = 0; round < 200; ++round) {
        auto reply = CommandReply::to([&](std::optional<CommandAnswer> a) { if (a) ++delivered; });
        std::thread a([reply] { reply.success(1); });
        std::thread b([reply] { reply.failure("x"); });
        a.join();
        b.join();
    }
    EXPECT_EQ(delivered.load(), 200);
}

}  // namespace
}  // namespace velmor::shell
