#include "common/app_data.hpp"

#include <cstdlib>

namespace velmor {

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

Result<std::filesystem::path, std::string> AppData::data_directory() const {
    if (data_dir_override_) return *data_dir_override_;
    return resolve_data_directory();
}

}  // namespace velmor
