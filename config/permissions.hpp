#pragma once
// Which of the shell's own operations a page may call. The program's own commands are not
// listed here: every page may call them.
#include <span>
#include <string_view>

namespace velmor::config {

struct Grant {
    std::string_view component;  // as the page names it: "window", "webview", "notification", ...
    std::string_view operation;  // "show", "create_webview_window", ...
};

struct Capability {
    std::string_view identifier;
    std::string_view window_pattern;  // "*" matches every label
    std::span<const Grant> grants;
};

const Capability& tracker_default_capability();

// A page's call to a shell operation is allowed when the capability grants exactly that
// operation to the calling window and the page was served from the page files.
bool is_granted(std::string_view component, std::string_view operation, std::string_view window_label,
                bool from_page_files);

}  // namespace velmor::config
