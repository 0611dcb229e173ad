/*
 * Turns the bytes one connection has sent so far into a verdict on its request head and, once the
 * head is whole, into the path and the query's code, state and error. Only the first
 * kMaxRequestHeadBytes are searched for the empty line, so a head that never ends is reported
 * TooLarge instead of being read on without limit.
 */
#include "auth/loopback_request.hpp"

#include "common/form_urlencoded.hpp"
#include "common/utf8_text.hpp"

namespace velmor::auth {
namespace {

// Where the head ends: just past the empty line that closes it.
std::optional<std::size_t> head_end(std::string_view bytes) {
    // Each line end is tested for an empty line right after it: in "GET / HTTP/1.1\r\n\r\n" the LF
    // at 15 is followed by the CR at 16 and the LF at 17, so the head ends at 18.
    for (std::size_t lf = bytes.find('\n'); lf != std::string_view::npos; lf = bytes.find('\n', lf + 1)) {
        std::size_t next = lf + 1;
        if (next < bytes.size() && bytes[next] == '\r') ++next;
        if (next < bytes.size() && bytes[next] == '\n') return next + 1;
    }
    return std::nullopt;
}

}  // namespace

LoopbackRequest parse_loopback_request(std::string_view received) {
    LoopbackRequest request;
    auto end = head_end(received.substr(0, kMaxRequestHeadBytes));
    if (!end) {
        // With no end found, the amount received decides: 8192 bytes or more can no longer hold a
        // head, while anything shorter may still grow.
        request.head = received.size() >= kMaxRequestHeadBytes ? LoopbackRequest::Head::TooLarge
                                                                : LoopbackRequest::Head::Incomplete;
        return request;
    }
    request.head = LoopbackRequest::Head::Complete;

    std::string_view head = received.substr(0, *end);
    std::string_view first = head.substr(0, head.find('\n'));
    if (!first.empty() && first.back() == '\r') first.remove_suffix(1);
    std::string line = utf8_lossy(first);
    auto words = split_unicode_white_space(line);
    // A first line with fewer than two words still counts as a Complete head, with an empty path
    // and no query fields.
    if (words.size() < 2) return request;
    std::string_view target = words[1];

    auto question = target.find('?');
    request.path = std::string(target.substr(0, question));
    // With no "?" the whole target is the path, and code, state and error stay absent.
    if (question == std::string_view::npos) return request;
    for (auto& [name, value] : form_urlencoded_parse(target.substr(question + 1))) {
        if (name == "code") request.code = std::move(value);
        else if (name == "state") request.state = std::move(value);
        else if (name == "error") request.error = std::move(value);
    }
    return request;
}

}  // namespace velmor::auth
