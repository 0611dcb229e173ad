// The sign-in wait from a page in a real WebKitGTK window: the page makes the sign-in
// screen's calls through the shell's bridge, the program's command table and command thread
// carry them out against a real authorize and token endpoint and the real Secret Service,
// and the test plays the browser, coming back before the completion, at once and just
// after it (on a thread of its own). Beside the page's own road: a second sign-in while one
// waits, a prepare while the code is exchanged, and a window that closes while its sign-in
// waits. Every answer must reach the page within a bound far below the program's own.
//
// VELMOR_SIGNIN_ROUNDS sets the rounds (each case at each delay); tests/main/stress-signin-wait
// --test runs it for many rounds under load.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <vector>

#include "auth/service.hpp"
#include "common/http_client.hpp"
#include "harness.hpp"
#include "main/dispatch.hpp"
#include "main/setup.hpp"
#include "token_endpoint.hpp"

namespace {

using nlohmann::json;
using namespace velmor;
using Clock = std::chrono::steady_clock;

int rounds() {
    const char* env = std::getenv("VELMOR_SIGNIN_ROUNDS");
    const int n = env ? std::atoi(env) : 0;
    return n > 0 ? n : 1;
}

// The browser: the authorize URL, then the redirect to the listener.
std::string browse(const std::string& authorize_url) {
    auto page = http_send({"GET", authorize_url, {}, ""});
    if (!page) return "browser: " + page.error();
    if (page->body.find("تم تأكيد تسجيل الدخول") == std::string::npos) return "browser got: " + page->body.substr(0, 80);
    return {};
}

TEST(SignInWaitWindow, EveryCompletionReachesThePageWheneverTheBrowserComesBack) {
    velmor::testing::TokenEndpoint endpoint;
    std::atomic<bool> prepare_on_exchange{false};
    shell::ShellHandle program = shell::ShellHandle::detached();
    endpoint.on_token_request = [&] {
        if (!prepare_on_exchange.exchange(false)) return;
        // Another window's prepare reaches the command thread while this exchange runs.
        app::dispatch_command({"auth_prepare_oauth", json{{"webBase", endpoint.base()}, {"clientId", "velmor-desktop"}},
                               {}, "settings", program, shell::CommandReply::to([](auto) {})});
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    };

    std::vector<json> rows;  // one per sign-in, as the page reports it (UI thread)
    std::mutex browsers_mutex;
    std::vector<std::thread> browsers;
    std::vector<std::string> browser_faults;
    auto note = [&](std::string fault) {
        if (fault.empty()) return;
        std::lock_guard lock(browsers_mutex);
        browser_faults.push_back(std::move(fault));
    };

    const json plan = {{"rounds", rounds()},
                       {"boundMs", 10000},
                       {"webBase", endpoint.base()},
                       {"cases", {"one window", "a prepare during the exchange", "a second sign-in",
                                  "the window closes during the wait"}},
                       {"delays", {-1, 0, 50, 200, 500, 1000, 2000, 5000}}};
    shell::testing::TestApp t(
        "tracker", "index.html#/signInWaits",
        [&](shell::CommandCall& call) {
            if (call.name == "stress_plan") {
                call.reply.success(plan);
                return true;
            }
            if (call.name == "stress_row") {
                rows.push_back(*call.args);
                call.reply.success(nullptr);
                return true;
            }
            if (call.name.rfind("auth_", 0) != 0) return false;
            // What the page tells the browser player, taken out before the program reads the call.
            json& args = *call.args;
            const std::string url = args.value("authorizeUrl", "");
            const long delay = args.value("browserDelayUs", -2L);
            if (args.value("prepareDuringExchange", false)) prepare_on_exchange = true;
            for (const char* key : {"authorizeUrl", "browserDelayUs", "prepareDuringExchange"}) args.erase(key);
            if (!url.empty() && delay == -1) note(browse(url));  // back before the completion is sent
            const auto sent = Clock::now();
            const bool claimed = app::dispatch_command(std::move(call));
            if (!url.empty() && delay >= 0) {
                std::lock_guard lock(browsers_mutex);
                browsers.emplace_back([&, url, at = sent + std::chrono::microseconds(delay)] {
                    std::this_thread::sleep_until(at);
                    note(browse(url));
                });
            }
            return claimed;
        },
        [&](shell::ShellHandle& app) -> Status<std::string> {
            program = app;
            if (auto done = app::setup_state(app); !done) return done;
            app.state().manage(std::make_shared<auth::ServiceBases>(endpoint.service()));
            return {};
        });
    const auto started = Clock::now();
    const unsigned bound_s = 60 + 8 * static_cast<unsigned>(rounds());
    EXPECT_EQ(t.run_until([&] { return t.report_from("tracker") != nullptr; }, bound_s), 0);
    const double seconds = std::chrono::duration<double>(Clock::now() - started).count();
    for (auto& b : browsers) b.join();

    int faulty = 0;
    double slowest = 0;
    for (const json& row : rows) {
        slowest = std::max(slowest, row.value("waitedMs", 0.0));
        if (row["faults"].empty()) continue;
        if (++faulty <= 5)
            ADD_FAILURE() << "round " << row["round"] << ", " << row["kind"] << " @" << row["delay"]
                          << " us: " << row["faults"].dump();
    }
    for (const auto& f : browser_faults) ADD_FAILURE() << f;
    std::printf("%zu sign-ins in the window, %d faulty, slowest completion %.0f ms, %.1f s\n", rows.size(), faulty,
                slowest, seconds);
    EXPECT_EQ(rows.size(), static_cast<std::size_t>(plan["rounds"].get<int>() * 4 * 8));
    EXPECT_EQ(faulty, 0);
}

}  // namespace
