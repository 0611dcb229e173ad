// The listener on desktops where the input hook cannot run: no X display at all, an X
// server without the RECORD extension, a server that refuses the record context. The
// process goes on; snapshots tell the page.
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "activity/activity_monitor.hpp"
#include "activity/x11_record_hook.hpp"
#include "x_test_support.hpp"

namespace {

using namespace velmor::activity;
using activity_test::eventually;

// Starts the listener and checks what the failed hook left behind. The failure is told
// to the page only: nothing is written to standard error.
void start_and_expect_unsupported_with(ActivityMonitor& monitor, const std::string& error) {
    ::testing::internal::CaptureStderr();
    monitor.start();
    const bool failed = eventually([&] { return !monitor.snapshot(false).supported; });
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    ASSERT_TRUE(failed);
    for (bool reset : {false, true, false}) {
        const ActivitySnapshot s = monitor.snapshot(reset);
        EXPECT_FALSE(s.supported);
        EXPECT_FALSE(s.permission_required);
        EXPECT_EQ(s.last_error, error);
        EXPECT_EQ(s.keyboard_count, 0u);
        EXPECT_EQ(s.mouse_count, 0u);
        EXPECT_EQ(s.active_percent, 0);
    }
}

TEST(ActivityHookFailure, WithoutADisplaySnapshotsSayUnsupported) {
    unsetenv("DISPLAY");
    ActivityMonitor monitor;
    start_and_expect_unsupported_with(monitor, "no X display");
}

TEST(ActivityHookFailure, OnAWaylandSessionXwaylandsDisplayIsNotUsed) {
    // An X server with RECORD stands in for Xwayland: it would work, and see nothing of the
    // input to Wayland windows.
    activity_test::PrivateXServer server({"+extension", "RECORD"});
    ASSERT_FALSE(server.display().empty()) << "Xvfb did not start";
    setenv("DISPLAY", server.display().c_str(), 1);
    setenv("WAYLAND_DISPLAY", "wayland-0", 1);
    ActivityMonitor monitor;
    start_and_expect_unsupported_with(monitor, "Wayland session: X11 sees no input of Wayland windows");
    unsetenv("WAYLAND_DISPLAY");
    unsetenv("DISPLAY");
}

TEST(ActivityHookFailure, WithoutRecordSnapshotsSayUnsupported) {
    activity_test::PrivateXServer server({"-extension", "RECORD"});
    ASSERT_FALSE(server.display().empty()) << "Xvfb did not start";
    ActivityMonitor monitor(steady_clock_source(), x11_record_hook(server.display()));
    start_and_expect_unsupported_with(monitor, "no RECORD extension");
}

TEST(ActivityHookFailure, ARefusedRecordContextIsReportedNotFatal) {
    // Xlib's default reaction to the server's error would end the process here.
    activity_test::PrivateXServer server({"+extension", "RECORD"});
    ASSERT_FALSE(server.display().empty()) << "Xvfb did not start";
    ActivityMonitor monitor(steady_clock_source(), x11_record_hook(server.display(), RecordedEventRange{6, 2}));
    start_and_expect_unsupported_with(monitor, "failed to create record context");
}

}  // namespace
