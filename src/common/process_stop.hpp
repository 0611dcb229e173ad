#pragma once
#include <string_view>

namespace velmor {

// Ends the process at once with status 101 after writing `message` and a newline to
// standard error. For broken invariants only: nothing is unwound or flushed but stderr.
[[noreturn]] void stop_process(std::string_view message);

}  // namespace velmor
