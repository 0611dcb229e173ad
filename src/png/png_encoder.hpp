#pragma once
// PNG writer for screenshots: RGBA, 8 bits, not interlaced, no ancillary chunks; adaptive
// per-row filtering and the fastest deflate level. Row bands are filtered and compressed on
// several threads and joined into one zlib stream, so the output is an ordinary PNG.
#include <cstdint>
#include <string>
#include <vector>

#include "common/result.hpp"

namespace velmor::png {

struct PngOptions {
    // 0: one band per hardware thread (at most 8).
    unsigned threads = 0;
    // libdeflate's fastest level compresses better than zlib's and faster; zlib stays as the
    // streaming alternative.
    enum class Deflate { Libdeflate, Zlib } deflate = Deflate::Libdeflate;
};

// `rgba`: width * height pixels, 4 bytes each, rows from the top.
Result<std::vector<std::uint8_t>, std::string> encode_png(const std::uint8_t* rgba, std::uint32_t width,
                                                          std::uint32_t height, const PngOptions& options = {});

namespace detail {
// The filtered scanlines of rows [first_row, end_row): per row its filter type, then the
// filtered bytes, as they go into deflate. `out` holds (1 + 4 * width) bytes per row.
void filter_rows(const std::uint8_t* rgba, std::uint32_t width, std::uint32_t first_row, std::uint32_t end_row,
                 std::uint8_t* out);
}  // namespace detail

}  // namespace velmor::png
