// The first road a user walks, end to end: the program as main() assembles it, in a real
// WebKitGTK window of the virtual desktop, against the fake Velmor service on loopback.
// The user presses the sign-in button through the accessibility tree; the desktop's URL
// handler plays the browser that approves the sign-in and follows the redirect back to the
// program's loopback listener.
#include <gtest/gtest.h>

#include <glib.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

#include "answer_tap.hpp"
#include "common/secret_store.hpp"
#include "fake_service_program.hpp"
#include "main/extensions.hpp"
#include "main/program.hpp"
#include "shell/app.hpp"

namespace {

using nlohmann::json;
using namespace velmor;

using Clock = std::chrono::steady_clock;

// Every answer the page received, as the JSON text it was sent, and how long its call took.
struct AnswerLog {
    struct Entry {
        std::string name, text;
        Clock::duration took;
    };
    std::mutex mutex;
    std::vector<Entry> answers;
    void add(std::string name, std::string text, Clock::duration took) {
        std::lock_guard lock(mutex);
        answers.push_back({std::move(name), std::move(text), took});
    }
};

int run_user(const std::string& args) {
    return std::system((std::string(VELMOR_SOURCE_DIR) + "/tests/e2e/atspi_user.py " + args).c_str());
}

std::string read_all(const std::string& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

TEST(SignInEndToEnd, BrowserSignInLandsOnTheTrackerAndKeepsTheRefreshTokenNative) {
    auto svc = velmor::testing::FakeService::start();
    ASSERT_TRUE(svc.ok()) << svc.error();
    ::setenv("VELMOR_URL_FOLLOW", "1", 1);

    AnswerLog log;
    const auto context = velmor::testing::fake_service_context(**svc);
    const auto extensions = app::build_extensions();
    auto cfg = app::program_config(context, app::extension_operations(extensions, context));
    auto dispatch = cfg.commands;
    cfg.commands = [&, dispatch](shell::CommandCall call) {
        velmor::testing::point_at(**svc, call.args);
        velmor::testing::hear_answer(call, [&log, name = call.name, sent = Clock::now()](const shell::CommandAnswer& a) {
            log.add(name, velmor::testing::answer_text(a), Clock::now() - sent);
        });
        return dispatch(std::move(call));
    };

    auto built = shell::App::build(std::move(cfg));
    ASSERT_TRUE(built.ok()) << built.error();
    shell::ShellHandle handle = (*built)->handle();

    // First the browser comes back from a tab of an older attempt: the sign-in screen shows
    // its failure at once and its button works again; the second press signs in.
    ASSERT_EQ((*svc)->control("POST", "/__control/state", R"({"authorize":"stale"})").status, 200);
    int stale_status = -1, user_status = -1;
    std::thread user([&] {
        stale_status = run_user("press 'متابعة عبر المتصفح' --then-wait-text 'تعذر إكمال تسجيل الدخول' --timeout 60");
        if (stale_status == 0 && (*svc)->control("POST", "/__control/state", R"({"authorize":"approve"})").status == 200)
            user_status = run_user("press 'متابعة عبر المتصفح' --then-wait-text 'تحديث العقود' --timeout 90");
        g_main_context_invoke(nullptr, velmor::testing::request_exit, &handle);
    });
    const int status = (*built)->run();
    user.join();
    EXPECT_EQ(status, 0);
    ASSERT_EQ(stale_status, 0) << "the sign-in screen did not show the stale tab's failure";
    ASSERT_EQ(user_status, 0) << "the sign-in screen did not lead to the tracker screen";
    {
        std::lock_guard lock(log.mutex);
        std::vector<const AnswerLog::Entry*> completions;
        for (const auto& e : log.answers)
            if (e.name == "auth_complete_oauth") completions.push_back(&e);
        ASSERT_EQ(completions.size(), 2u);
        EXPECT_EQ(completions[0]->text, "\"oauth state did not match\"");
        EXPECT_LT(completions[0]->took, std::chrono::seconds(10)) << "the stale tab did not end the attempt";
        ::testing::Test::RecordProperty(
            "stale_tab_ended_ms",
            static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(completions[0]->took).count()));
    }

    // The browser was sent to the service's authorize endpoint.
    const std::string opened = read_all(std::getenv("VELMOR_URL_LOG"));
    EXPECT_NE(opened.find((*svc)->web_base() + "/oauth/authorize?"), std::string::npos) << opened;

    // The session is in the real secret store, refresh token included...
    SecretStoreEntry entry(secret_service_store(), "com.velmor.tracker.pro", "auth-session");
    auto stored = entry.read();
    ASSERT_TRUE(stored.ok()) << stored.error();
    ASSERT_TRUE(stored->has_value());
    const json session = json::parse(**stored);
    const std::string refresh = session.at("refresh_token").get<std::string>();
    ASSERT_FALSE(refresh.empty());

    // ...and it never reached the page.
    std::lock_guard lock(log.mutex);
    bool signed_in = false;
    for (const auto& [name, text, took] : log.answers) {
        EXPECT_EQ(text.find(refresh), std::string::npos) << name << " answered the refresh token";
        if (name == "auth_complete_oauth") signed_in = text.find(session.at("access_token").get<std::string>()) != std::string::npos;
    }
    EXPECT_TRUE(signed_in) << "auth_complete_oauth answered the new session";
}

}  // namespace
