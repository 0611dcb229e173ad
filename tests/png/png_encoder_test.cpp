// The PNG writer against libpng's decoder: every size and band split gives the same pixels,
// and the file holds nothing but IHDR, IDAT and IEND with RGBA at 8 bits.
#include <gtest/gtest.h>

#include <random>

#include <libdeflate.h>
#include <zlib.h>

#include "png/deflate_join.hpp"
#include "png/png_encoder.hpp"
#include "png_decode.hpp"

namespace velmor::png {
namespace {

using velmor::testing::decode_png;
using velmor::testing::png_chunk_types;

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

class PngEncoder : public ::testing::TestWithParam<PngOptions::Deflate> {};

TEST_P(PngEncoder, DecodesToTheSamePixels) {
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
        auto png = encode_png(px.data(), c.w, c.h, {c.threads, GetParam()});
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

INSTANTIATE_TEST_SUITE_P(Deflate, PngEncoder,
                         ::testing::Values(PngOptions::Deflate::Libdeflate, PngOptions::Deflate::Zlib),
                         [](const auto& info) {
                             return info.param == PngOptions::Deflate::Libdeflate ? "Libdeflate" : "Zlib";
                         });

TEST(PngEncoderInput, RefusesAnEmptyImage) {
    std::uint8_t px[4] = {};
    EXPECT_FALSE(encode_png(px, 0, 1));
    EXPECT_FALSE(encode_png(px, 1, 0));
}

std::vector<std::uint8_t> raw_deflate(const std::vector<std::uint8_t>& in, int level) {
    libdeflate_compressor* c = libdeflate_alloc_compressor(level);
    std::vector<std::uint8_t> out(libdeflate_deflate_compress_bound(c, in.size()));
    out.resize(libdeflate_deflate_compress(c, in.data(), in.size(), out.data(), out.size()));
    libdeflate_free_compressor(c);
    return out;
}

// Inflates a raw stream with zlib; nullopt unless it ends properly at the end of the data.
std::optional<std::vector<std::uint8_t>> raw_inflate(const std::vector<std::uint8_t>& in, std::size_t expected) {
    z_stream z{};
    inflateInit2(&z, -15);
    std::vector<std::uint8_t> out(expected + 16);
    z.next_in = const_cast<Bytef*>(in.data());
    z.avail_in = static_cast<uInt>(in.size());
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    const int rc = inflate(&z, Z_FINISH);
    const bool ok = rc == Z_STREAM_END && z.avail_in == 0;
    out.resize(z.total_out);
    inflateEnd(&z);
    return ok ? std::optional(out) : std::nullopt;
}

TEST(DeflateJoin, JoinedStreamsInflateAsOne) {
    // Pieces that make libdeflate choose stored blocks (noise), fixed codes (tiny input),
    // dynamic codes (text-like data) and several blocks per stream (long input).
    std::mt19937 rng(5);
    std::vector<std::uint8_t> noise(70000), tiny = {1, 2, 3}, text, longer;
    for (auto& b : noise) b = static_cast<std::uint8_t>(rng());
    for (int i = 0; i < 20000; ++i) text.push_back(static_cast<std::uint8_t>("velmor tracker "[i % 15] + (i / 997) % 3));
    for (std::uint32_t i = 0; i < 400000; ++i) longer.push_back(static_cast<std::uint8_t>((i * i) >> 9));
    const std::vector<std::vector<std::uint8_t>> pieces = {noise, tiny, text, longer, tiny, {}};
    for (int level : {1, 6, 12}) {
        for (std::size_t first = 0; first < pieces.size(); ++first) {
            // Every piece once before another, the last one left final.
            std::vector<std::uint8_t> joined, plain;
            for (std::size_t k = 0; k < pieces.size(); ++k) {
                const auto& piece = pieces[(first + k) % pieces.size()];
                auto stream = raw_deflate(piece, level);
                if (k + 1 < pieces.size()) {
                    ASSERT_TRUE(make_joinable(stream)) << level << " " << k;
                }
                joined.insert(joined.end(), stream.begin(), stream.end());
                plain.insert(plain.end(), piece.begin(), piece.end());
            }
            auto inflated = raw_inflate(joined, plain.size());
            ASSERT_TRUE(inflated) << "level " << level << ", start " << first;
            EXPECT_TRUE(*inflated == plain) << "level " << level << ", start " << first;
        }
    }
}

TEST(DeflateJoin, LeavesMalformedStreamsAlone) {
    auto good = raw_deflate(std::vector<std::uint8_t>(5000, 7), 1);
    const std::vector<std::vector<std::uint8_t>> bad = {
        {},
        {0x07},                                       // reserved block type
        {0x00, 0x05, 0x00, 0x00, 0x00},               // stored block whose NLEN does not match
        std::vector<std::uint8_t>(good.begin(), good.end() - 1),  // cut short
        [&] { auto g = good; g.push_back(0); return g; }(),      // trailing byte
    };
    for (std::size_t i = 0; i < bad.size(); ++i) {
        auto copy = bad[i];
        EXPECT_FALSE(make_joinable(copy)) << i;
        EXPECT_EQ(copy, bad[i]) << i;
    }
}

}  // namespace
}  // namespace velmor::png
