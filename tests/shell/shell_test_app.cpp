// A small program on the shell for the tests that watch a whole process:
//   shell_test_app windows       two windows; ends when the desktop closes both
//   shell_test_app exit STATUS   one window; its page asks the program to end with STATUS
//   shell_test_app setup-fails   the setup hook fails
//   shell_test_app storage       one window on the web-storage page; ends when the desktop closes it
//   shell_test_app storage-quit  the same, ended as the tray's quit ends the program, once the page ran
// It writes "loaded LABEL RESULT" to standard output when a window's page has run (RESULT: the
// JSON its scenario reported), and ends as the program does, without tearing anything down.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "shell/app.hpp"
#include "test_page.hpp"

using namespace velmor;
using namespace velmor::shell;

int main(int argc, char** argv) {
    const std::string mode = argc > 1 ? argv[1] : "windows";
    const int status = argc > 2 ? std::atoi(argv[2]) : 0;
    const bool storage = mode.rfind("storage", 0) == 0;

    AppConfig config;
    config.identifier = "com.velmor.tracker.pro";
    config.title = "Velmor Test";
    config.window = {"tracker", "Velmor Test tracker", storage ? "index.html#/storage" : "index.html", 400, 720, 380, 680};
    config.pages = shell::testing::test_page_files();
    config.setup = [&](ShellHandle& app) -> Status<std::string> {
        if (mode == "setup-fails") return fail(std::string("db error: unable to open database file"));
        if (mode == "windows") return app.windows()->create_window({"second", "Velmor Test second", "index.html", 300, 300});
        return {};
    };
    config.commands = [&](CommandCall call) {
        if (call.name != "report") return false;
        call.reply.success(nullptr);
        std::printf("loaded %s %s\n", call.window_label.c_str(), (*call.args)["result"].dump().c_str());
        std::fflush(stdout);
        if (mode == "exit") call.app.windows()->request_exit(status);
        if (mode == "storage-quit") call.app.windows()->request_exit(0);
        return true;
    };
    auto app = App::build(std::move(config));
    if (!app) {
        std::fprintf(stderr, "error while running Velmor Test: %s\n", app.error().c_str());
        return 101;
    }
    const int code = app.value()->run();
    std::fflush(nullptr);
    std::_Exit(code);
}
