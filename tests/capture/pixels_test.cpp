// The pixel conversions of the capture backends: each touches only its own bytes.
#include <gtest/gtest.h>

#include <cstdint>
#include <utility>
#include <vector>

#include "capture/pixels.hpp"

namespace velmor::capture {
namespace {

TEST(Pixels, SwapAndOpaqueTouchOnlyTheirBytes) {
    // Lengths around vector widths, so the tails are covered too.
    for (std::size_t n : {0u, 1u, 7u, 8u, 9u, 31u, 64u, 1001u}) {
        std::vector<std::uint8_t> px(n * 4);
        for (std::size_t i = 0; i < px.size(); ++i) px[i] = static_cast<std::uint8_t>(i * 7 + 3);
        auto expected = px;
        for (std::size_t i = 0; i < n; ++i) std::swap(expected[i * 4], expected[i * 4 + 2]);
        swap_red_blue(px.data(), n);
        EXPECT_EQ(px, expected) << n;
        for (std::size_t i = 0; i < n; ++i) expected[i * 4 + 3] = 255;
        make_opaque(px.data(), n);
        EXPECT_EQ(px, expected) << n;
    }
}

}  // namespace
}  // namespace velmor::capture
