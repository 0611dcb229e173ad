#pragma once
#include <string>

namespace velmor {

// A fresh random UUID (version 4, RFC 9562) in lower-case hyphenated text, 36 characters.
std::string new_uuid_v4();

}  // namespace velmor
