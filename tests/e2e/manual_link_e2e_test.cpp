// The by-hand sign-in link of the sign-in screen while the main button waits: the program
// as main() assembles it, in a real WebKitGTK window of the virtual desktop, against the
// fake Velmor service. The desktop's URL handler only records what it is asked to open, so
// the sign-in waits for a browser that never comes, until the test plays that browser.
#include <gtest/gtest.h>

#include <glib.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

#include "answer_tap.hpp"
#include "fake_service_program.hpp"
#include "main/extensions.hpp"
#include "main/program.hpp"
#include "shell/app.hpp"

namespace {

using nlohmann::json;
using namespace velmor;
using Clock = std::chrono::steady_clock;

std::string read_all(const std::string& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Which commands the page sent and which were answered, by name.
struct CallLog {
    std::mutex mutex;
    std::vector<std::string> sent, answered;
    bool has(const std::vector<std::string>& list, const std::string& name) {
        std::lock_guard lock(mutex);
        return std::find(list.begin(), list.end(), name) != list.end();
    }
};

bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
    const auto end = Clock::now() + timeout;
    while (Clock::now() < end) {
        if (done()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return done();
}

TEST(ManualSignInLink, OpensTheSignInPageWhileTheBrowserSignInWaits) {
    auto svc = velmor::testing::FakeService::start();
    ASSERT_TRUE(svc.ok()) << svc.error();
    ::setenv("VELMOR_URL_FOLLOW", "0", 1);
    const std::string url_log = std::getenv("VELMOR_URL_LOG");

    CallLog calls;
    const auto context = velmor::testing::fake_service_context(**svc);
    const auto extensions = app::build_extensions();
    auto cfg = app::program_config(context, app::extension_operations(extensions, context));
    auto dispatch = cfg.commands;
    cfg.commands = [&, dispatch](shell::CommandCall call) {
        velmor::testing::point_at(**svc, call.args);
        {
            std::lock_guard lock(calls.mutex);
            calls.sent.push_back(call.name);
        }
        velmor::testing::hear_answer(call, [&calls, name = call.name](const shell::CommandAnswer&) {
            std::lock_guard lock(calls.mutex);
            calls.answered.push_back(name);
        });
        return dispatch(std::move(call));
    };
    auto built = shell::App::build(std::move(cfg));
    ASSERT_TRUE(built.ok()) << built.error();
    shell::ShellHandle handle = (*built)->handle();

    const std::string user = std::string(VELMOR_SOURCE_DIR) + "/tests/e2e/atspi_user.py ";
    bool waiting = false, pressed = false, opened_at_once = false, signed_in = false;
    bool answered_before_link = true;
    std::chrono::milliseconds took{0};
    std::thread user_thread([&] {
        pressed = std::system((user + "press 'متابعة عبر المتصفح' --timeout 90").c_str()) == 0;
        // The browser was asked to open the authorize page, and the sign-in now waits for it.
        waiting = pressed && wait_until([&] {
            return read_all(url_log).find("/oauth/authorize?") != std::string::npos &&
                   calls.has(calls.sent, "auth_complete_oauth");
        }, std::chrono::seconds(30));
        if (waiting) {
            std::this_thread::sleep_for(std::chrono::milliseconds(500));
            const auto t0 = Clock::now();
            if (std::system((user + "press 'فتح موقع فيلمور يدوياً' --timeout 30").c_str()) == 0) {
                opened_at_once = wait_until([&] { return read_all(url_log).find("/auth/login") != std::string::npos; },
                                            std::chrono::seconds(10));
                took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t0);
            }
            answered_before_link = calls.has(calls.answered, "auth_complete_oauth");
            // Now the browser comes: it approves and follows the redirect to the listener.
            std::string authorize;
            std::istringstream lines(read_all(url_log));
            for (std::string line; std::getline(lines, line);)
                if (line.find("/oauth/authorize?") != std::string::npos) authorize = line;
            const std::string follow = "curl -s -L --max-redirs 10 -o /dev/null --max-time 30 '" + authorize + "'";
            (void)std::system(follow.c_str());
            // Signed in: the tracker screen shows, with its refresh button.
            signed_in = std::system((user + "wait-text 'تحديث العقود' --timeout 60").c_str()) == 0;
        }
        g_main_context_invoke(nullptr, velmor::testing::request_exit, &handle);
    });
    const int status = (*built)->run();
    user_thread.join();
    EXPECT_EQ(status, 0);
    ASSERT_TRUE(pressed) << "no sign-in button";
    ASSERT_TRUE(waiting) << "the sign-in never waited for the browser: " << read_all(url_log);
    EXPECT_TRUE(opened_at_once) << "the link opened nothing while the sign-in waited: " << read_all(url_log);
    EXPECT_LT(took.count(), 5000) << "the link took " << took.count() << " ms";
    EXPECT_FALSE(answered_before_link) << "the sign-in had ended, so the link proved nothing";
    EXPECT_TRUE(signed_in) << "the sign-in that waited did not finish once the browser came";
}

}  // namespace
