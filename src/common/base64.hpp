#pragma once
#include <span>
#include <string>

namespace velmor {

// Base64 with the URL-safe alphabet ("-" and "_") and no "=" padding (RFC 4648 section 5).
std::string base64url_encode(std::span<const unsigned char> bytes);

}  // namespace velmor
