#include "common/process_stop.hpp"

#include <cstdio>
#include <cstdlib>

namespace velmor {

void stop_process(std::string_view message) {
    std::fwrite(message.data(), 1, message.size(), stderr);
    std::fputc('\n', stderr);
    std::fflush(stderr);
    // Not exit(): the caller may be a detached thread while the UI thread still runs,
    // and static destructors must not run under it.
    std::_Exit(101);
}

}  // namespace velmor
