#pragma once
// The program's windows, one row each; the page keeps the same table.
#include <array>
#include <string_view>

#include "common/result.hpp"
#include "shell/shell_handle.hpp"

namespace velmor::app {

// Sizes are logical pixels.
struct WindowSpec {
    std::string_view label;
    std::string_view title;
    std::string_view route;  // after "#"
    double width, height;
    double min_width, min_height;
    bool resizable;
};

inline constexpr std::array<WindowSpec, 4> kWindowTable{{
    {"tracker", "Velmor Tracker", "/tracker", 400, 720, 380, 680, true},
    {"diary", "سجل الساعات", "/diary", 1120, 720, 980, 680, true},
    {"settings", "الإعدادات", "/settings", 980, 720, 880, 640, true},
    {"about", "حول التتبع", "/about", 640, 520, 560, 480, true},
}};

// The row of exactly this label (case-sensitive), if any.
const WindowSpec* find_window_spec(std::string_view label);

// What the shell creates for a row: "index.html#" + route, centred, otherwise the
// shell's defaults.
shell::WindowOptions window_options(const WindowSpec& spec);

// Shows and focuses the open window of `label`, or creates it from its row. A label
// outside the table does nothing. Fails only with the shell's error when creation fails.
Status<std::string> show_or_create_window(const shell::ShellHandle& app, std::string_view label);

}  // namespace velmor::app
