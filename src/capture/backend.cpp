#include "capture/backend.hpp"

#include <mutex>

#include "capture/portal_backend.hpp"
#include "capture/x11_backend.hpp"
#include "common/desktop_session.hpp"

namespace velmor::capture {

CaptureBackend& default_backend() {
    static std::once_flag once;
    static std::unique_ptr<CaptureBackend> backend;
    std::call_once(once, [] { backend = wayland_session() ? make_portal_backend() : make_x11_backend(); });
    return *backend;
}

}  // namespace velmor::capture
