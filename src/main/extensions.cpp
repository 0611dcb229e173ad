#include "main/extensions.hpp"

#include <charconv>

#include "shell/extensions/notifications.hpp"
#include "shell/extensions/updater.hpp"
#include "shell/extensions/url_opener.hpp"

namespace velmor::app {

Extensions build_extensions() {
    auto updater = shell::make_updater();
    return Extensions{{shell::make_notifications(), shell::make_url_opener(), std::move(updater)}};
}

std::optional<shell::RgbaImage> packaging_icon(const std::vector<std::string>& icons, std::string_view path) {
    for (const std::string& icon : icons) {
        if (icon != path) continue;
        // "icons/{n}x{n}.png"
        const auto start = icon.find('/') + 1;
        int size = 0;
        std::from_chars(icon.data() + start, icon.data() + icon.size(), size);
        if (size <= 0) return std::nullopt;
        return shell::RgbaImage{size, size, config::draw_app_icon(size)};
    }
    return std::nullopt;
}

std::vector<shell::ShellOperation> extension_operations(const Extensions& extensions,
                                                        const config::AppContext& context) {
    std::vector<shell::ShellOperation> ops;
    for (const auto& extension : extensions.in_order) {
        shell::ExtensionContext ec;
        ec.product_title = context.product_title;
        ec.identifier = context.identifier;
        ec.version = context.version_text;
        const std::string key(extension->component());
        if (context.extension_settings.contains(key))
            ec.settings = nlohmann::json::parse(context.extension_settings[key].dump());
        ec.icon = [icons = context.packaging_icons](std::string_view path) { return packaging_icon(icons, path); };
        extension->configure(ec);
        for (auto& op : extension->operations()) ops.push_back(std::move(op));
    }
    return ops;
}

}  // namespace velmor::app
