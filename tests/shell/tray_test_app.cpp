// The shell with the program's window table and tray, nothing else, for the tray tests:
//   tray_test_app            the tracker window and the tray icon
//   tray_test_app bad-icon   the tray image does not decode
// Writes "loaded LABEL WIDTHxHEIGHT HREF" when a window's page has run.
#include <cstdio>
#include <string>

#include "main/tray.hpp"
#include "main/windows.hpp"
#include "shell/app.hpp"
#include "test_page.hpp"

using namespace velmor;

int main(int argc, char** argv) {
    const std::string mode = argc > 1 ? argv[1] : "";
    shell::AppConfig config;
    config.identifier = "com.velmor.tracker.pro";
    config.title = "Velmor Tracker";
    config.window = app::window_options(*app::find_window_spec("tracker"));
    config.window.url = "index.html";
    config.window.maximizable = false;
    config.pages = shell::testing::test_page_files();
    config.setup = [&](shell::ShellHandle& handle) -> Status<std::string> {
        static const std::uint8_t kBroken[] = {0x89, 'P', 'N', 'G', 0, 1, 2, 3};
        if (mode == "bad-icon") return app::build_tray(handle, kBroken);
        return app::build_tray(handle);
    };
    config.commands = [](shell::CommandCall call) {
        if (call.name != "report") return false;
        const auto& r = (*call.args)["result"];
        std::printf("loaded %s %dx%d %s\n", call.window_label.c_str(), r.value("width", 0), r.value("height", 0),
                    r.value("href", "").c_str());
        std::fflush(stdout);
        call.reply.success(nullptr);
        return true;
    };
    auto built = shell::App::build(std::move(config));
    if (!built) {
        std::fprintf(stderr, "error while running Velmor Tracker: %s\n", built.error().c_str());
        return 101;
    }
    return built.value()->run();
}
