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

// A page call and its reply (which carries a byte answer's memory file), and the function the
// module gives the bridge script to send calls with (bridge.cpp spells the same name in its
// script).
inline constexpr const char* kCallMessage = "velmor-call";
inline constexpr const char* kCallFunction = "__VELMOR_CALL__";

// For the benchmarks: with this variable in the environment of the program (its web
// processes inherit it), the module also gives the own page a function of that name
// answering the monotonic clock in milliseconds to the microsecond (the page's own clock
// moves in whole milliseconds in this engine, too coarse for a single call), or with "cpu"
// the CPU time of the page's script thread.
inline constexpr const char* kClockVariable = "VELMOR_MODULE_CLOCK";
inline constexpr const char* kClockFunction = "__VELMOR_CLOCK__";

}  // namespace velmor::shell
