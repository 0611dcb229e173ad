#pragma once
// Standard-alphabet Base64 with "=" padding, as the capture key is stored.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace velmor::capture::crypto {

std::string base64_encode(std::span<const std::uint8_t> bytes);

// Accepts only the canonical padded form: length a multiple of 4, padding present where
// needed, spare bits of the last character zero, nothing outside the alphabet.
// The same text therefore always stands for one key.
std::optional<std::vector<std::uint8_t>> base64_decode_strict(std::string_view text);

}  // namespace velmor::capture::crypto
