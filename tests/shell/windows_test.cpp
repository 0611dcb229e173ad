// The window table and the tray handlers on a real shell.
#include <gtest/gtest.h>

#include "harness.hpp"
#include "main/tray.hpp"
#include "main/windows.hpp"

namespace velmor::app {
namespace {

using shell::TrayEvent;
using shell::testing::TestApp;

TEST(WindowTable, RowsOpenAtIndexHtmlWithTheirRoute) {
    const auto options = window_options(*find_window_spec("settings"));
    EXPECT_EQ(options.url, "index.html#/settings");
    EXPECT_EQ(options.title, "الإعدادات");
    EXPECT_EQ(options.width, 980);
    EXPECT_EQ(options.height, 720);
    EXPECT_EQ(options.min_width, 880);
    EXPECT_EQ(options.min_height, 640);
    EXPECT_TRUE(options.resizable);
    EXPECT_TRUE(options.centered);
    // find_window_spec matches labels exactly: different case or a trailing space finds no row and
    // returns null.
    EXPECT_EQ(find_window_spec("Tracker"), nullptr);
    EXPECT_EQ(find_window_spec("tracker "), nullptr);
}

TEST(TrayImage, CompiledInImageIs32By32Rgba) {
    auto image = shell::decode_png(tray_icon_png());
    ASSERT_TRUE(image);
    EXPECT_EQ(image->width, 32);
    EXPECT_EQ(image->height, 32);
    ASSERT_EQ(image->rgba.size(), 32u * 32 * 4);
    // The first pixel's alpha byte, at index 3, lies in the rounded corner.
    EXPECT_EQ(image->rgba[3], 0);  // a rounded corner: transparent
    // Row 16, column 1 gives (16 * 32 + 1) * 4 = 2116 as the index of that pixel's red byte.
    const size_t edge = (16 * 32 + 1) * 4;  // left edge, middle row: the square's colour
    EXPECT_EQ(image->rgba[edge], 0x4f);
    EXPECT_EQ(image->rgba[edge + 1], 0x46);
    EXPECT_EQ(image->rgba[edge + 2], 0xe5);
    EXPECT_EQ(image->rgba[edge + 3], 255);
    const size_t bar = (16 * 32 + 16) * 4;  // the centre: the white bar of the link
    EXPECT_EQ(image->rgba[bar], 255);
    // An empty span is not a PNG, so decoding it yields no image.
    EXPECT_FALSE(shell::decode_png(std::span<const std::uint8_t>()));
}

TEST(ShowOrCreateWindow, OpensOnceThenShowsAndIgnoresLabelsOutsideTheTable) {
    std::vector<std::string> labels_after;
    std::vector<bool> results;
    TestApp* self = nullptr;
    TestApp t("main", "index.html#/idle", {}, [&](shell::ShellHandle& app) -> Status<std::string> {
        results.push_back(show_or_create_window(app, "Tracker").ok());
        results.push_back(show_or_create_window(app, "nothing").ok());
        handle_tray_menu(app, "tray-unknown");
        handle_tray_menu(app, "Tray-open");
        // A right click, a double click and pointer entry must all leave the tracker unopened.
        handle_tray_click(app, {TrayEvent::Kind::Click, TrayEvent::Button::Right, TrayEvent::ButtonState::Up});
        handle_tray_click(app, {TrayEvent::Kind::DoubleClick, TrayEvent::Button::Left, TrayEvent::ButtonState::Up});
        handle_tray_click(app, {TrayEvent::Kind::Enter, TrayEvent::Button::Left, TrayEvent::ButtonState::Up});
        EXPECT_FALSE(app.windows()->has_window("tracker"));
        // A press and its release: the first creates, the second only shows and focuses.
        handle_tray_click(app, {TrayEvent::Kind::Click, TrayEvent::Button::Left, TrayEvent::ButtonState::Down});
        handle_tray_click(app, {TrayEvent::Kind::Click, TrayEvent::Button::Left, TrayEvent::ButtonState::Up});
        // Asking twice for "diary" returns ok both times, yet only one diary page loads and
        // reports.
        results.push_back(show_or_create_window(app, "diary").ok());
        results.push_back(show_or_create_window(app, "diary").ok());
        return {};
    });
    self = &t;
    // The three expected reports come from the main window's "#/idle" page, the tracker and the
    // one diary window. A second tracker or diary page would add a fourth report.
    ASSERT_EQ(t.run_until([&] { return self->reports.size() == 3; }), 0);
    EXPECT_EQ(results, (std::vector<bool>{true, true, true, true}));
    ASSERT_EQ(t.reports.size(), 3u);
    const shell::testing::Report* diary = t.report_from("diary");
    const shell::testing::Report* tracker = t.report_from("tracker");
    ASSERT_NE(diary, nullptr);
    ASSERT_NE(tracker, nullptr);
    EXPECT_EQ(diary->result["href"], "velmor://localhost/index.html#/diary");
    EXPECT_EQ(diary->result["width"], 1120);
    EXPECT_EQ(tracker->result["href"], "velmor://localhost/index.html#/tracker");
    EXPECT_EQ(tracker->result["width"], 400);
    EXPECT_EQ(tracker->result["height"], 720);
}

// The predicate never becomes true, so only the quit item can end the loop. A timeout would set
// timed_out, which the test checks is false.
TEST(TrayMenuHandler, QuitEndsTheLoopWithStatusZero) {
    TestApp t("main", "index.html#/idle", {}, [](shell::ShellHandle& app) -> Status<std::string> {
        handle_tray_menu(app, "tray-quit");
        return {};
    });
    EXPECT_EQ(t.run_until([] { return false; }), 0);
    EXPECT_FALSE(t.timed_out);
}

}  // namespace
}  // namespace velmor::app
