#pragma once
#include <chrono>
#include <memory>

#include "capture/backend.hpp"

namespace velmor::capture {

// Wayland: the desktop's screenshot portal (org.freedesktop.portal.Screenshot) on the
// session bus. The portal gives the whole desktop as one image, so the list has one screen.
// The portal's PNG file is read and then deleted: it would otherwise lie on disk unencrypted.
// `timeout` bounds each step: the question whether a portal runs (which may start one), and
// one screenshot request from the call to the portal's answer; a request that runs out is
// withdrawn. A portal that never answers costs the command thread at most that long.
std::unique_ptr<CaptureBackend> make_portal_backend(std::chrono::milliseconds timeout = std::chrono::seconds(30));

}  // namespace velmor::capture
