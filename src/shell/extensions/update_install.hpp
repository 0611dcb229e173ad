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
// disk and renames it over `target`. On any failure `target` is left as it was. The copy is
// named "." + the target's name + ".update-" and six letters or digits, and is held locked
// until it has taken the target's place; copies of earlier installs that ended before that
// (a process killed mid-copy) are removed first.
Status<UpdateError> replace_file_atomically(const std::filesystem::path& target, int source, std::uint64_t size);

// Removes the copies that installs which never finished left beside `target`: files named as
// above, owned by this user, that no running install holds (a second copy of the program may
// be installing right now). The target itself and the running executable are never among
// them, whatever their names. Quietly does nothing where nothing can be removed.
void remove_install_leftovers(const std::filesystem::path& target);

}  // namespace velmor::shell
