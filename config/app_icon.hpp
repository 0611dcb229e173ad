#pragma once
// The program's icon, one drawing for every size: the window and notification icons, the
// tray image and the packaging icons.
#include <cstdint>
#include <vector>

namespace velmor::config {

// A rounded #4f46e5 square with a white chain link, size x size RGBA, rows from the top.
std::vector<std::uint8_t> draw_app_icon(int size);

}  // namespace velmor::config
