#include "common/desktop_session.hpp"

#include <cstdlib>
#include <string_view>

namespace velmor {

namespace {
bool set(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr && *value != '\0';
}
}  // namespace

bool wayland_session() {
    if (set("WAYLAND_DISPLAY")) return true;
    // A Wayland session whose variables lack WAYLAND_DISPLAY still has no X11 desktop to read.
    const char* type = std::getenv("XDG_SESSION_TYPE");
    return !x_display_named() && type != nullptr && std::string_view(type) == "wayland";
}

bool x_display_named() { return set("DISPLAY"); }

}  // namespace velmor
