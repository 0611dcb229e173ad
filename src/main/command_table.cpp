#include <gio/gio.h>

#include "main/dispatch.hpp"

namespace velmor::app {

namespace {

using K = ArgKind;
using nlohmann::json;

const std::string& text_arg(const std::vector<ArgValue>& a, std::size_t i) { return std::get<std::string>(a[i]); }

// Rows whose module is not in this build yet answer one fixed text naming the command.
Answer not_available(const shell::ShellHandle&, std::string_view name, const std::vector<ArgValue>&) {
    return fail(std::string("command ") + std::string(name) + " is not available in this build");
}

Answer screen_permission(const shell::ShellHandle&, std::string_view, const std::vector<ArgValue>&) {
    return std::string(R"({"granted":true,"platform":"linux"})");
}

Answer open_external_url(const shell::ShellHandle&, std::string_view, const std::vector<ArgValue>& a) {
    // Starts the desktop's handler for the URL and does not wait for it to finish.
    GError* error = nullptr;
    if (!g_app_info_launch_default_for_uri(text_arg(a, 0).c_str(), nullptr, &error)) {
        std::string text = error != nullptr ? error->message : "failed to open url";
        if (error != nullptr) g_error_free(error);
        return fail(std::move(text));
    }
    return std::string("null");
}

}  // namespace

const std::vector<CommandRow>& command_table() {
    static const std::vector<CommandRow> table = {
        {"capture_screenshot", {{K::OptionalFlag, "captureAll"}}, not_available},
        {"read_capture_file", {{K::Text, "path"}}, not_available},
        {"delete_capture", {{K::Text, "path"}}, not_available},
        {"screen_permission", {}, screen_permission},
        {"activity_snapshot", {{K::OptionalFlag, "reset"}}, not_available},
        {"queue_snapshot", {}, not_available},
        {"queue_enqueue_segment", {{K::Record, "payload"}}, not_available},
        {"queue_enqueue_screenshot", {{K::Record, "payload"}}, not_available},
        {"queue_mark_uploaded", {{K::Text, "kind"}, {K::Text, "localUuid"}}, not_available},
        {"queue_mark_attempt", {{K::Text, "kind"}, {K::Text, "localUuid"}, {K::Flag, "dead"}}, not_available},
        {"queue_cleanup", {{K::OptionalInteger, "retentionMinutes"}}, not_available},
        {"auth_prepare_oauth", {{K::Text, "webBase"}, {K::Text, "clientId"}, {K::OptionalText, "scope"}}, not_available},
        {"auth_complete_oauth", {{K::Text, "flowId"}, {K::Text, "webBase"}}, not_available},
        {"auth_refresh_session", {{K::Text, "webBase"}}, not_available},
        {"auth_logout", {{K::Text, "webBase"}, {K::Text, "apiBase"}}, not_available},
        {"auth_get_session", {}, not_available},
        {"auth_set_session", {{K::Record, "payload"}}, not_available},
        {"auth_clear_session", {}, not_available},
        {"device_get_or_create_id", {}, not_available},
        {"open_external_url", {{K::Text, "url"}}, open_external_url},
    };
    return table;
}

const CommandRow* find_command(std::string_view name) {
    for (const auto& row : command_table())
        if (row.name == name) return &row;
    return nullptr;
}

Answer run_command(const CommandRow& row, const shell::ShellHandle& app, const std::optional<json>& args) {
    auto values = read_args(row.name, row.args, args);
    if (!values) return fail(std::move(values).error());
    return row.operation(app, row.name, *values);
}

}  // namespace velmor::app
