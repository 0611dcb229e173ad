#pragma once
// The application shell: GTK main loop, windows with a web view on the program's own URL
// scheme, the command channel between each page and the program, and the shell's own
// window operations for the page. Construct, run and destroy it on the process's first
// thread: that thread is the UI thread.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"
#include "shell/command.hpp"
#include "shell/image.hpp"
#include "shell/own_page.hpp"
#include "shell/page_files.hpp"
#include "shell/shell_handle.hpp"

namespace velmor::shell {


// The URL a window option names: documents of the page files ("index.html#/settings",
// "#/diary", "/about") resolve under kOrigin; a URL already under it stays as it is.
// Nothing for any other absolute URL: windows show only the program's own page.
std::optional<std::string> page_url(std::string_view url);

// Called once on the UI thread after the configured window was created, before any call
// of a page is handed on. An error ends run() with status 101.
using SetupHook = std::function<Status<std::string>(ShellHandle&)>;

// Decides whether a page may call one of the shell's operations ("plugin:window|show" is
// component "window", operation "show"). `from_page_files` is false for a page that was
// not served under kOrigin.
using PermissionCheck = std::function<bool(std::string_view component, std::string_view operation,
                                           const std::string& window_label, bool from_page_files)>;

// One of the shell's operations a page reaches as "plugin:<component>|<operation>"
// (extensions add theirs). Runs on the UI thread; call.name is the full name and
// call.args the page's arguments object; it answers call.reply exactly once.
struct ShellOperation {
    std::string component;
    std::string operation;
    std::function<void(CommandCall)> run;
};

struct AppConfig {
    std::string identifier;  // program name for the desktop (WM class), web data folder name
    std::string title;       // human-readable program name
    WindowOptions window;    // created when the event loop is ready
    std::shared_ptr<const PageFiles> pages;
    SetupHook setup;
    CommandHandler commands;            // none: every program command is "not found"
    PermissionCheck permission_check;   // none: a page served from the page files may call all
    std::vector<ShellOperation> operations;
    std::optional<RgbaImage> window_icon;  // default icon of every window
    // Loads the shell's module into the web processes, which carries byte answers to the page
    // without text. Tests turn it off to show the answer a page gets without it.
    bool web_extension = true;
};

class App {
public:
    // Initialises GTK and the web context. Fails with the toolkit's text (e.g. no display).
    static Result<std::unique_ptr<App>, std::string> build(AppConfig config);
    ~App();
    App(const App&) = delete;
    App& operator=(const App&) = delete;

    // The application handle: windows, data directory, shared state. Copies stay safe to
    // hold after the App is gone (their window operations then fail).
    ShellHandle handle() const;

    // Runs the event loop: creates the configured window, calls the setup hook, then
    // serves windows and pages until the last window closes (status 0) or an exit is
    // requested (that status). 101 when the configured window or the setup hook fails.
    int run();

    // Asks the window to close, as the desktop's close button does.
    Status<std::string> close_window(const std::string& label);

    // Tests only: loads `uri` into the window even though it is no page of the program,
    // to show what such a page can and cannot reach.
    Status<std::string> load_foreign_page_for_test(const std::string& label, const std::string& uri);

    struct Impl;

private:
    explicit App(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}
    std::shared_ptr<Impl> impl_;
};

}  // namespace velmor::shell
