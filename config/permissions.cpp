#include "config/permissions.hpp"

#include <string>

namespace velmor::config {

namespace {

constexpr Grant kTrackerDefault[] = {
    // application information
    {"app", "version"}, {"app", "name"}, {"app", "identifier"}, {"app", "shell_version"},
    {"app", "package_type"}, {"app", "register_listener"}, {"app", "remove_listener"},
    // events
    {"event", "listen"}, {"event", "unlisten"}, {"event", "emit"}, {"event", "emit_to"},
    // images
    {"image", "new"}, {"image", "from_bytes"}, {"image", "from_path"}, {"image", "rgba"}, {"image", "size"},
    // menus
    {"menu", "new"}, {"menu", "append"}, {"menu", "prepend"}, {"menu", "insert"}, {"menu", "remove"},
    {"menu", "remove_at"}, {"menu", "items"}, {"menu", "get"}, {"menu", "popup"}, {"menu", "create_default"},
    {"menu", "set_as_app_menu"}, {"menu", "set_as_window_menu"}, {"menu", "text"}, {"menu", "set_text"},
    {"menu", "is_enabled"}, {"menu", "set_enabled"}, {"menu", "set_accelerator"},
    {"menu", "set_as_windows_menu_for_nsapp"}, {"menu", "set_as_help_menu_for_nsapp"}, {"menu", "is_checked"},
    {"menu", "set_checked"}, {"menu", "set_icon"},
    // paths
    {"path", "resolve_directory"}, {"path", "resolve"}, {"path", "normalize"}, {"path", "join"},
    {"path", "dirname"}, {"path", "extname"}, {"path", "basename"}, {"path", "is_absolute"},
    // resources
    {"resources", "close"},
    // tray
    {"tray", "new"}, {"tray", "get_by_id"}, {"tray", "remove_by_id"}, {"tray", "set_icon"}, {"tray", "set_menu"},
    {"tray", "set_tooltip"}, {"tray", "set_title"}, {"tray", "set_visible"}, {"tray", "set_temp_dir_path"},
    {"tray", "set_icon_as_template"}, {"tray", "set_show_menu_on_left_click"},
    // web views
    {"webview", "get_all_webviews"}, {"webview", "webview_position"}, {"webview", "webview_size"},
    {"webview", "internal_toggle_devtools"}, {"webview", "create_webview_window"}, {"webview", "webview_show"},
    // windows: the reads of the default set
    {"window", "get_all_windows"}, {"window", "scale_factor"}, {"window", "inner_position"},
    {"window", "outer_position"}, {"window", "inner_size"}, {"window", "outer_size"}, {"window", "is_fullscreen"},
    {"window", "is_minimized"}, {"window", "is_maximized"}, {"window", "is_focused"}, {"window", "is_decorated"},
    {"window", "is_resizable"}, {"window", "is_maximizable"}, {"window", "is_minimizable"},
    {"window", "is_closable"}, {"window", "is_visible"}, {"window", "is_enabled"}, {"window", "title"},
    {"window", "current_monitor"}, {"window", "primary_monitor"}, {"window", "monitor_from_point"},
    {"window", "available_monitors"}, {"window", "cursor_position"}, {"window", "theme"},
    {"window", "is_always_on_top"}, {"window", "internal_toggle_maximize"},
    // windows: what the page does with them
    {"window", "center"}, {"window", "close"}, {"window", "create"}, {"window", "minimize"},
    {"window", "set_focus"}, {"window", "set_resizable"}, {"window", "show"},
    // desktop notifications
    {"notification", "is_permission_granted"}, {"notification", "request_permission"}, {"notification", "notify"},
    {"notification", "show"}, {"notification", "batch"}, {"notification", "cancel"},
    {"notification", "get_pending"}, {"notification", "get_active"}, {"notification", "remove_active"},
    {"notification", "list_channels"}, {"notification", "create_channel"}, {"notification", "delete_channel"},
    {"notification", "register_action_types"}, {"notification", "register_listener"},
    {"notification", "check_permissions"}, {"notification", "permission_state"},
    // self-update
    {"updater", "check"}, {"updater", "download"}, {"updater", "install"}, {"updater", "download_and_install"},
};

bool pattern_matches(std::string_view pattern, std::string_view label) {
    return pattern == "*" || pattern == label;
}

}  // namespace

const Capability& tracker_default_capability() {
    static const Capability c{"tracker-default", "*", kTrackerDefault};
    return c;
}

bool is_granted(std::string_view component, std::string_view operation, std::string_view window_label,
                bool from_page_files) {
    if (!from_page_files) return false;
    const auto& cap = tracker_default_capability();
    if (!pattern_matches(cap.window_pattern, window_label)) return false;
    for (const auto& g : cap.grants)
        if (g.component == component && g.operation == operation) return true;
    return false;
}

}  // namespace velmor::config
