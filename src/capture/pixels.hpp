#pragma once
// In-place pixel passes over 4-byte pixels, vectorised by the compiler.
#include <cstddef>
#include <cstdint>

namespace velmor::capture {

// Exchanges bytes 0 and 2 of every pixel: B, G, R, A becomes R, G, B, A and back.
void swap_red_blue(std::uint8_t* pixels, std::size_t pixel_count);

// Sets byte 3 of every pixel to 255 (display servers leave the padding byte undefined).
void make_opaque(std::uint8_t* pixels, std::size_t pixel_count);

}  // namespace velmor::capture
