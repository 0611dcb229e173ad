#pragma once
// Installing a verified update: the program has no package of its own, so the new
// executable takes the place of the running one's file in one rename. The running
// process goes on with the old file; the next start runs the new one.
#include <cstdint>
#include <filesystem>

#include "common/result.hpp"
#include "shell/extensions/update_error.hpp"

namespace velmor::shell {

// The file of the running executable.
Result<std::filesystem::path, UpdateError> running_executable();

// Copies the `size` bytes of the file open as `source` (read from offset 0 by position, a
// piece at a time) beside `target`, with the target's permission bits, flushes the copy to
// disk and renames it over `target`. On any failure `target` is left as it was.
Status<UpdateError> replace_file_atomically(const std::filesystem::path& target, int source, std::uint64_t size);

}  // namespace velmor::shell
