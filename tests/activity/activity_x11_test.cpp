// The activity monitor on a real X server (the virtual desktop's Xvfb), with input faked
// through XTEST: what each kind of input adds, and windows split while input floods in.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <thread>

#include "activity/activity_monitor.hpp"
#include "x_test_support.hpp"

namespace {

using namespace velmor::activity;
using activity_test::eventually;
using activity_test::XInjector;

class X11Activity : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(injector.ok()) << "needs an X display with XTEST";
        monitor.start();
        // The listener enables its record context some time after start(): move the
        // pointer until the first motion is counted.
        int step = 0;
        ASSERT_TRUE(eventually([&] {
            injector.move_to(1 + step++ % 2, 1);
            return monitor.snapshot(false).mouse_count > 0;
        })) << "no input reached the monitor";
        ASSERT_NO_FATAL_FAILURE(drain());
    }

    // Lets every event injected so far reach the counters, then starts an empty window.
    // The server records events in the order they happen, so once a keystroke typed last is
    // counted, everything before it is too.
    void drain() {
        const std::uint64_t before = monitor.snapshot(false).keyboard_count;
        injector.type_character();
        ASSERT_TRUE(eventually([&] { return monitor.snapshot(false).keyboard_count >= before + 2; }));
        monitor.snapshot(true);
    }

    XInjector injector;
    ActivityMonitor monitor;
};

TEST_F(X11Activity, EachKindOfInputAddsItsEvents) {
    struct Case {
        const char* name;
        std::function<void(XInjector&)> inject;
        std::uint64_t keyboard, mouse;
    };
    const Case cases[] = {
        {"a typed character is a press and a release", [](XInjector& x) { x.type_character(); }, 2, 0},
        {"a wheel step is a press and a release of button 4", [](XInjector& x) { x.click(4); }, 0, 2},
        {"a wheel step back is button 5", [](XInjector& x) { x.click(5); }, 0, 2},
        {"a click is a press and a release", [](XInjector& x) { x.click(1); }, 0, 2},
        {"every pointer movement counts",
         [](XInjector& x) {
             for (int i = 0; i < 25; ++i) x.move_to(100 + 3 * i, 200);
         },
         0, 25},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_NO_FATAL_FAILURE(drain());
        c.inject(injector);
        // A closing event of the other kind marks the end of what was injected.
        const bool fence_is_key = c.keyboard == 0;
        if (fence_is_key) injector.type_character();
        else injector.move_to(50, 50);
        ASSERT_TRUE(eventually([&] {
            const ActivitySnapshot s = monitor.snapshot(false);
            return fence_is_key ? s.keyboard_count >= 2 : s.mouse_count >= 1;
        }));
        const ActivitySnapshot s = monitor.snapshot(true);
        EXPECT_EQ(s.keyboard_count, c.keyboard + (fence_is_key ? 2 : 0));
        EXPECT_EQ(s.mouse_count, c.mouse + (fence_is_key ? 0 : 1));
        EXPECT_TRUE(s.supported);
        EXPECT_EQ(s.last_error, std::nullopt);
        EXPECT_EQ(s.idle_seconds, 0u);
    }
}

TEST_F(X11Activity, WindowsSplitAFloodWithoutLosingOrRepeatingAnEvent) {
    constexpr int kMoves = 3000, kBurst = 64;
    std::atomic<bool> flooding{true};
    std::atomic<std::uint64_t> windows{0};
    std::thread flood([&] {
        XInjector own;  // one connection per thread
        for (int i = 0; i < kMoves; ++i) {
            own.move_to(300 + i % 2, 300, false);
            if (i % kBurst == kBurst - 1) {
                // At least one reset between bursts, while the burst is still on its way.
                const std::uint64_t seen = windows.load();
                eventually([&] { return windows.load() > seen; }, std::chrono::seconds(10));
            }
        }
        own.sync();
        flooding = false;
    });
    std::uint64_t keyboard = 0, mouse = 0;
    auto take = [&] {
        const ActivitySnapshot s = monitor.snapshot(true);
        keyboard += s.keyboard_count;
        mouse += s.mouse_count;
        ++windows;
    };
    while (flooding) take();
    flood.join();
    injector.type_character();
    ASSERT_TRUE(eventually([&] {
        take();
        return keyboard >= 2;
    }));
    EXPECT_EQ(mouse, static_cast<std::uint64_t>(kMoves));
    EXPECT_EQ(keyboard, 2u);
    EXPECT_GE(windows.load(), static_cast<std::uint64_t>(kMoves / kBurst));
}

}  // namespace
