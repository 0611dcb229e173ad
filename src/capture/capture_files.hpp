#pragma once
// Screenshots into encrypted capture files in <data dir>/captures, reading them back and
// deleting them. Paths from outside reach only capture files in the captures folder
// (capture_path.hpp).
#include <cstdint>
#include <string>
#include <vector>

#include "capture/backend.hpp"
#include "capture/capture_error.hpp"
#include "capture/capture_path.hpp"
#include "capture/capture_records.hpp"
#include "capture/crypto/capture_key.hpp"
#include "common/result.hpp"
#include "common/app_data.hpp"

namespace velmor::capture {

// The first screen, or every screen when `capture_all`; one capture file per captured screen.
Result<CaptureResponse, CaptureError> capture_screens(const AppData& app, bool capture_all);
Result<CaptureResponse, CaptureError> capture_screens(const AppData& app, bool capture_all,
                                                      CaptureBackend& backend, crypto::KeyCell& key);

// The decrypted PNG of a capture file.
Result<std::vector<std::uint8_t>, CaptureError> read_capture(const AppData& app, const std::string& path);
Result<std::vector<std::uint8_t>, CaptureError> read_capture(const AppData& app, const std::string& path,
                                                             crypto::KeyCell& key);

// A file that is not there counts as deleted.
Status<CaptureError> delete_capture_file(const AppData& app, const std::string& path);

}  // namespace velmor::capture
