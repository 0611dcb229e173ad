#pragma once
// Runs the shell in-process on a real window and web view, and collects what the test
// page reports.
#include <gtk/gtk.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "shell/app.hpp"
#include "test_http_server.hpp"
#include "test_page.hpp"

namespace velmor::shell::testing {

struct Report {
    std::string scenario;
    std::string label;  // as the page saw it
    std::string caller;  // the window the shell says called
    nlohmann::json result;
};

// One FIFO worker, like the program's command thread.
class Worker {
public:
    Worker() : thread_([this] { loop(); }) {}
    ~Worker() {
        {
            std::lock_guard lock(mutex_);
            stop_ = true;
        }
        cv_.notify_all();
        thread_.join();
    }
    void post(std::function<void()> job) {
        {
            std::lock_guard lock(mutex_);
            jobs_.push_back(std::move(job));
        }
        cv_.notify_all();
    }

private:
    void loop() {
        for (;;) {
            std::function<void()> job;
            {
                std::unique_lock lock(mutex_);
                cv_.wait(lock, [&] { return stop_ || !jobs_.empty(); });
                if (jobs_.empty()) return;
                job = std::move(jobs_.front());
                jobs_.pop_front();
            }
            job();
        }
    }
    std::mutex mutex_;
    std::condition_variable cv_;
    std::deque<std::function<void()>> jobs_;
    bool stop_ = false;
    std::thread thread_;
};

// A program shell with the test page, run until the test has what it waits for.
class TestApp {
public:
    using Handler = std::function<bool(CommandCall&)>;

    explicit TestApp(const std::string& label, const std::string& url, Handler handler = {},
                     SetupHook setup = {}, PermissionCheck check = {}, bool web_extension = true) {
        AppConfig config;
        config.web_extension = web_extension;
        config.identifier = "com.velmor.tracker.pro";
        config.title = "Velmor Test";
        config.window.label = label;
        config.window.title = "Velmor Test " + label;
        config.window.url = url;
        config.window.width = 400;
        config.window.height = 720;
        config.pages = test_page_files();
        config.setup = std::move(setup);
        config.permission_check = std::move(check);
        config.commands = [this, handler = std::move(handler)](CommandCall call) {
            if (call.name == "report") {
                const auto& a = *call.args;
                reports.push_back({a.value("scenario", ""), a.value("label", ""), call.window_label,
                                   a.value("result", nlohmann::json())});
                call.reply.success(nullptr);
                if (until_ && until_()) app->handle().windows()->request_exit(0);
                return true;
            }
            return handler && handler(call);
        };
        auto built = App::build(std::move(config));
        if (!built) throw std::runtime_error(built.error());
        app = std::move(built.value());
    }

    // Runs the loop until `done` holds after a report; status 99 when it never does.
    int run_until(std::function<bool()> done, unsigned timeout_s = 120) {
        until_ = std::move(done);
        guint timer = g_timeout_add_seconds(
            timeout_s,
            [](gpointer self) -> gboolean {
                static_cast<TestApp*>(self)->timed_out = true;
                static_cast<TestApp*>(self)->app->handle().windows()->request_exit(99);
                return G_SOURCE_REMOVE;
            },
            this);
        const int status = app->run();
        if (!timed_out) g_source_remove(timer);
        return status;
    }

    const Report* report_from(const std::string& label) const {
        for (const auto& r : reports) {
            if (r.caller == label) return &r;
        }
        return nullptr;
    }

    std::unique_ptr<App> app;
    std::vector<Report> reports;
    bool timed_out = false;

private:
    std::function<bool()> until_;
};

// Runs `fn` on the UI thread once the loop is idle.
inline void later(std::function<void()> fn) {
    auto* job = new std::function<void()>(std::move(fn));
    g_idle_add(
        [](gpointer p) -> gboolean {
            auto* f = static_cast<std::function<void()>*>(p);
            (*f)();
            delete f;
            return G_SOURCE_REMOVE;
        },
        job);
}

// An HTTP server on a free loopback port: answers every request with `page`, records the
// requests. Built on the tests' one loopback HTTP server.
class LoopbackServer {
public:
    explicit LoopbackServer(std::string page = "<!doctype html><p>outside</p>") : page_(std::move(page)) {}
    std::string url() const { return server_.base(); }
    // Each request as its method and target, "GET /path?query".
    std::vector<std::string> requests() const {
        std::vector<std::string> out;
        for (const auto& e : server_.requests()) out.push_back(e.method + " " + e.target);
        return out;
    }
    std::vector<velmor::testing::HttpExchange> exchanges() const { return server_.requests(); }
    void set_page(std::string page) {
        std::lock_guard lock(mutex_);
        page_ = std::move(page);
    }

private:
    using Server = velmor::testing::LoopbackHttpServer;
    Server::Reply answer(const velmor::testing::HttpExchange&) {
        std::lock_guard lock(mutex_);
        return Server::reply(200, page_,
                             {{"Content-Type", "text/html; charset=utf-8"},
                              {"Access-Control-Allow-Origin", "*"},
                              {"Access-Control-Allow-Headers", "Content-Type"},
                              {"Access-Control-Allow-Methods", "POST, GET"}});
    }

    mutable std::mutex mutex_;
    std::string page_;
    Server server_{[this](const velmor::testing::HttpExchange& e) { return answer(e); }};  // last: stops first
};

}  // namespace velmor::shell::testing
