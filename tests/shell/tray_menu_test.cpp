// The real tray menu, driven as a desktop's tray host drives it: through the program's
// StatusNotifierItem and its com.canonical.dbusmenu menu on the private session bus.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <nlohmann/json.hpp>
#include <thread>

#include "child_process.hpp"
#include "x11_windows.hpp"

namespace {

using velmor::testing::ChildProcess;
using velmor::testing::X11Windows;
using namespace std::chrono_literals;

// The next line that starts with `prefix`.
std::optional<std::string> next_with(ChildProcess& child, const std::string& prefix,
                                     std::chrono::seconds timeout = 60s) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
        auto line = child.read_line(std::chrono::duration_cast<std::chrono::seconds>(
            deadline - std::chrono::steady_clock::now() + 1s));
        if (!line) return std::nullopt;
        if (line->rfind(prefix, 0) == 0) return line;
    }
    return std::nullopt;
}

// Waits for a condition of the X server, which the program changes at its own pace.
template <class F>
bool eventually(F condition, std::chrono::seconds timeout = 30s) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
        if (condition()) return true;
        std::this_thread::sleep_for(20ms);
    }
    return condition();
}

class TrayHost {
public:
    TrayHost() : host_({"/usr/bin/python3", SNI_HOST}) {}
    bool ready() { return next_with(host_, "ready").has_value(); }
    bool has_item() { return next_with(host_, "item ").has_value(); }
    std::string ask(const std::string& command) {
        host_.write_line(command);
        auto line = host_.read_line(30s);
        return line.value_or("");
    }

private:
    ChildProcess host_;
};

TEST(TrayMenu, ItemsOpenWindowsAndQuit) {
    TrayHost host;
    ASSERT_TRUE(host.ready());
    ChildProcess program({TRAY_TEST_APP});
    ASSERT_EQ(next_with(program, "loaded "), "loaded tracker 400x720 velmor://localhost/index.html");
    ASSERT_TRUE(host.has_item());

    auto labels = nlohmann::json::parse(host.ask("labels").substr(7));
    ASSERT_EQ(labels.size(), 5u);
    const char* expected[] = {"فتح التطبيق", "الإعدادات", "حول", "", "إنهاء"};
    for (size_t i = 0; i < 5; ++i) EXPECT_EQ(labels[i]["label"], expected[i]) << i;
    EXPECT_EQ(labels[3]["type"], "separator");

    // The desktop finds the image as a file: the compiled-in 32 x 32 picture.
    const std::string icon = host.ask("icon").substr(5);
    std::ifstream png(icon, std::ios::binary);
    std::string head(24, '\0');
    ASSERT_TRUE(png.read(head.data(), 24)) << icon;
    EXPECT_EQ(head.substr(0, 8), "\x89PNG\r\n\x1a\n");
    EXPECT_EQ(head.substr(16, 8), std::string("\0\0\0\x20\0\0\0\x20", 8));

    X11Windows x;
    ASSERT_TRUE(x.ok());
    EXPECT_EQ(host.ask("click الإعدادات").rfind("clicked ", 0), 0u);
    EXPECT_EQ(next_with(program, "loaded "), "loaded settings 980x720 velmor://localhost/index.html#/settings");
    EXPECT_EQ(host.ask("click حول").rfind("clicked ", 0), 0u);
    EXPECT_EQ(next_with(program, "loaded "), "loaded about 640x520 velmor://localhost/index.html#/about");
    ASSERT_TRUE(eventually([&] { return x.focused_toplevel() && x.name(*x.focused_toplevel()) == "حول التتبع"; }));

    // Settings again: the same window comes to the front, no second one opens.
    EXPECT_EQ(host.ask("click الإعدادات").rfind("clicked ", 0), 0u);
    EXPECT_TRUE(eventually([&] { return x.focused_toplevel() && x.name(*x.focused_toplevel()) == "الإعدادات"; }));
    EXPECT_EQ(x.find("الإعدادات").size(), 1u);
    const auto stack = x.stacking();
    ASSERT_FALSE(stack.empty());
    EXPECT_EQ(stack.back(), "الإعدادات");

    // Open after the tracker was closed: a new tracker on its route, at its size, centred.
    auto tracker = x.find("Velmor Tracker");
    ASSERT_EQ(tracker.size(), 1u);
    x.close(tracker[0]);
    ASSERT_TRUE(eventually([&] { return x.find("Velmor Tracker").empty(); }));
    EXPECT_EQ(host.ask("click فتح التطبيق").rfind("clicked ", 0), 0u);
    EXPECT_EQ(next_with(program, "loaded "), "loaded tracker 400x720 velmor://localhost/index.html#/tracker");
    tracker = x.find("Velmor Tracker");
    ASSERT_EQ(tracker.size(), 1u);
    const auto g = x.geometry(tracker[0]);
    const auto screen = x.screen();
    EXPECT_NEAR(g.x, (screen.width - 400) / 2, 2);
    EXPECT_NEAR(g.y, (screen.height - 720) / 2, 2);
    // Only the settings window's page loaded once, though it was asked for twice.
    EXPECT_FALSE(program.read_line(1s).has_value());

    EXPECT_EQ(host.ask("click إنهاء").rfind("clicked ", 0), 0u);
    EXPECT_EQ(program.wait(), 0);
}

TEST(TrayMenu, ProgramRunsWithoutATrayHost) {
    ChildProcess program({TRAY_TEST_APP});
    ASSERT_EQ(next_with(program, "loaded "), "loaded tracker 400x720 velmor://localhost/index.html");
    X11Windows x;
    auto tracker = x.find("Velmor Tracker");
    ASSERT_EQ(tracker.size(), 1u);
    // The tray icon does not keep the program running once its last window is closed.
    x.close(tracker[0]);
    EXPECT_EQ(program.wait(), 0);
}

TEST(TrayIcon, ImageThatDoesNotDecodeIsFatal) {
    ChildProcess program({TRAY_TEST_APP, "bad-icon"}, true);
    EXPECT_TRUE(next_with(program, "tray icon missing").has_value());
    EXPECT_EQ(program.wait(), 101);
}

}  // namespace
