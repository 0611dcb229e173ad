// The sign-in wait as the page drives it: every call through the command table and the one
// command thread, the real loopback listener, a real authorize and token endpoint, the real
// Secret Service. The browser comes back before the completion is sent, at the moment it
// starts and just after (on a thread of its own), and the sign-in meets a second window's
// sign-in, a prepare while the code is exchanged and a window that closes while it waits.
// Every call must be answered, with the answer its case allows, within a bound far below
// the program's own.
//
// VELMOR_SIGNIN_ROUNDS sets how many times each case runs at each delay (a few by default);
// tests/main/stress-signin-wait runs thousands of rounds under CPU and disk load.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "auth/service.hpp"
#include "common/http_client.hpp"
#include "main/dispatch.hpp"
#include "main/setup.hpp"
#include "token_endpoint.hpp"

namespace {

using nlohmann::json;
using namespace velmor;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Far below the program's 300 s, far above what any answer here needs.
constexpr auto kAnswerBound = 10s;
constexpr const char* kCancelled = "oauth flow was cancelled";

// One call's answer, when it comes.
class Slot {
public:
    void put(std::optional<shell::CommandAnswer> a) {
        std::lock_guard lock(mutex_);
        if (done_) return;
        done_ = true;
        answer_ = std::move(a);
        at_ = Clock::now();
        changed_.notify_all();
    }
    // The answer, or nullopt when none came within `bound` (or the call was released unanswered).
    std::optional<shell::CommandAnswer> wait(Clock::duration bound) {
        std::unique_lock lock(mutex_);
        changed_.wait_for(lock, bound, [&] { return done_; });
        return answer_;
    }
    bool answered() {
        std::lock_guard lock(mutex_);
        return done_;
    }
    Clock::time_point at() {
        std::lock_guard lock(mutex_);
        return at_;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool done_ = false;
    std::optional<shell::CommandAnswer> answer_;
    Clock::time_point at_;
};

std::string text_of(const std::optional<shell::CommandAnswer>& a) {
    if (!a) return "no answer";
    if (a->ok) return "ok " + a->json_text;
    return "failed " + a->value.dump();
}

// The browser: opens the authorize URL and follows the redirect to the listener; what the
// listener's page said.
std::string browse(const std::string& authorize_url) {
    auto page = http_send({"GET", authorize_url, {}, ""});
    if (!page) return "browser: " + page.error();
    if (page->body.find("تم تأكيد تسجيل الدخول") == std::string::npos) return "browser got: " + page->body.substr(0, 80);
    return {};
}

class SignInRig {
public:
    SignInRig() {
        dir_ = fs::temp_directory_path() / ("velmor-signin-wait-" + std::to_string(::getpid()));
        fs::remove_all(dir_);
        app_ = shell::ShellHandle::detached(dir_ / "com.velmor.tracker.pro");
        if (auto status = app::setup_state(app_); !status) throw std::runtime_error(status.error());
        app_.state().manage(std::make_shared<auth::ServiceBases>(endpoint.service()));
        endpoint.on_token_request = [this] {
            std::lock_guard lock(mutex_);
            if (!prepare_on_exchange_) return;
            prepare_on_exchange_ = false;
            exchange_prepare_ = prepare(prepare_on_exchange_window_);
            std::this_thread::sleep_for(2ms);  // the exchange takes a moment
        };
    }
    ~SignInRig() { fs::remove_all(dir_); }

    std::shared_ptr<Slot> send(const char* name, json args, const char* window) {
        auto slot = std::make_shared<Slot>();
        shell::CommandCall call{name, std::move(args), {}, window, app_,
                                shell::CommandReply::to([slot](std::optional<shell::CommandAnswer> a) { slot->put(std::move(a)); })};
        if (!app::dispatch_command(std::move(call))) slot->put(std::nullopt);
        return slot;
    }
    std::shared_ptr<Slot> prepare(const char* window) {
        return send("auth_prepare_oauth", {{"webBase", endpoint.base()}, {"clientId", "velmor-desktop"}}, window);
    }
    std::shared_ptr<Slot> complete(const json& handle, const char* window) {
        return send("auth_complete_oauth", {{"flowId", handle["flow_id"]}, {"webBase", endpoint.base()}}, window);
    }

