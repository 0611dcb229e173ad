// The listener on desktops where the input hook cannot run: no X display at all, and an X
// server without the RECORD extension. Snapshots go on and tell the page.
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

void expect_unsupported_with(ActivityMonitor& monitor, const std::string& error) {
    ASSERT_TRUE(eventually([&] { return !monitor.snapshot(false).supported; }));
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
    monitor.start();
    expect_unsupported_with(monitor, "no X display");
}

TEST(ActivityHookFailure, WithoutRecordSnapshotsSayUnsupported) {
    activity_test::PrivateXServer server({"-extension", "RECORD"});
    ASSERT_FALSE(server.display().empty()) << "Xvfb did not start";
    ActivityMonitor monitor(steady_clock_source(), x11_record_hook(server.display()));
    monitor.start();
    expect_unsupported_with(monitor, "no RECORD extension");
}

}  // namespace
