#pragma once
// The three capture commands as the dispatcher calls them, with arguments already read.
// Each answers the JSON text of the command's value, or the display text of the
// CaptureError (the dispatcher sends it to the page as a JSON string).
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "common/app_data.hpp"
#include "common/result.hpp"

namespace velmor::capture {

using CommandAnswer = Result<std::string, std::string>;

// CaptureResponse as JSON; `capture_all` false when the page left captureAll out or null.
CommandAnswer capture_screenshot(const AppData& app, bool capture_all);
// The decrypted PNG as a JSON array of byte values, written straight into text.
CommandAnswer read_capture_file(const AppData& app, const std::string& path);
// The same read with the PNG's bytes as they are, for a page that takes bytes.
Result<std::vector<std::uint8_t>, std::string> read_capture_png(const AppData& app, const std::string& path);
// Whether a capture file must stay although its caller is done with it (another record
// still needs it), or the error text of that check.
using StillNeeded = std::function<Result<bool, std::string>(const std::string& path)>;

// "null" once the file is gone, or when `still_needed` keeps it. A path outside the captures
// folder is refused first either way.
CommandAnswer delete_capture(const AppData& app, const std::string& path,
                             const StillNeeded& still_needed = {});

}  // namespace velmor::capture
