#pragma once
// The three capture commands as the dispatcher calls them, with arguments already read.
// Each answers the JSON text of the command's value, or the display text of the
// CaptureError (the dispatcher sends it to the page as a JSON string).
#include <cstdint>
#include <string>
#include <vector>

#include "common/result.hpp"
#include "shell/shell_handle.hpp"

namespace velmor::capture {

using CommandAnswer = Result<std::string, std::string>;

// CaptureResponse as JSON; `capture_all` false when the page left captureAll out or null.
CommandAnswer capture_screenshot(const shell::ShellHandle& app, bool capture_all);
// The decrypted PNG as a JSON array of byte values, written straight into text.
CommandAnswer read_capture_file(const shell::ShellHandle& app, const std::string& path);
// The same read with the PNG's bytes as they are, for a page that takes bytes.
Result<std::vector<std::uint8_t>, std::string> read_capture_png(const shell::ShellHandle& app, const std::string& path);
// "null" once the file is gone.
CommandAnswer delete_capture(const shell::ShellHandle& app, const std::string& path);

}  // namespace velmor::capture
