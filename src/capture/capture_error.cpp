#include "capture/capture_error.hpp"

#include <cstring>

namespace velmor::capture {

CaptureError CaptureError::io_errno(int error_number) {
    return io(std::string(std::strerror(error_number)) + " (os error " + std::to_string(error_number) + ")");
}

std::string CaptureError::display() const {
    switch (kind_) {
        case Kind::Crypto: return "crypto error: " + crypto_.display();
        case Kind::NotSupported: return "capture not supported: " + detail_;
        case Kind::Io: return "io error: " + detail_;
        case Kind::CaptureFailed: return "capture error: " + detail_;
    }
    return {};
}

}  // namespace velmor::capture
