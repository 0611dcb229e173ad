// The sign-in listener's request-head reader: any bytes a local program sends, cut at any
// point, as the listener sees them after each read.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "auth/loopback_request.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view received(reinterpret_cast<const char*>(data), size);
    using Head = velmor::auth::LoopbackRequest::Head;
    const auto whole = velmor::auth::parse_loopback_request(received);
    if (whole.head == Head::Incomplete && size >= velmor::auth::kMaxRequestHeadBytes) __builtin_trap();
    // Every prefix is read the same way the listener reads one more piece of it.
    for (std::size_t cut = size / 2; cut < size; cut += (size - cut + 1) / 2) {
        const auto part = velmor::auth::parse_loopback_request(received.substr(0, cut));
        // A head found complete stays complete, with the same content, when more arrives.
        if (part.head == Head::Complete &&
            (whole.head != Head::Complete || whole.path != part.path || whole.state != part.state ||
             whole.code != part.code || whole.error != part.error))
            __builtin_trap();
    }
    return 0;
}
