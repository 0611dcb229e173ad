// The PNG writer against libpng's decoder: every size and band split gives the same pixels,
// and the file holds nothing but IHDR, IDAT and IEND with RGBA at 8 bits.
#include <gtest/gtest.h>

#include <random>

#include "capture/pixels.hpp"
#include "capture/png_encoder.hpp"
#include "test_support.hpp"

namespace velmor::capture::testing {
namespace {

std::vector<std::uint8_t> screen_like(std::uint32_t w, std::uint32_t h, unsigned seed) {
    // Flat areas, gradients and noise, so that every filter type gets chosen somewhere.
    std::mt19937 rng(seed);
    std::vector<std::uint8_t> px(std::size_t{w} * h * 4);
    for (std::uint32_t y = 0; y < h; ++y)
        for (std::uint32_t x = 0; x < w; ++x) {
            std::uint8_t* p = &px[(std::size_t{y} * w + x) * 4];
            const unsigned zone = (x / 16 + y / 8) % 3;
            p[0] = zone == 0 ? 200 : zone == 1 ? static_cast<std::uint8_t>(x + y) : static_cast<std::uint8_t>(rng());
            p[1] = zone == 0 ? 30 : static_cast<std::uint8_t>(x * 3);
            p[2] = zone == 2 ? static_cast<std::uint8_t>(rng()) : static_cast<std::uint8_t>(y * 2);
            p[3] = 255;
        }
    return px;
}

TEST(PngEncoder, DecodesToTheSamePixels) {
    struct Case {
        const char* name;
        std::uint32_t w, h;
        unsigned threads;
    };
    const Case cases[] = {
        {"one pixel", 1, 1, 0},
        {"one row", 37, 1, 0},
        {"one column", 1, 53, 0},
        {"odd size, single band", 131, 67, 1},
        {"odd size, many bands", 131, 67, 8},
        {"more bands than rows allow", 64, 20, 8},
        {"wide screen slice", 1920, 40, 0},
    };
    for (const auto& c : cases) {
        const auto px = screen_like(c.w, c.h, c.w * 31 + c.h);
        auto png = encode_png(px.data(), c.w, c.h, {c.threads});
        ASSERT_TRUE(png) << c.name << ": " << png.error();
        auto decoded = decode_png(*png);
        ASSERT_TRUE(decoded) << c.name;
        EXPECT_EQ(decoded->width, c.w) << c.name;
        EXPECT_EQ(decoded->height, c.h) << c.name;
        EXPECT_TRUE(decoded->rgba == px) << c.name;
        EXPECT_EQ(png_chunk_types(*png), (std::vector<std::string>{"IHDR", "IDAT", "IEND"})) << c.name;
        // IHDR: bit depth 8, colour type 6, compression 0, filter 0, no interlace.
        EXPECT_EQ(std::vector<std::uint8_t>(png->begin() + 24, png->begin() + 29),
                  (std::vector<std::uint8_t>{8, 6, 0, 0, 0}))
            << c.name;
    }
}

TEST(PngEncoder, RefusesAnEmptyImage) {
    std::uint8_t px[4] = {};
    EXPECT_FALSE(encode_png(px, 0, 1));
    EXPECT_FALSE(encode_png(px, 1, 0));
}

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
}  // namespace velmor::capture::testing
