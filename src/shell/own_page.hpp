#pragma once
// What the program's process and the shell's module in WebKit's web process (web_extension/)
// must agree on: where the program's own page is served, and the names of the messages and
// page functions between the two. Header only: the module links nothing of the tree.
#include <string_view>

namespace velmor::shell {

// The scheme and origin every page of the program is served under.
inline constexpr std::string_view kScheme = "velmor";
inline constexpr std::string_view kOrigin = "velmor://localhost";

// A document of the program's own page: the origin itself or anything under it.
inline bool is_own_page_uri(std::string_view uri) {
    return uri.substr(0, kOrigin.size()) == kOrigin && (uri.size() == kOrigin.size() || uri[kOrigin.size()] == '/');
}

// A byte answer's memory file, and a page call with its reply; and the functions the module
// gives the bridge script (bridge.cpp spells the same names in its script).
inline constexpr const char* kBytesMessage = "velmor-bytes";
inline constexpr const char* kCallMessage = "velmor-call";
inline constexpr const char* kTakeFunction = "__VELMOR_BYTES__";
inline constexpr const char* kCallFunction = "__VELMOR_CALL__";

}  // namespace velmor::shell
