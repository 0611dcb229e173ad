#pragma once
// The tray icon and its menu: what each item does, and building the icon at start-up.
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "common/result.hpp"
#include "shell/image.hpp"
#include "shell/shell_handle.hpp"
#include "shell/tray.hpp"

namespace velmor::app {

struct TrayMenuRow {
    std::string_view id;  // empty for the separator
    std::string_view label;
};

inline constexpr std::array<TrayMenuRow, 5> kTrayMenu{{
    {"tray-open", "فتح التطبيق"},
    {"tray-settings", "الإعدادات"},
    {"tray-about", "حول"},
    {"", ""},
    {"tray-quit", "إنهاء"},
}};

// A left click on the icon opens or brings up `tracker`; every other event does nothing.
void handle_tray_click(const shell::ShellHandle& app, const shell::TrayEvent& event);

// Acts on an activated menu item; an id outside the menu does nothing.
void handle_tray_menu(const shell::ShellHandle& app, std::string_view id);

// The compiled-in tray image (a 32 x 32 RGBA PNG).
std::span<const std::uint8_t> tray_icon_png();

// Builds the menu items and the menu, then the icon from `png` with both handlers.
// A `png` that does not decode is fatal: "tray icon missing", exit status 101.
// Errors: the shell's text from building the menu or the icon.
Status<std::string> build_tray(const shell::ShellHandle& app, std::span<const std::uint8_t> png = tray_icon_png());

}  // namespace velmor::app
