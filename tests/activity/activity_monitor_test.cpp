// The activity monitor without a desktop: window arithmetic on a scripted clock, reset
// semantics, saturation, the single listener start, failure recording and the JSON form.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <future>
#include <limits>
#include <optional>
#include <stdexcept>
#include <thread>
#include <vector>

#include "activity/activity_monitor.hpp"

namespace {

using namespace velmor::activity;
using namespace std::chrono_literals;
using std::chrono::nanoseconds;

constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();

// A clock that stands still until told to move; can be told to fail once.
class ScriptedClock final : public MonotonicClock {
public:
    Instant now() const override {
        if (fail_next_.exchange(false)) throw std::runtime_error("clock failed");
        return Instant(nanoseconds(ns_.load()));
    }
    void set(nanoseconds t) { ns_ = t.count(); }
    void fail_next() { fail_next_ = true; }

private:
    std::atomic<std::int64_t> ns_{0};
    mutable std::atomic<bool> fail_next_{false};
};

// A hook that never reports anything: the test feeds events itself.
InputHook silent_hook() {
    return [](InputSink, void*) -> velmor::Status<HookError> { return {}; };
}

struct Fixture {
    std::shared_ptr<ScriptedClock> clock = std::make_shared<ScriptedClock>();
    // Constructed at clock time 0.
    ActivityMonitor monitor{clock, silent_hook()};

