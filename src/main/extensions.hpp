#pragma once
// The shell's three extensions, in the order they are registered: desktop notifications,
// the URL opener, self-update.
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config/app_context.hpp"
#include "shell/app.hpp"
#include "shell/extensions/extension.hpp"

namespace velmor::app {

struct Extensions {
    std::vector<std::shared_ptr<shell::Extension>> in_order;
};

// Builds the three with their default settings; the self-update extension first.
Extensions build_extensions();

// Gives each extension its settings, the version and the icon from the context, and
// returns their operations for the shell in registration order.
std::vector<shell::ShellOperation> extension_operations(const Extensions& extensions,
                                                        const config::AppContext& context);

// The program's icon under its packaging paths ("icons/32x32.png", "icons/128x128.png",
// "icons/512x512.png"), drawn at that size.
std::optional<shell::RgbaImage> packaging_icon(const std::vector<std::string>& icons, std::string_view path);

}  // namespace velmor::app
