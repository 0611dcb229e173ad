#pragma once
#include <cstdint>
#include <vector>

namespace velmor::shell {

// Pixels with 8 bits per channel in the order R, G, B, A, rows from the top.
struct RgbaImage {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> rgba;  // width * height * 4 bytes
};

}  // namespace velmor::shell
