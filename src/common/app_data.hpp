#pragma once
// Where the application keeps its files, as the modules that keep them (the queue, the
// capture files, the capture key) see it: its identifier and its per-user data directory.
// No windows and no event loop: the shell's handle is one (shell/shell_handle.hpp), and
// tests and tools make their own.
#include <filesystem>
#include <optional>
#include <string>

#include "common/result.hpp"

namespace velmor {

// The application identifier: the data directory's name and the secret store's service.
inline constexpr const char* kAppIdentifier = "com.velmor.tracker.pro";

// The per-user data directory by the XDG rule: $XDG_DATA_HOME when it holds an absolute
// path, else $HOME/.local/share; joined with the application identifier.
// Error text: "unknown path" when neither gives a directory.
Result<std::filesystem::path, std::string> resolve_data_directory();

class AppData {
public:
    // `data_dir` replaces the XDG rule's directory (tests, tools).
    explicit AppData(std::optional<std::filesystem::path> data_dir = std::nullopt)
        : data_dir_override_(std::move(data_dir)) {}

    static constexpr const char* identifier() { return kAppIdentifier; }
    Result<std::filesystem::path, std::string> data_directory() const;

private:
    std::optional<std::filesystem::path> data_dir_override_;
};

}  // namespace velmor
