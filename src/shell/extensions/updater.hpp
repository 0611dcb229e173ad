#pragma once
// The self-update extension, component "updater": check, download, install,
// download_and_install. Its settings ({"active", "endpoints", "pubkey"}) and the running
// version come from the application context; nothing in the program calls it by itself.
//
//   check                 -> null when the endpoint offers nothing newer, else
//                            {"version", "currentVersion", "date", "body"}
//   download              -> {"version", "contentLength"}: the newer release's artefact,
//                            kept (in a private temporary file) once its signature holds
//   install               -> null: the verified download replaces the executable file
//   download_and_install  -> null
//
// Every request and file operation runs on the extension's own thread, one at a time; only
// the removal of what an install killed mid-copy left beside the program runs as the
// extension is configured at start.
#include <filesystem>
#include <memory>

#include "shell/extensions/extension.hpp"

namespace velmor::shell {

struct UpdaterOptions {
    // The file an update replaces; empty: the running executable.
    std::filesystem::path executable;
};

std::shared_ptr<Extension> make_updater(UpdaterOptions options = {});

}  // namespace velmor::shell
