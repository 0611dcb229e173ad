// The shell as a whole process: how it ends.
#include <gtest/gtest.h>

#include <set>

#include <nlohmann/json.hpp>

#include "child_process.hpp"
#include "x11_windows.hpp"

namespace {

using velmor::testing::ChildProcess;
using velmor::testing::X11Windows;

std::set<std::string> read_loaded(ChildProcess& child, size_t count) {
    std::set<std::string> loaded;
    while (loaded.size() < count) {
        auto line = child.read_line();
        if (!line) break;
        if (line->rfind("loaded ", 0) == 0) loaded.insert(line->substr(7, line->find(' ', 7) - 7));
    }
    return loaded;
}

TEST(ShellProcess, EndsWithStatusZeroWhenTheLastWindowCloses) {
    ChildProcess child({SHELL_TEST_APP, "windows"});
    ASSERT_EQ(read_loaded(child, 2), (std::set<std::string>{"tracker", "second"}));
    X11Windows x;
    ASSERT_TRUE(x.ok());
    auto tracker = x.find("Velmor Test tracker");
    auto second = x.find("Velmor Test second");
    ASSERT_EQ(tracker.size(), 1u);
    ASSERT_EQ(second.size(), 1u);

    x.close(tracker[0]);
    // One window left: the program goes on.
    EXPECT_FALSE(child.wait(std::chrono::seconds(2)).has_value());
    x.close(second[0]);
    EXPECT_EQ(child.wait(), 0);
}

TEST(ShellProcess, EndsWithTheRequestedStatusWhileWindowsAreOpen) {
    ChildProcess child({SHELL_TEST_APP, "exit", "3"});
    EXPECT_EQ(child.wait(), 3);
}

TEST(ShellProcess, FailingSetupHookEndsWith101) {
    ChildProcess child({SHELL_TEST_APP, "setup-fails"}, true);
    bool said = false;
    while (auto line = child.read_line()) {
        said = said || *line == "Failed to setup app: error encountered during setup hook: "
                                "db error: unable to open database file";
    }
    EXPECT_TRUE(said);
    EXPECT_EQ(child.wait(), 101);
}

// What a page writes to its web storage just before the program ends, and as it goes (its
// pagehide), is there when the program starts again: whether the tray's quit ends it or the
// desktop closes its last window. Each way is tried a few times: a page let go without its
// pagehide, or a write still on its way when the process ends, is lost only now and then.
TEST(ShellProcess, PageWritesLandBeforeTheProgramEnds) {
    struct Case {
        const char* name;
        const char* mode;
        bool close_from_desktop;
    };
    const Case cases[] = {
        {"quit", "storage-quit", false},
        {"last window closed", "storage", true},
    };
    constexpr int kRounds = 10;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string wrote;  // by the round before
        for (int round = 0; round <= kRounds; ++round) {
            SCOPED_TRACE("round " + std::to_string(round));
            ChildProcess child({SHELL_TEST_APP, c.mode});
            std::optional<std::string> line;
            while ((line = child.read_line()) && line->rfind("loaded tracker ", 0) != 0) {
            }
            ASSERT_TRUE(line) << "the page ran";
            const auto result = nlohmann::json::parse(line->substr(15));
            if (c.close_from_desktop) {
                X11Windows x;
                ASSERT_TRUE(x.ok());
                auto window = x.find("Velmor Test tracker");
                ASSERT_EQ(window.size(), 1u);
                x.close(window[0]);
            }
            EXPECT_EQ(child.wait(), 0);
            if (round > 0) {
                EXPECT_EQ(result["seen"]["written"], wrote) << "written just before the end";
                EXPECT_EQ(result["seen"]["hidden"], wrote) << "written by its pagehide";
            }
            wrote = result["wrote"];
        }
    }
}

}  // namespace
