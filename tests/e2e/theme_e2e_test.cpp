// The theme switch in the program's real windows: the settings window of a signed-in user
// switches the theme, the open tracker window follows it at once, and a settings window
// opened later starts in the stored theme. The user presses the switch through the
// accessibility tree; what the windows show is read back from the screen itself.
//
// With VELMOR_SHOT_DIR set, the test also leaves screenshots of the settings, hours-log and
// about windows in both themes there, for a person to look at.
#include <gtest/gtest.h>

#include <glib.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <future>
#include <optional>
#include <sstream>
#include <string>
#include <thread>

#include "auth/session_storage.hpp"
#include "capture/backend.hpp"
#include "config/app_context.hpp"
#include "main/extensions.hpp"
#include "main/program.hpp"
#include "main/windows.hpp"
#include "shell/app.hpp"

namespace {

using namespace velmor;
using namespace std::chrono_literals;

struct Rect {
    int x = 0, y = 0, width = 0, height = 0;
};

std::string output_of(const std::string& command) {
    std::string out;
    if (FILE* pipe = ::popen(command.c_str(), "r")) {
        char buffer[512];
        while (std::fgets(buffer, sizeof buffer, pipe)) out += buffer;
        ::pclose(pipe);
    }
    return out;
}

// The on-screen place of the window with exactly this title, once it is mapped.
std::optional<Rect> window_rect(const std::string& title) {
    const std::string text =
        output_of("xdotool search --onlyvisible --name '^" + title + "$' getwindowgeometry --shell 2>/dev/null");
    Rect r;
    int found = 0;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind("X=", 0) == 0) r.x = std::stoi(line.substr(2)), ++found;
        if (line.rfind("Y=", 0) == 0) r.y = std::stoi(line.substr(2)), ++found;
        if (line.rfind("WIDTH=", 0) == 0) r.width = std::stoi(line.substr(6)), ++found;
        if (line.rfind("HEIGHT=", 0) == 0) r.height = std::stoi(line.substr(7)), ++found;
    }
    if (found < 4 || r.width == 0) return std::nullopt;
    return r;
}

// Mean brightness (0 black .. 1 white) of a window's area, read from the screen.
double brightness(const Rect& r) {
    auto& backend = capture::default_backend();
    auto screens = backend.list_screens();
    if (!screens.ok() || screens->empty()) return -1;
    auto image = backend.capture_screen(screens->front());
    if (!image.ok()) return -1;
    double sum = 0;
    long count = 0;
    for (int y = std::max(0, r.y); y < std::min<int>(r.y + r.height, image->height); y += 4) {
        for (int x = std::max(0, r.x); x < std::min<int>(r.x + r.width, image->width); x += 4) {
            const std::uint8_t* p = image->pixels.get() + (std::size_t(y) * image->width + x) * 4;
            sum += (p[0] + p[1] + p[2]) / (3.0 * 255.0);
            ++count;
        }
    }
    return count == 0 ? -1 : sum / count;
}

enum class Look { light, dark };

// Whether the window's area shows the given theme within the timeout.
bool shows(const std::string& title, Look look, std::chrono::seconds timeout = 20s) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    double last = -1;
    while (std::chrono::steady_clock::now() < deadline) {
        if (auto r = window_rect(title)) {
            last = brightness(*r);
            if (look == Look::light ? last > 0.75 : (last >= 0 && last < 0.3)) return true;
        }
        std::this_thread::sleep_for(200ms);
    }
    ADD_FAILURE() << title << " does not look " << (look == Look::light ? "light" : "dark")
                  << " (mean brightness " << last << ")";
    return false;
}

// Runs `work` on the UI thread and waits for it.
template <class T>
T on_ui(std::function<T()> work) {
    struct Call {
        std::function<T()> work;
        std::promise<T> done;
    };
    auto* call = new Call{std::move(work), {}};
    auto result = call->done.get_future();
    g_main_context_invoke(
        nullptr,
        [](gpointer data) -> gboolean {
            auto* c = static_cast<Call*>(data);
            c->done.set_value(c->work());
            delete c;
            return G_SOURCE_REMOVE;
        },
        call);
    return result.get();
}

int user(const std::string& args) {
    return std::system((std::string(VELMOR_SOURCE_DIR) + "/tests/e2e/atspi_user.py " + args).c_str());
}

