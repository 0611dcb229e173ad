#pragma once
// What capture needs from the desktop: an ordered list of screens, and one screen's pixels.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "common/result.hpp"

namespace velmor::capture {

// One connected screen; the program knows it only by its position in the list.
struct ScreenInfo {
    std::string name;
    std::int32_t x = 0, y = 0;
    std::uint32_t width = 0, height = 0;
};

// A whole screen in physical pixels: rows from the top, 4 bytes per pixel in the order
// B, G, R, A with A = 255, no padding between rows. The buffer may be memory the backend
// shares with the display server; it is the holder's alone until released.
struct Image {
    std::uint32_t width = 0, height = 0;
    std::shared_ptr<std::uint8_t[]> pixels;
    std::size_t size() const { return std::size_t{width} * height * 4; }
};

class CaptureBackend {
public:
    virtual ~CaptureBackend() = default;
    // Stable in order within one call; may be empty.
    virtual Result<std::vector<ScreenInfo>, std::string> list_screens() = 0;
    virtual Result<Image, std::string> capture_screen(const ScreenInfo& screen) = 0;
    // A capture is done: what the backend kept to make the next screen of the same capture
    // faster (a screen-sized buffer) goes back to the system. Captures come minutes apart,
    // and a kept buffer is the size of the screen, three 4K monitors' worth at most.
    virtual void release_buffers() {}
};

// X11 through xcb when the session is X11; the desktop's screenshot portal on Wayland.
// Process-wide, made on first use; used from the command thread.
CaptureBackend& default_backend();

}  // namespace velmor::capture
