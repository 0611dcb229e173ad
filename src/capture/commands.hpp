#pragma once
// The three capture commands as the dispatcher calls them, with arguments already read.
// Each answers the JSON text of the command's value, or the display text of the
// CaptureError (the dispatcher sends it to the page as a JSON string).
#include <string>

#include "common/result.hpp"
#include "common/app_data.hpp"

namespace velmor::capture {

using CommandAnswer = Result<std::string, std::string>;

// CaptureResponse as JSON; `capture_all` false when the page left captureAll out or null.
CommandAnswer capture_screenshot(const AppData& app, bool capture_all);
// The decrypted PNG as a JSON array of byte values, written straight into text.
CommandAnswer read_capture_file(const AppData& app, const std::string& path);
// "null" once the file is gone.
CommandAnswer delete_capture(const AppData& app, const std::string& path);

}  // namespace velmor::capture
