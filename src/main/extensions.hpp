#pragma once
// The shell's three extensions, in the order they are registered: desktop notifications,
// the URL opener, self-update.
#include <vector>

#include "shell/app.hpp"

namespace velmor::app {

std::vector<shell::ShellOperation> build_extensions();

}  // namespace velmor::app
