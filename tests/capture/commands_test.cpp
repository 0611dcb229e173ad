// The capture commands as the dispatcher sees them, on the real X server and keyring of the
// virtual desktop with the program's own backend and key.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "capture/commands.hpp"
#include "test_support.hpp"

namespace velmor::capture::testing {
namespace {

TEST(CaptureCommands, CaptureReadBackAndDelete) {
    TempDir dir;
    auto app = dir.app();
    auto shot = capture_screenshot(app, false);
    ASSERT_TRUE(shot) << shot.error();
    const auto response = nlohmann::json::parse(*shot);
    ASSERT_EQ(response["captures"].size(), 1u);
    const std::string path = response["captures"][0]["path"];

    auto read = read_capture_file(app, path);
    ASSERT_TRUE(read) << read.error();
    EXPECT_EQ(read->rfind("[137,80,78,71,13,10,26,10,", 0), 0u);
    const auto bytes = nlohmann::json::parse(*read).get<std::vector<std::uint8_t>>();
    EXPECT_EQ(bytes.size() + 28, fs::file_size(path));
    // The byte form reads the same PNG, byte for byte.
    auto png = read_capture_png(app, path);
    ASSERT_TRUE(png) << png.error();
    EXPECT_EQ(*png, bytes);

    EXPECT_EQ(delete_capture(app, path).value(), "null");
    EXPECT_FALSE(fs::exists(path));
    auto gone = read_capture_file(app, path);
    ASSERT_FALSE(gone);
    EXPECT_EQ(gone.error(), "io error: No such file or directory (os error 2)");
    EXPECT_EQ(read_capture_png(app, path).error(), gone.error());
    auto outside = delete_capture(app, "/etc/hostname");
    ASSERT_FALSE(outside);
    EXPECT_EQ(outside.error(), "capture not supported: attempted to access path outside app data dir");
}

}  // namespace
}  // namespace velmor::capture::testing
