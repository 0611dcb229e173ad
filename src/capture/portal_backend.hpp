#pragma once
#include <chrono>
#include <memory>

#include "capture/backend.hpp"

namespace velmor::capture {

// Wayland: the desktop's screenshot portal (org.freedesktop.portal.Screenshot) on the
// session bus. The portal gives the whole desktop as one image, so the list has one screen.
// The portal's PNG file is read and then deleted: it would otherwise lie on disk unencrypted.
std::unique_ptr<CaptureBackend> make_portal_backend(std::chrono::milliseconds timeout = std::chrono::seconds(30));

}  // namespace velmor::capture