    // The next token request, as it arrives, has `window` prepare a sign-in of its own.
    void prepare_during_next_exchange(const char* window) {
        std::lock_guard lock(mutex_);
        prepare_on_exchange_ = true;
        prepare_on_exchange_window_ = window;
        exchange_prepare_.reset();
    }
    // That prepare's call; null when no token request came.
    std::shared_ptr<Slot> prepare_made_during_exchange() {
        std::lock_guard lock(mutex_);
        prepare_on_exchange_ = false;
        return exchange_prepare_;
    }

private:
    std::mutex mutex_;
    bool prepare_on_exchange_ = false;
    const char* prepare_on_exchange_window_ = "";
    std::shared_ptr<Slot> exchange_prepare_;
    fs::path dir_;
    shell::ShellHandle app_ = shell::ShellHandle::detached();

public:
    velmor::testing::TokenEndpoint endpoint;  // last: its server, which calls back here, stops first
};

// What one run of a case found wrong (empty: nothing), and how long the sign-in's answer
// took after the browser had its page.
struct Outcome {
    std::vector<std::string> faults;
    Clock::duration answer_after_browser{};
};

// A prepared attempt: its handle, or a fault.
std::optional<json> prepared(SignInRig& rig, const char* window, Outcome& out) {
    auto a = rig.prepare(window)->wait(kAnswerBound);
    if (!a || !a->ok) {
        out.faults.push_back(std::string("prepare in ") + window + ": " + text_of(a));
        return std::nullopt;
    }
    return json::parse(a->json_text);
}

void expect_signed_in(const std::shared_ptr<Slot>& slot, const char* what, Outcome& out) {
    auto a = slot->wait(kAnswerBound);
    if (!a || !a->ok || a->json_text.find("\"access_token\":\"access-1\"") == std::string::npos)
        out.faults.push_back(std::string(what) + ": " + text_of(a));
}

void expect_cancelled(const std::shared_ptr<Slot>& slot, const char* what, Outcome& out) {
    auto a = slot->wait(kAnswerBound);
    if (!a || a->ok || a->value != kCancelled) out.faults.push_back(std::string(what) + ": " + text_of(a));
}

// Sends the completion and, on a thread of its own, `delay` later, plays the browser;
// answers once the browser is back. A negative delay: the browser is back first.
std::shared_ptr<Slot> completion_with_browser(SignInRig& rig, const json& handle, const char* window,
                                              std::chrono::microseconds delay, Outcome& out, Clock::time_point& back) {
    const std::string url = handle["authorize_url"];
    if (delay < 0us) {
        if (auto fault = browse(url); !fault.empty()) out.faults.push_back(fault);
        back = Clock::now();
        return rig.complete(handle, window);
    }
    std::string fault;
    std::thread browser;
    std::shared_ptr<Slot> slot;
    {
        const auto sent = Clock::now();
        slot = rig.complete(handle, window);
        browser = std::thread([&, sent] {
            std::this_thread::sleep_until(sent + delay);
            fault = browse(url);
            back = Clock::now();
        });
    }
    browser.join();
    if (!fault.empty()) out.faults.push_back(fault);
    return slot;
}

// The completion with the browser at `delay` signs `window` in (`what` names it in a fault);
// the time from the browser's return to the answer is kept.
void signs_in_with_browser(SignInRig& rig, const json& handle, const char* window, std::chrono::microseconds delay,
                           const char* what, Outcome& out) {
    Clock::time_point back;
    auto slot = completion_with_browser(rig, handle, window, delay, out, back);
    expect_signed_in(slot, what, out);
    if (slot->answered()) out.answer_after_browser = slot->at() - back;
}

using Case = std::function<Outcome(SignInRig&, std::chrono::microseconds)>;

// The page's own road: prepare, completion, the browser at the delay.
Outcome one_window(SignInRig& rig, std::chrono::microseconds delay) {
    Outcome out;
    auto handle = prepared(rig, "tracker", out);
    if (!handle) return out;
    signs_in_with_browser(rig, *handle, "tracker", delay, "completion", out);
    return out;
}

// The settings window prepares while the tracker's code is being exchanged: the exchange
// goes on and the tracker signs in; the settings window gets its own attempt.
Outcome prepare_during_exchange(SignInRig& rig, std::chrono::microseconds delay) {
    Outcome out;
    auto handle = prepared(rig, "tracker", out);
    if (!handle) return out;
    rig.prepare_during_next_exchange("settings");
    signs_in_with_browser(rig, *handle, "tracker", delay, "completion", out);
    auto second = rig.prepare_made_during_exchange();
    if (!second) {
        out.faults.push_back("no token request was made");
    } else if (auto a = second->wait(kAnswerBound); !a || !a->ok) {
        out.faults.push_back("prepare during the exchange: " + text_of(a));
    }
    return out;
}

// A second window starts its own sign-in while the first one waits: the first answers that
// it was cancelled, the second signs in with the browser at the delay.
Outcome second_window(SignInRig& rig, std::chrono::microseconds delay) {
    Outcome out;
    auto first = prepared(rig, "tracker", out);
    if (!first) return out;
    auto waiting = rig.complete(*first, "tracker");
    auto second = prepared(rig, "settings", out);
    if (!second) return out;
    expect_cancelled(waiting, "the first window's completion", out);
    signs_in_with_browser(rig, *second, "settings", delay, "the second window's completion", out);
    return out;
}

// The tracker window closes while its sign-in waits (its answer has nowhere to go); the user
// signs in from the window that opens next.
Outcome window_closes(SignInRig& rig, std::chrono::microseconds delay) {
    Outcome out;
    auto first = prepared(rig, "tracker", out);
    if (!first) return out;
    auto abandoned = rig.complete(*first, "tracker");
    std::this_thread::sleep_for(delay < 0us ? 0us : delay);
    auto next = prepared(rig, "tracker-2", out);
    if (!next) return out;
    signs_in_with_browser(rig, *next, "tracker-2", delay, "the next window's completion", out);
    expect_cancelled(abandoned, "the closed window's completion", out);
    return out;
}

int rounds() {
    const char* env = std::getenv("VELMOR_SIGNIN_ROUNDS");
    const int n = env ? std::atoi(env) : 0;
    return n > 0 ? n : 3;
}

TEST(SignInWait, EveryCompletionIsAnsweredWheneverTheBrowserComesBack) {
    SignInRig rig;
    const std::pair<const char*, Case> cases[] = {
        {"one window", one_window},
        {"a prepare during the exchange", prepare_during_exchange},
        {"a second window's sign-in", second_window},
        {"the window closes during the wait", window_closes},
    };
    // Before the completion is sent (-1), at once, and a little after, around the moment the
    // command thread takes the completion up.
    const std::chrono::microseconds delays[] = {-1us, 0us, 50us, 200us, 500us, 1000us, 2000us, 5000us};
    struct Tally {
        int runs = 0, faulty = 0;
        Clock::duration slowest{};
        std::vector<std::string> first_faults;
    };
    std::vector<std::pair<std::string, Tally>> tallies;
    for (const auto& [name, run] : cases)
        for (const auto delay : delays)
            tallies.emplace_back(std::string(name) + (delay < 0us ? ", browser first" : " @" + std::to_string(delay.count()) + " us"),
                                 Tally{});
    const int n = rounds();
    const auto started = Clock::now();
    for (int round = 0; round < n; ++round) {
        std::size_t i = 0;
        for (const auto& [name, run] : cases) {
            for (const auto delay : delays) {
                Outcome out = run(rig, delay);
                Tally& t = tallies[i++].second;
                ++t.runs;
                t.slowest = std::max(t.slowest, out.answer_after_browser);
                if (out.faults.empty()) continue;
                ++t.faulty;
                if (t.first_faults.size() < 3) t.first_faults.push_back("round " + std::to_string(round) + ": " + out.faults[0]);
            }
        }
    }
    using std::chrono::duration_cast;
    using std::chrono::milliseconds;
    int total = 0, faulty = 0;
    std::printf("%-50s %6s %6s %12s\n", "case @ browser delay", "runs", "faulty", "slowest ms");
    for (const auto& [name, t] : tallies) {
        total += t.runs;
        faulty += t.faulty;
        std::printf("%-50s %6d %6d %12.2f\n", name.c_str(), t.runs, t.faulty,
                    std::chrono::duration<double, std::milli>(t.slowest).count());
        for (const auto& f : t.first_faults) ADD_FAILURE() << name << ", " << f;
    }
    std::printf("%d sign-ins, %d faulty, %.1f s\n", total, faulty,
                std::chrono::duration<double>(Clock::now() - started).count());
    EXPECT_EQ(faulty, 0);
    RecordProperty("sign_ins", total);
}

}  // namespace
