#pragma once
#include <memory>
#include <optional>
#include <string>

#include "capture/backend.hpp"

namespace velmor::capture {

// Screens are the RandR monitors (primary first), or the whole root window when the server
// has no monitor list. Images are read through MIT-SHM, or with plain GetImage when shared
// memory is unavailable (a remote server). `display`: none for $DISPLAY; `use_shm` false
// reads every image the plain way.
std::unique_ptr<CaptureBackend> make_x11_backend(std::optional<std::string> display = std::nullopt,
                                                 bool use_shm = true);

}  // namespace velmor::capture
