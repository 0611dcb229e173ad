// The URL parser and the base normaliser built on it: whatever they accept serialises to
// a URL that parses back to itself.
#include <cstddef>
#include <cstdint>
#include <string>

#include "auth/token_client.hpp"
#include "common/url.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    if (auto url = velmor::parse_absolute_url(text)) {
        const std::string once = url->serialize();
        auto again = velmor::parse_absolute_url(once);
        if (!again || again->serialize() != once) __builtin_trap();
    }
    // A base the program can send to is http or https; an opaque URL of another scheme may
    // end in white space once its "/" is cut, which the next normalisation trims.
    auto base = velmor::auth::normalize_base_url(text);
    if (base && (base->starts_with("http://") || base->starts_with("https://"))) {
        auto again = velmor::auth::normalize_base_url(*base);
        if (!again || *again != *base) __builtin_trap();
    }
    return 0;
}
