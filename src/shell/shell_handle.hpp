#pragma once
// The application handle that commands and the tray are given: the application's data
// (common/app_data.hpp, all that the modules below the shell see of it), its windows and
// its shared state. It carries no GTK types, so the command table and its tests use it
// without a display; the GTK application plugs its window host in (shell/app.hpp).
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <typeindex>
#include <unordered_map>

#include "common/app_data.hpp"
#include "common/result.hpp"

namespace velmor::shell {

// What a window is created from; sizes are logical pixels.
struct WindowOptions {
    std::string label;
    std::string title;
    std::string url;  // a document of the embedded page files, e.g. "index.html#/settings"
    double width = 0, height = 0;
    double min_width = 0, min_height = 0;
    bool resizable = true;
    bool maximizable = true;
    bool centered = true;
    bool decorations = true;  // the desktop's title bar and frame
    bool focus = true;        // takes the input focus when first shown
};

// Windows and the event loop, as the GTK application offers them. UI thread only.
class WindowHost {
public:
    virtual ~WindowHost() = default;
    virtual bool has_window(const std::string& label) const = 0;
    virtual Status<std::string> show_window(const std::string& label) = 0;
    virtual Status<std::string> focus_window(const std::string& label) = 0;
    virtual Status<std::string> create_window(const WindowOptions& options) = 0;
    // Ends the event loop with this status; false when the loop is already gone.
    virtual bool request_exit(int status) = 0;
};

// Shared state objects, one per type, kept for the life of the process.
class StateRegistry {
public:
    // Registers `value` unless one of its type is there already; says whether it did.
    template <class T>
    bool manage(std::shared_ptr<T> value) {
        std::lock_guard lock(mutex_);
        return items_.emplace(std::type_index(typeid(T)), std::move(value)).second;
    }
    template <class T>
    std::shared_ptr<T> get() const {
        std::lock_guard lock(mutex_);
        auto it = items_.find(std::type_index(typeid(T)));
        return it == items_.end() ? nullptr : std::static_pointer_cast<T>(it->second);
    }

private:
    mutable std::mutex mutex_;
    std::unordered_map<std::type_index, std::shared_ptr<void>> items_;
};

class ShellHandle : public AppData {
public:
    // A handle with no windows (tests, tools). Its data directory is `data_dir`, or the
    // XDG rule's when none is given.
    static ShellHandle detached(std::optional<std::filesystem::path> data_dir = std::nullopt);
    // The GTK application's handle.
    static ShellHandle with_host(std::shared_ptr<WindowHost> host);

    StateRegistry& state() const { return core_->state; }
    // Null for a detached handle.
    WindowHost* windows() const { return core_->host.get(); }

private:
    struct Core {
        std::shared_ptr<WindowHost> host;
        StateRegistry state;
    };
    ShellHandle(AppData data, std::shared_ptr<Core> core) : AppData(std::move(data)), core_(std::move(core)) {}
    std::shared_ptr<Core> core_;
};

}  // namespace velmor::shell
