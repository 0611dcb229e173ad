/*
 * Makes shell handles, each around a new core whose registry is shared only by copies of that
 * handle, with a window host or none.
 */
#include "shell/shell_handle.hpp"

namespace velmor::shell {

ShellHandle ShellHandle::detached(std::optional<std::filesystem::path> data_dir) {
    return ShellHandle(AppData(std::move(data_dir)), std::make_shared<Core>());
}

ShellHandle ShellHandle::with_host(std::shared_ptr<WindowHost> host) {
    auto core = std::make_shared<Core>();
    core->host = std::move(host);
    return ShellHandle(AppData(), std::move(core));
}

}  // namespace velmor::shell
