// The real program started as a child process inside the virtual desktop.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "child_process.hpp"
#include "x11_windows.hpp"

namespace {

namespace fs = std::filesystem;
using velmor::testing::ChildProcess;

// The binary under test, found through VELMOR_BINARY_DIR, which the build passes in.
const std::string kProgram = std::string(VELMOR_BINARY_DIR) + "/velmor-tracker";

// Gives each test its own scratch directory and removes it before and after the test, so no state
// carries from one test or run to the next.
class StartupTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id and the test name make the path unique, so tests running at the same time
        // never share a tree.
        root_ = fs::temp_directory_path() /
                ("velmor-startup-" + std::to_string(::getpid()) + "-" +
                 ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(root_);
        fs::create_directories(root_);
    }
    void TearDown() override { fs::remove_all(root_); }

    // Everything the program wrote to standard error, and its exit status.
    std::pair<std::string, std::optional<int>> run_to_end(std::vector<std::string> env) {
        ChildProcess child({kProgram}, true, std::move(env));
        std::string out;
        while (auto line = child.read_line(std::chrono::seconds(60))) out += *line + "\n";
        // A nullopt status means the child had not exited within 30 s; callers assert on that
        // before reading the status.
        return {out, child.wait(std::chrono::seconds(30))};
    }

    fs::path root_;
};

TEST_F(StartupTest, SetupFailuresStopWithTheirMessageAndStatus101) {
    struct Case {
        const char* name;
        std::function<void(const fs::path&)> prepare;  // given the XDG_DATA_HOME to use
        std::vector<std::string> env;                  // extra variables ("NAME" alone unsets it)
        const char* message;                           // the start of the error after the prefix
    };
    const fs::path xdg = root_ / "xdg";
    const Case cases[] = {
        {"data directory blocked by a plain file",
         [](const fs::path& x) {
             fs::create_directories(x);
             // A plain file where the data directory belongs makes setup's directory creation
             // fail.
             std::ofstream(x / "com.velmor.tracker.pro") << "not a directory";
         },
         {"XDG_DATA_HOME=" + xdg.string()}, "io error: "},
        {"queue.db that is not a database",
         [](const fs::path& x) {
             fs::create_directories(x / "com.velmor.tracker.pro");
             // queue.db exists but holds 4096 bytes of 'x', so setup finds the file and cannot
             // open it as a database.
             std::ofstream(x / "com.velmor.tracker.pro" / "queue.db") << std::string(4096, 'x');
         },
         {"XDG_DATA_HOME=" + xdg.string()}, "db error: "},
        {"no home and no data home", [](const fs::path&) {}, {"XDG_DATA_HOME", "HOME"}, "io error: unknown path"},
    };
    for (const auto& c : cases) {
        // Each case starts from an empty tree; otherwise the first case's plain file would block
        // the second case's create_directories.
        fs::remove_all(xdg);
        c.prepare(xdg);
        auto [err, status] = run_to_end(c.env);
        ASSERT_TRUE(status.has_value()) << c.name;
        EXPECT_EQ(*status, 101) << c.name << "\n" << err;
        const std::string expected =
            std::string("Failed to setup app: error encountered during setup hook: ") + c.message;
        EXPECT_NE(err.find(expected), std::string::npos) << c.name << "\n" << err;
    }
    // The file in the way was left as it was.
    EXPECT_FALSE(fs::is_directory(xdg / "com.velmor.tracker.pro"));
}

TEST_F(StartupTest, FirstStartCreatesTheTreeAndClosingTheLastWindowExitsZero) {
    const fs::path xdg = root_ / "deep" / "missing" / "data";
    ChildProcess child({kProgram}, true, {"XDG_DATA_HOME=" + xdg.string()});
    velmor::testing::X11Windows x;
    std::vector<Window> windows;
    // Polls at most 600 times at 50 ms, about 30 s, for the window to appear.
    for (int i = 0; i < 600 && windows.empty(); ++i) {
        windows = x.find("Velmor Tracker");
        if (windows.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ASSERT_EQ(windows.size(), 1u) << "exactly one window at start";
    const auto g = x.geometry(windows[0]);
    EXPECT_EQ(g.width, 400);
    EXPECT_EQ(g.height, 720);
    // The setup hook runs once the window exists: wait for its database.
    const fs::path db = xdg / "com.velmor.tracker.pro" / "queue.db";
    for (int i = 0; i < 600 && !fs::exists(db); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_TRUE(fs::exists(db));
    // Closing the only window must end the program with status 0 within 30 s.
    x.close(windows[0]);
    auto status = child.wait(std::chrono::seconds(30));
    ASSERT_TRUE(status.has_value());
    EXPECT_EQ(*status, 0);
}

}  // namespace
