#include "shell/shell_handle.hpp"

#include <cstdlib>

namespace velmor::shell {

namespace {
std::optional<std::filesystem::path> absolute_env(const char* name) {
    const char* v = std::getenv(name);
    if (v == nullptr || *v == '\0') return std::nullopt;
    std::filesystem::path p(v);
    if (!p.is_absolute()) return std::nullopt;
    return p;
}
}  // namespace

Result<std::filesystem::path, std::string> resolve_data_directory() {
    if (auto xdg = absolute_env("XDG_DATA_HOME")) return *xdg / kAppIdentifier;
    if (auto home = absolute_env("HOME")) return *home / ".local" / "share" / kAppIdentifier;
    return fail(std::string("unknown path"));
}

ShellHandle ShellHandle::detached(std::optional<std::filesystem::path> data_dir) {
    auto core = std::make_shared<Core>();
    core->data_dir_override = std::move(data_dir);
    return ShellHandle(std::move(core));
}

ShellHandle ShellHandle::with_host(std::shared_ptr<WindowHost> host) {
    auto core = std::make_shared<Core>();
    core->host = std::move(host);
    return ShellHandle(std::move(core));
}

Result<std::filesystem::path, std::string> ShellHandle::data_directory() const {
    if (core_->data_dir_override) return *core_->data_dir_override;
    return resolve_data_directory();
}

}  // namespace velmor::shell
