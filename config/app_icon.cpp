#include "config/app_icon.hpp"

#include <algorithm>
#include <cmath>

namespace velmor::config {

std::vector<std::uint8_t> draw_app_icon(int size) {
    // Drawn on a 32-unit grid and scaled; each pixel takes 4 x 4 samples for smooth edges.
    const double s = size / 32.0;
    auto rounded_rect_inside = [](double x, double y, double x0, double y0, double x1, double y1, double r) {
        const double cx = std::clamp(x, x0 + r, x1 - r), cy = std::clamp(y, y0 + r, y1 - r);
        return (x - cx) * (x - cx) + (y - cy) * (y - cy) <= r * r && x >= x0 && x <= x1 && y >= y0 && y <= y1;
    };
    // One half of the chain: a rounded ring open towards the middle.
    auto link_half = [&](double x, double y, double x0, double x1, bool open_right) {
        const bool outer = rounded_rect_inside(x, y, x0, 11, x1, 21, 5);
        const bool inner = rounded_rect_inside(x, y, x0 + 2.5, 13.5, x1 - 2.5, 18.5, 2.5);
        const bool gap = open_right ? x > x1 - 3 && y > 13.5 && y < 18.5 : x < x0 + 3 && y > 13.5 && y < 18.5;
        return outer && !inner && !gap;
    };
    std::vector<std::uint8_t> px(static_cast<std::size_t>(size) * size * 4, 0);
    for (int py = 0; py < size; ++py) {
        for (int pxl = 0; pxl < size; ++pxl) {
            int square = 0, white = 0;
            for (int sy = 0; sy < 4; ++sy) {
                for (int sx = 0; sx < 4; ++sx) {
                    const double x = (pxl + (sx + 0.5) / 4) / s, y = (py + (sy + 0.5) / 4) / s;
                    if (!rounded_rect_inside(x, y, 0, 0, 32, 32, 6.5)) continue;
                    ++square;
                    const bool bar = x >= 12 && x <= 20 && y >= 14.75 && y <= 17.25;
                    if (link_half(x, y, 4, 15.5, true) || link_half(x, y, 16.5, 28, false) || bar) ++white;
                }
            }
            auto* p = &px[(static_cast<std::size_t>(py) * size + pxl) * 4];
            if (square == 0) continue;
            const double w = white / double(square);
            p[0] = static_cast<std::uint8_t>(std::lround(0x4f + (255 - 0x4f) * w));
            p[1] = static_cast<std::uint8_t>(std::lround(0x46 + (255 - 0x46) * w));
            p[2] = static_cast<std::uint8_t>(std::lround(0xe5 + (255 - 0xe5) * w));
            p[3] = static_cast<std::uint8_t>(std::lround(255.0 * square / 16));
        }
    }
    return px;
}

}  // namespace velmor::config
