#pragma once
// Installing a verified update: the program has no package of its own, so the new
// executable takes the place of the running one's file in one rename. The running
// process goes on with the old file; the next start runs the new one.
#include <cstdint>
#include <filesystem>
#include <span>

#include "common/result.hpp"
#include "shell/extensions/update_error.hpp"

namespace velmor::shell {

// The file of the running executable.
Result<std::filesystem::path, UpdateError> running_executable();

// Writes `bytes` beside `target`, with the target's permission bits, flushes it to disk
// and renames it over `target`. On any failure `target` is left as it was.
Status<UpdateError> replace_file_atomically(const std::filesystem::path& target, std::span<const std::uint8_t> bytes);

}  // namespace velmor::shell
