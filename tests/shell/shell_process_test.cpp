// The shell as a whole process: how it ends.
#include <gtest/gtest.h>

#include <set>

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
        if (line->rfind("loaded ", 0) == 0) loaded.insert(line->substr(7));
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

}  // namespace
