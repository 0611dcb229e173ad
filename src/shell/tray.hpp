#pragma once
// The tray icon: an image, a menu of items with ids, and the two handlers the program
// installs. Built on the UI thread; the shell keeps it for the life of the process.
// GTK-free header.
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "common/result.hpp"
#include "shell/image.hpp"
#include "shell/shell_handle.hpp"

namespace velmor::shell {

// One event of the tray icon itself (not of its menu).
struct TrayEvent {
    enum class Kind { Click, DoubleClick, Enter, Move, Leave };
    enum class Button { Left, Right, Middle };
    enum class ButtonState { Up, Down };
    Kind kind = Kind::Click;
    Button button = Button::Left;
    ButtonState state = ButtonState::Up;
};

struct TrayMenuItem {
    std::string id;     // reported to the menu handler; empty for a separator
    std::string label;
    bool separator = false;
};

// A checked menu: every item but a separator has a label and an id of its own.
// Error: the shell's text naming the item at fault.
Result<std::vector<TrayMenuItem>, std::string> build_tray_menu(std::vector<TrayMenuItem> items);

struct TrayIconOptions {
    RgbaImage image;
    std::vector<TrayMenuItem> menu;  // as build_tray_menu returned it
    // Events of the icon. Kept for tray kinds that report them: a desktop application
    // indicator, the kind shown here, reports none (a click opens the menu).
    std::function<void(const TrayEvent&)> on_event;
    // An activated menu item, with the application handle.
    std::function<void(const ShellHandle&, const std::string& id)> on_menu;
};

// Shows the icon through the desktop's StatusNotifier host when there is one (otherwise
// it is simply not shown; the program goes on). UI thread only.
Status<std::string> create_tray_icon(const ShellHandle& app, TrayIconOptions options);

// PNG bytes to pixels; nothing when they do not decode.
std::optional<RgbaImage> decode_png(std::span<const std::uint8_t> png);

}  // namespace velmor::shell
