// The Base64 codec: the strict decoder accepts only canonical text, so what it accepts
// encodes back to the very same text; any bytes encode to text it accepts.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "common/base64.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    if (auto bytes = velmor::base64_decode_strict(text)) {
        if (velmor::base64_encode(*bytes) != text) __builtin_trap();
    }
    const std::span<const std::uint8_t> raw(data, size);
    auto decoded = velmor::base64_decode_strict(velmor::base64_encode(raw));
    if (!decoded || !std::equal(decoded->begin(), decoded->end(), raw.begin(), raw.end())) __builtin_trap();
    const std::string url = velmor::base64url_encode(std::span<const unsigned char>(data, size));
    if (url.size() != (size * 4 + 2) / 3 || url.find_first_of("+/=") != std::string::npos) __builtin_trap();
    return 0;
}
