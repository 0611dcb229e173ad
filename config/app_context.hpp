#pragma once
// Everything the shell needs to know about the program before the first window opens.
#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "config/app_icon.hpp"
#include "shell/shell_handle.hpp"

namespace velmor::config {

struct SemanticVersion {
    int major = 0, minor = 0, patch = 0;
};

// The window the shell creates by itself when the event loop starts.
struct ConfiguredWindow {
    shell::WindowOptions options;  // label, title, "index.html", 400 x 720, min 380 x 680, centred
    bool maximizable = false;
    bool private_storage = false;  // web storage persists between runs (the theme lives there)
};

struct AppContext {
    std::string product_title;
    std::string version_text;
    SemanticVersion version;
    std::string identifier;
    std::string package_name;
    std::string authors;
    std::string description;
    // The service the program was built for: the only place its tokens are sent to.
    std::string web_base;
    std::string api_base;
    ConfiguredWindow window;
    std::string content_security_policy;  // with the page's script hashes in script-src
    std::vector<std::string> capabilities;
    std::vector<std::string> packaging_icons;
    nlohmann::ordered_json extension_settings;  // {"updater": {...}}
    std::vector<std::uint8_t> default_window_icon;  // 32 x 32 RGBA, rows from the top
};

AppContext build_app_context();

// The policy for a web base, with the given script hashes added to script-src.
std::string content_security_policy(const std::string& web_base, const std::vector<std::string>& script_hashes);

}  // namespace velmor::config