    void input_at(nanoseconds t, InputEventKind kind = InputEventKind::PointerMotion) {
        clock->set(t);
        record_input_event(*monitor.inner(), kind);
    }
    ActivitySnapshot snapshot_at(nanoseconds t, bool reset = false) {
        clock->set(t);
        return monitor.snapshot(reset);
    }
};

TEST(ActivityWindow, MeasuresDurationIdleAndActiveShare) {
    struct Case {
        const char* name;
        std::optional<nanoseconds> input_at;  // none: no input since construction
        nanoseconds now;
        std::uint64_t duration_ms, idle_seconds;
        std::uint8_t active_percent;
    };
    const Case cases[] = {
        {"input 480 s before a 600 s window is 20 percent", 120s, 600s, 600'000, 480, 20},
        {"input 1 s before the end rounds 99.83 up to 100", 599s, 600s, 600'000, 1, 100},
        {"no input since construction is all idle", std::nullopt, 600s, 600'000, 600, 0},
        {"input at the snapshot instant is 100 percent", 42s, 42s, 42'000, 0, 100},
        {"a window of 0 ns has 0 percent", std::nullopt, 0ns, 0, 0, 0},
        {"a window under 1 ms has 0 ms and 0 percent despite input", 500us, 999'999ns, 0, 0, 0},
        {"milliseconds and seconds drop their remainders", 999'999'999ns, 2'999'999'999ns, 2'999, 2, 33},
        {"62.5 percent rounds half away from zero to 63", 5ms, 8ms, 8, 0, 63},
        {"half a percent rounds up to 1", 1ms, 200ms, 200, 0, 1},
        {"active time is taken in whole milliseconds", 1'999'999ns, 4ms, 4, 0, 25},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture f;
        if (c.input_at) f.input_at(*c.input_at);
        const ActivitySnapshot s = f.snapshot_at(c.now);
        EXPECT_EQ(s.duration_ms, c.duration_ms);
        EXPECT_EQ(s.idle_seconds, c.idle_seconds);
        EXPECT_EQ(s.active_percent, c.active_percent);
    }
}

TEST(ActivityWindow, InstantsAfterNowCountAsZero) {
    // The window and the idle time are clamped at 0, never negative.
    ActivityInner inner(Instant(nanoseconds(10s)));
    inner.last_input_at = Instant(nanoseconds(20s));
    const ActivitySnapshot s = measure_window(inner, Instant(nanoseconds(5s)));
    EXPECT_EQ(s.duration_ms, 0u);
    EXPECT_EQ(s.idle_seconds, 0u);
    EXPECT_EQ(s.active_percent, 0);

    inner.window_start = Instant(nanoseconds(0s));
    const ActivitySnapshot t = measure_window(inner, Instant(nanoseconds(10s)));
    EXPECT_EQ(t.duration_ms, 10'000u);
    EXPECT_EQ(t.idle_seconds, 0u);
    EXPECT_EQ(t.active_percent, 100);
}

TEST(ActivityCounters, KeysCountAsKeyboardEverythingElseAsMouse) {
    struct Case {
        InputEventKind kind;
        std::uint64_t keyboard, mouse;
    };
    const Case cases[] = {
        {InputEventKind::KeyPress, 1, 0},      {InputEventKind::KeyRelease, 1, 0},
        {InputEventKind::ButtonPress, 0, 1},   {InputEventKind::ButtonRelease, 0, 1},
        {InputEventKind::PointerMotion, 0, 1}, {InputEventKind::WheelStep, 0, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.kind));
        Fixture f;
        f.input_at(3s, c.kind);
        const ActivitySnapshot s = f.snapshot_at(4s);
        EXPECT_EQ(s.keyboard_count, c.keyboard);
        EXPECT_EQ(s.mouse_count, c.mouse);
        EXPECT_EQ(s.idle_seconds, 1u) << "every kind moves the latest input";
    }
}

TEST(ActivityCounters, SaturateAtTheLargestValue) {
    Fixture f;
    f.monitor.inner()->with_lock([](ActivityInner& in) {
        in.keyboard_count = kMax - 1;
        in.mouse_count = kMax;
    });
    for (int i = 0; i < 3; ++i) {
        f.input_at(1s, InputEventKind::KeyPress);
        f.input_at(1s, InputEventKind::PointerMotion);
    }
    const ActivitySnapshot s = f.snapshot_at(2s);
    EXPECT_EQ(s.keyboard_count, kMax);
    EXPECT_EQ(s.mouse_count, kMax);
}

TEST(ActivityReset, WithoutResetCountsAndWindowKeepGrowing) {
    Fixture f;
    f.input_at(1s, InputEventKind::KeyPress);
    const ActivitySnapshot first = f.snapshot_at(2s);
    f.input_at(3s, InputEventKind::KeyRelease);
    f.input_at(3s, InputEventKind::ButtonPress);
    const ActivitySnapshot second = f.snapshot_at(4s);
    EXPECT_EQ(first.keyboard_count, 1u);
    EXPECT_EQ(first.duration_ms, 2'000u);
    EXPECT_EQ(second.keyboard_count, 2u);
    EXPECT_EQ(second.mouse_count, 1u);
    EXPECT_EQ(second.duration_ms, 4'000u);
}

TEST(ActivityReset, AnswersTheOldWindowAndStartsANewOne) {
    Fixture f;
    f.input_at(100s, InputEventKind::KeyPress);
    f.input_at(150s, InputEventKind::PointerMotion);
    const ActivitySnapshot answered = f.snapshot_at(200s, true);
    EXPECT_EQ(answered.keyboard_count, 1u);
    EXPECT_EQ(answered.mouse_count, 1u);
    EXPECT_EQ(answered.duration_ms, 200'000u);
    EXPECT_EQ(answered.active_percent, 75);

    // A window without input: counters 0, idle counted from the earlier window's input.
    const ActivitySnapshot quiet = f.snapshot_at(230s, true);
    EXPECT_EQ(quiet.keyboard_count, 0u);
    EXPECT_EQ(quiet.mouse_count, 0u);
    EXPECT_EQ(quiet.duration_ms, 30'000u);
    EXPECT_EQ(quiet.idle_seconds, 80u);
    EXPECT_EQ(quiet.active_percent, 0);

    // Two resets in the same millisecond: a 0 ms window.
    const ActivitySnapshot empty = f.snapshot_at(230s + 400us, true);
    EXPECT_EQ(empty.duration_ms, 0u);
    EXPECT_EQ(empty.active_percent, 0);

    f.input_at(240s, InputEventKind::KeyRelease);
    const ActivitySnapshot next = f.snapshot_at(250s);
    EXPECT_EQ(next.keyboard_count, 1u);
    EXPECT_EQ(next.duration_ms, 19'999u) << "window restarted at the previous reset's instant";
    EXPECT_EQ(next.active_percent, 50);
}

TEST(ActivityReset, LosesAndDoubleCountsNothingUnderAFlood) {
    // Real clock; two threads feed events while a thousand snapshots with reset split them
    // into windows. The windows together must hold every event exactly once.
    ActivityMonitor monitor(steady_clock_source(), silent_hook());
    std::atomic<bool> stop{false};
    std::atomic<int> feeding{0};
    std::uint64_t fed_keys = 0, fed_pointer = 0;
    auto feed = [&](InputEventKind kind, std::uint64_t& fed) {
        do {
            record_input_event(*monitor.inner(), kind);
            if (++fed == 1) ++feeding;
        } while (!stop.load(std::memory_order_relaxed));
    };
    std::thread keys(feed, InputEventKind::KeyRelease, std::ref(fed_keys));
    std::thread pointer(feed, InputEventKind::ButtonPress, std::ref(fed_pointer));
    while (feeding.load() < 2) std::this_thread::yield();
    std::uint64_t keyboard = 0, mouse = 0;
    for (int window = 0; window < 1000; ++window) {
        const ActivitySnapshot s = monitor.snapshot(true);
        keyboard += s.keyboard_count;
        mouse += s.mouse_count;
    }
    stop = true;
    keys.join();
    pointer.join();
    const ActivitySnapshot last = monitor.snapshot(true);
    EXPECT_EQ(keyboard + last.keyboard_count, fed_keys);
    EXPECT_EQ(mouse + last.mouse_count, fed_pointer);
}

TEST(ActivityListener, StartsOneThreadHoweverOftenStarted) {
    std::atomic<int> hook_runs{0};
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    ActivityMonitor monitor(steady_clock_source(), [&](InputSink sink, void* context) -> velmor::Status<HookError> {
        ++hook_runs;
        sink(context, InputEventKind::KeyPress);
        released.wait();
        return velmor::fail(HookError{HookError::Kind::EnableContextFailed});
    });
    std::vector<std::thread> starters;
    for (int i = 0; i < 8; ++i) starters.emplace_back([&] { monitor.start(); });
    for (auto& t : starters) t.join();
    // Every listener thread started so far holds a share of the counters.
    EXPECT_EQ(monitor.inner().use_count(), 2);
    monitor.start();
    EXPECT_EQ(monitor.inner().use_count(), 2);

    release.set_value();
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (monitor.inner().use_count() > 1 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(1ms);
    }
    EXPECT_EQ(monitor.inner().use_count(), 1) << "the listener ends after the hook fails";
    EXPECT_EQ(hook_runs.load(), 1);

    // The failure is recorded; the counts and flags stay as they were.
    const ActivitySnapshot s = monitor.snapshot(false);
    EXPECT_FALSE(s.supported);
    EXPECT_FALSE(s.permission_required);
    EXPECT_EQ(s.last_error, "failed to enable record context");
    EXPECT_EQ(s.keyboard_count, 1u);

    // A reset after the failure zeroes the counters and keeps the failure.
    monitor.snapshot(true);
    const ActivitySnapshot after = monitor.snapshot(false);
    EXPECT_FALSE(after.supported);
    EXPECT_EQ(after.keyboard_count, 0u);
    EXPECT_EQ(after.last_error, "failed to enable record context");
}

TEST(ActivityJson, WritesKeysInOrderWithNullOrTextError) {
    ActivitySnapshot s;
    s.keyboard_count = kMax;
    s.mouse_count = 7;
    s.idle_seconds = 3;
    s.active_percent = 63;
    s.duration_ms = 8;
    EXPECT_EQ(to_json(s).dump(),
              R"({"supported":true,"permission_required":false,"keyboard_count":18446744073709551615,)"
              R"("mouse_count":7,"idle_seconds":3,"active_percent":63,"duration_ms":8,"last_error":null})");
    s = ActivitySnapshot{};
    s.supported = false;
    s.last_error = "no X display";
    EXPECT_EQ(to_json(s).dump(),
              R"({"supported":false,"permission_required":false,"keyboard_count":0,"mouse_count":0,)"
              R"("idle_seconds":0,"active_percent":0,"duration_ms":0,"last_error":"no X display"})");
}

class ActivityLockDeathTest : public ::testing::Test {
protected:
    void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

TEST_F(ActivityLockDeathTest, AFailureUnderTheLockStopsEveryLaterTaker) {
    struct Case {
        const char* name;
        void (*after_poison)(Fixture&);
    };
    const Case cases[] = {
        {"snapshot", [](Fixture& f) { f.monitor.snapshot(false); }},
        {"event callback", [](Fixture& f) { record_input_event(*f.monitor.inner(), InputEventKind::KeyPress); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EXIT(
            {
                Fixture f;
                f.clock->fail_next();
                try {
                    f.monitor.snapshot(true);
                } catch (const std::runtime_error&) {
                }
                c.after_poison(f);
                std::_Exit(0);
            },
            ::testing::ExitedWithCode(101), "failed to lock activity monitor");
    }
}

}  // namespace
