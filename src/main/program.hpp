#pragma once
// The shell as this program assembles it: page files, setup hook, dispatcher, permission
// check and extensions. main() runs it; the end-to-end tests run the same assembly.
#include "config/app_context.hpp"
#include "shell/app.hpp"

namespace velmor::app {

// `extensions` are the shell operations of the three extensions, built before the context.
shell::AppConfig program_config(const config::AppContext& context, std::vector<shell::ShellOperation> extensions);

}  // namespace velmor::app
