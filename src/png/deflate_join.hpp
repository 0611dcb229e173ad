#pragma once
// Joining whole-buffer deflate streams into one. libdeflate compresses fast and well but
// only whole buffers, each ending with a final block; PNG wants one zlib stream. A stream
// made "joinable" has its final bit cleared and an empty stored block appended, so it ends
// on a byte boundary and the next stream's blocks follow it as part of the same stream.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace velmor::png {

struct DeflateLayout {
    std::size_t final_header_bit = 0;  // bit offset of the final block's header
    std::size_t end_bit = 0;           // bit offset just past the final block's end-of-block code
};

// Walks the blocks of a complete raw deflate stream without producing output; nullopt when
// the data is not a well-formed stream.
std::optional<DeflateLayout> scan_deflate_blocks(std::span<const std::uint8_t> stream);

// Rewrites a complete raw deflate stream in place so that another may follow it; false
// (stream untouched) when it is not well-formed.
bool make_joinable(std::vector<std::uint8_t>& stream);

}  // namespace velmor::png
