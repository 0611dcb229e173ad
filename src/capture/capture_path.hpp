#pragma once
// The one check for capture paths that come from outside (the page's read_capture_file
// and delete_capture, the queue's file_path): only a regular file named like a capture
// file, directly in the captures folder of the application data directory, is reached.
//
// The check pins that folder as an open handle; reading and deleting then go through the
// handle and the bare file name without following links. Whatever is swapped into the
// given path after the check (a link, another folder) cannot lead anywhere else, and the
// database beside the folder is never a capture file.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "capture/capture_error.hpp"
#include "common/result.hpp"
#include "common/app_data.hpp"

namespace velmor::capture {

inline constexpr const char* kCapturesFolder = "captures";

// "capture-", 64 lower-case hexadecimal digits, "-", a monitor index in decimal, ".bin".
bool is_capture_file_name(std::string_view name);

// A capture file named by a path from outside: the captures folder as a handle, and the
// file's name in it.
class CapturePath {
public:
    CapturePath(CapturePath&& other) noexcept;
    CapturePath& operator=(CapturePath&&) = delete;
    ~CapturePath();

    // The open captures folder; -1 when there is no such folder yet (so no such file).
    int folder() const { return folder_; }
    const std::string& name() const { return name_; }

private:
    friend Result<CapturePath, CaptureError> ensure_app_data_path(const AppData&, const std::string&);
    CapturePath(int folder, std::string name) : folder_(folder), name_(std::move(name)) {}
    int folder_;
    std::string name_;
};

// Accepts `path` when its last component is a capture file name and the folder it names
// is the captures folder of the data directory (the same folder, however the path reaches
// it: through a link to the data directory, or relative to the working directory).
// Refusal: CaptureError::NotSupported kOutsideDataDir.
Result<CapturePath, CaptureError> ensure_app_data_path(const AppData& app, const std::string& path);

// The whole file. A link is refused like a path outside, a folder is an io error.
Result<std::vector<std::uint8_t>, CaptureError> read_capture_bytes(const CapturePath& file);

// A file that is not there counts as deleted; a link is refused, not followed or removed.
Status<CaptureError> remove_capture(const CapturePath& file);

}  // namespace velmor::capture
