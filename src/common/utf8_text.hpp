#pragma once
#include <string>
#include <string_view>
#include <vector>

namespace velmor {

// Whether `bytes` is valid UTF-8 (no overlong forms, surrogates or code points past U+10FFFF).
bool is_valid_utf8(std::string_view bytes);

// Valid UTF-8 with every invalid sequence replaced by U+FFFD, one replacement per maximal
// invalid subpart (the WHATWG "UTF-8 decode" rule).
std::string utf8_lossy(std::string_view bytes);

// Whether `cp` has the Unicode White_Space property.
bool is_unicode_white_space(char32_t cp);

// `text` (valid UTF-8) without Unicode White_Space at either end.
std::string_view trim_unicode_white_space(std::string_view text);

// The words of `text` (valid UTF-8) between runs of Unicode White_Space.
std::vector<std::string_view> split_unicode_white_space(std::string_view text);

}  // namespace velmor
