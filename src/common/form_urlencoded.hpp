#pragma once
// application/x-www-form-urlencoded as the WHATWG URL Standard defines it.
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace velmor {

using FormPairs = std::vector<std::pair<std::string, std::string>>;

// One name or value: ASCII letters, digits and "*-._" stay, a space becomes "+", every
// other byte becomes "%" and two upper-case hex digits.
std::string form_urlencode(std::string_view text);

// The pairs as name "=" value joined with "&", in the given order.
std::string form_urlencoded_serialize(const FormPairs& pairs);

// Every byte sequence "%" hex hex replaced by its byte; a "%" without two hex digits stays.
std::string percent_decode(std::string_view text);

// The pairs of `query` in order: empty pairs skipped, name and value split at the first "="
// (none: empty value), "+" read as a space, escapes decoded, invalid UTF-8 replaced.
FormPairs form_urlencoded_parse(std::string_view query);

}  // namespace velmor
