#pragma once
#include <string>

#include "common/result.hpp"
#include "shell/shell_handle.hpp"

namespace velmor::app {

// The setup hook: data directory, queue.db, the queue state and the activity monitor, the
// tray. The error text is what start-up reports after "error encountered during setup hook: ".
Status<std::string> setup_app(shell::ShellHandle& app);

// The part of the setup hook that needs no display: everything before the tray.
Status<std::string> setup_state(shell::ShellHandle& app);

}  // namespace velmor::app
