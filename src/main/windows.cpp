/*
 * Turns rows of the window table into shell windows. A label is looked up in kWindowTable, its row
 * becomes WindowOptions, and show_or_create_window either raises the window already open under
 * that label or creates one from those options.
 */
#include "main/windows.hpp"

#include <string>

namespace velmor::app {

// A linear scan over four rows; the pointer returned points into the constexpr table, so it stays
// valid for the whole process.
const WindowSpec* find_window_spec(std::string_view label) {
    for (const WindowSpec& spec : kWindowTable) {
        if (spec.label == label) return &spec;
    }
    return nullptr;
}

shell::WindowOptions window_options(const WindowSpec& spec) {
    shell::WindowOptions options;
    options.label = std::string(spec.label);
    options.title = std::string(spec.title);
    // The route follows the hash, so the "diary" row opens "index.html#/diary".
    options.url = "index.html#" + std::string(spec.route);
    options.width = spec.width;
    options.height = spec.height;
    options.min_width = spec.min_width;
    options.min_height = spec.min_height;
    options.resizable = spec.resizable;
    options.centered = true;
    return options;
}

Status<std::string> show_or_create_window(const shell::ShellHandle& app, std::string_view label) {
    const WindowSpec* spec = find_window_spec(label);
    // An unknown label counts as success with no effect, so callers such as the tray menu need no
    // error path for it.
    if (!spec) return {};
    shell::WindowHost* windows = app.windows();
    if (!windows) return fail(std::string("the application has no windows"));
    const std::string name(spec->label);
    // Windows are keyed by label, so this function never opens a second window for a label that
    // already has one.
    if (windows->has_window(name)) {
        // Either step may fail on a window that is going away; the user just sees nothing.
        (void)windows->show_window(name);
        (void)windows->focus_window(name);
        return {};
    }
    return windows->create_window(window_options(*spec));
}

}  // namespace velmor::app
