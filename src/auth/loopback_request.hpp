#pragma once
// One HTTP request head as it arrives on the sign-in listener, read without any I/O: the
// bytes of one connection so far in, a verdict out. The listener calls it after every
// read; the fuzzer calls it with anything at all.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace velmor::auth {

// A browser's redirect carries a short head; anything longer is not the callback.
inline constexpr std::size_t kMaxRequestHeadBytes = 8192;

struct LoopbackRequest {
    enum class Head {
        Incomplete,  // no empty line yet: read on
        Complete,
        TooLarge,  // kMaxRequestHeadBytes arrived without the end of the head
    };
    Head head = Head::Incomplete;
    // Of a complete head only: the request target's path as sent (before any "?"), and the
    // query's `code`, `state` and `error` (a repeated name counts with its last value).
    std::string path;
    std::optional<std::string> code;
    std::optional<std::string> state;
    std::optional<std::string> error;
};

// The head ends at the first empty line (CR LF or a lone LF). Its first line is split at
// runs of white space; the second word is the target, cut at its first "?", the rest
// decoded as application/x-www-form-urlencoded. Invalid UTF-8 reads as U+FFFD.
LoopbackRequest parse_loopback_request(std::string_view received);

}  // namespace velmor::auth
