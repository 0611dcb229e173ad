#include "capture/backend.hpp"

#include <cstdlib>
#include <mutex>

#include "capture/portal_backend.hpp"
#include "capture/x11_backend.hpp"

namespace velmor::capture {

namespace {
bool wayland_session() {
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    if (wayland != nullptr && *wayland != '\0') return true;
    // A Wayland session whose variables lack WAYLAND_DISPLAY still has no X11 desktop to read.
    const char* display = std::getenv("DISPLAY");
    const char* type = std::getenv("XDG_SESSION_TYPE");
    return (display == nullptr || *display == '\0') && type != nullptr && std::string_view(type) == "wayland";
}
}  // namespace

CaptureBackend& default_backend() {
    static std::once_flag once;
    static std::unique_ptr<CaptureBackend> backend;
    std::call_once(once, [] { backend = wayland_session() ? make_portal_backend() : make_x11_backend(); });
    return *backend;
}

}  // namespace velmor::capture
