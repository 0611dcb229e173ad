#include "capture/pixels.hpp"

#include <bit>
#include <cstring>

namespace velmor::capture {

static_assert(std::endian::native == std::endian::little, "pixel words are read as little-endian");

// Word loops without aliasing hazards vectorise to shuffles/masks; the AVX2 clone runs where
// the CPU has it, the baseline SSE2 version elsewhere.
__attribute__((target_clones("avx2", "default")))
void swap_red_blue(std::uint8_t* pixels, std::size_t pixel_count) {
    for (std::size_t i = 0; i < pixel_count; ++i) {
        std::uint32_t v;
        std::memcpy(&v, pixels + i * 4, 4);
        v = (v & 0xFF00FF00u) | ((v >> 16) & 0xFFu) | ((v & 0xFFu) << 16);
        std::memcpy(pixels + i * 4, &v, 4);
    }
}

__attribute__((target_clones("avx2", "default")))
void make_opaque(std::uint8_t* pixels, std::size_t pixel_count) {
    for (std::size_t i = 0; i < pixel_count; ++i) pixels[i * 4 + 3] = 0xFF;
}

}  // namespace velmor::capture