// Once the screen's heading is there (when it is one no other window shows), waits for its queries to settle (the cache gives up on
// an unreachable service after about 7 s) and for the web views to paint, then shoots.
void screenshot(const std::string& name, const std::string& heading) {
    const char* dir = std::getenv("VELMOR_SHOT_DIR");
    if (!dir || !*dir) return;
    if (!heading.empty()) EXPECT_EQ(user("wait-heading '" + heading + "' --timeout 60"), 0);
    std::this_thread::sleep_for(9s);
    std::system(("import -window root '" + std::string(dir) + "/" + name + ".png'").c_str());
}

TEST(ThemeEndToEnd, TheSettingsSwitchTurnsTheOpenTrackerWindowAndIsStoredForTheNextWindow) {
    // A signed-in user: the stored session is all the windows need to show their screens.
    auth::AuthSession session;
    session.access_token = "e2e-access";
    session.refresh_token = "e2e-refresh";
    session.token_type = "Bearer";
    session.client_id = "velmor-tracker-desktop";
    session.scope = "tracker:read tracker:write";
    session.user = {1, "سارة أحمد", "sara@example.test"};
    ASSERT_TRUE(auth::store_session(session).ok());

    const auto context = config::build_app_context();
    const auto extensions = app::build_extensions();
    auto built = shell::App::build(app::program_config(context, app::extension_operations(extensions, context)));
    ASSERT_TRUE(built.ok()) << built.error();
    shell::App& app = **built;
    const shell::ShellHandle handle = app.handle();

    auto open = [&](const char* label) {
        return on_ui<bool>([&, label] { return app::show_or_create_window(handle, label).ok(); });
    };
    // Keeps the windows side by side (the desktop has no window manager to place them).
    auto move_aside = [](const std::string& title) {
        std::system(("xdotool search --sync --onlyvisible --name '^" + title + "$' windowmove 0 0").c_str());
    };
    const std::string tracker = "Velmor Tracker", settings = "الإعدادات";

    auto steps = [&] {
        ASSERT_TRUE(shows(tracker, Look::light, 60s));

        ASSERT_TRUE(open("settings"));
        move_aside(settings);
        EXPECT_EQ(user("wait-pressed 'الوضع الداكن' false --timeout 60"), 0);
        EXPECT_TRUE(shows(settings, Look::light));
        screenshot("settings-light", "الإعدادات");

        // The switch: this window and the open tracker window turn dark together.
        EXPECT_EQ(user("press 'الوضع الداكن' --role 'toggle button' --timeout 30"), 0);
        EXPECT_EQ(user("wait-pressed 'الوضع الداكن' true --timeout 30"), 0);
        EXPECT_TRUE(shows(settings, Look::dark));
        EXPECT_TRUE(shows(tracker, Look::dark));
        screenshot("settings-dark", "الإعدادات");

        // A settings window opened now starts from the stored dark theme.
        EXPECT_TRUE(on_ui<bool>([&] { return app.close_window("settings").ok(); }));
        std::this_thread::sleep_for(1s);
        ASSERT_TRUE(open("settings"));
        move_aside(settings);
        EXPECT_EQ(user("wait-pressed 'الوضع الداكن' true --timeout 60"), 0);
        EXPECT_TRUE(shows(settings, Look::dark));
        EXPECT_TRUE(shows(tracker, Look::dark));

        if (std::getenv("VELMOR_SHOT_DIR")) {
            for (const char* label : {"diary", "about"}) {
                open(label);
                const std::string title(app::find_window_spec(label)->title);
                move_aside(title);
                screenshot(std::string(label) + "-dark", label == std::string("diary") ? title : "");
                on_ui<bool>([&, label] { return app.close_window(label).ok(); });
            }
            open("settings");
        }

        // And back: pressing it again turns the tracker window light.
        EXPECT_EQ(user("press 'الوضع الداكن' --role 'toggle button' --timeout 30"), 0);
        EXPECT_EQ(user("wait-pressed 'الوضع الداكن' false --timeout 30"), 0);
        EXPECT_TRUE(shows(settings, Look::light));
        EXPECT_TRUE(shows(tracker, Look::light));

        if (std::getenv("VELMOR_SHOT_DIR")) {
            for (const char* label : {"diary", "about"}) {
                open(label);
                const std::string title(app::find_window_spec(label)->title);
                move_aside(title);
                screenshot(std::string(label) + "-light", label == std::string("diary") ? title : "");
                on_ui<bool>([&, label] { return app.close_window(label).ok(); });
            }
        }
    };
    std::thread person([&] {
        steps();
        on_ui<bool>([&] { return handle.windows()->request_exit(0); });
    });
    const int status = app.run();
    person.join();
    EXPECT_EQ(status, 0);
}

}  // namespace
