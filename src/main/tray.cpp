#include "main/tray.hpp"

#include <cstdlib>
#include <string>

#include "common/process_stop.hpp"
#include "main/windows.hpp"

extern const std::uint8_t velmor_tray_icon_png[];
extern const std::size_t velmor_tray_icon_png_size;

namespace velmor::app {

void handle_tray_click(const shell::ShellHandle& app, const shell::TrayEvent& event) {
    // A press and its release both count when the desktop reports both.
    if (event.kind == shell::TrayEvent::Kind::Click && event.button == shell::TrayEvent::Button::Left) {
        (void)show_or_create_window(app, "tracker");
    }
}

void handle_tray_menu(const shell::ShellHandle& app, std::string_view id) {
    if (id == "tray-open") {
        (void)show_or_create_window(app, "tracker");
    } else if (id == "tray-settings") {
        (void)show_or_create_window(app, "settings");
    } else if (id == "tray-about") {
        (void)show_or_create_window(app, "about");
    } else if (id == "tray-quit") {
        shell::WindowHost* windows = app.windows();
        if (!windows || !windows->request_exit(0)) {
            // The event loop is gone already: nothing is left to clean up but the process.
            std::fflush(nullptr);
            std::_Exit(0);
        }
    }
}

std::span<const std::uint8_t> tray_icon_png() { return {velmor_tray_icon_png, velmor_tray_icon_png_size}; }

Status<std::string> build_tray(const shell::ShellHandle& app, std::span<const std::uint8_t> png) {
    // A broken image is remembered here and fatal only once the menu stands.
    std::optional<shell::RgbaImage> image = shell::decode_png(png);

    std::vector<shell::TrayMenuItem> items;
    for (const TrayMenuRow& row : kTrayMenu) {
        items.push_back({std::string(row.id), std::string(row.label), row.id.empty()});
    }
    auto menu = shell::build_tray_menu(std::move(items));
    if (!menu) return fail(menu.error());

    if (!image) stop_process("tray icon missing");
    shell::TrayIconOptions options;
    options.image = std::move(*image);
    options.menu = std::move(menu.value());
    options.on_event = [click_app = app](const shell::TrayEvent& event) { handle_tray_click(click_app, event); };
    options.on_menu = [](const shell::ShellHandle& menu_app, const std::string& id) { handle_tray_menu(menu_app, id); };
    return shell::create_tray_icon(app, std::move(options));
}

}  // namespace velmor::app
