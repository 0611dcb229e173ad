#pragma once
// The one Base64 codec (RFC 4648): the standard alphabet with "=" padding (the capture
// key's stored form, minisign keys and signatures) and the URL-safe alphabet without
// padding (PKCE).
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace velmor {

// Standard alphabet, "=" padding.
std::string base64_encode(std::span<const std::uint8_t> bytes);

// Accepts only the canonical padded standard form: length a multiple of 4, padding present
// where needed, spare bits of the last character zero, nothing outside the alphabet (no
// white space). The same text therefore always stands for one byte string.
std::optional<std::vector<std::uint8_t>> base64_decode_strict(std::string_view text);

// Base64 with the URL-safe alphabet ("-" and "_") and no "=" padding (RFC 4648 section 5).
std::string base64url_encode(std::span<const unsigned char> bytes);

}  // namespace velmor
