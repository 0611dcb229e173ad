#pragma once
// The program as main() assembles it, with the tracking probe page served beside the real
// page files: the probe imports the page's own capture and re-upload modules and drives them
// in the real WebKitGTK window. The probe asks for its settings with "probe_setup" and reports
// with "report", and may mark moments with "mark" ({"what": text}); every other call goes to
// the program's own dispatcher. Used by the desktop tests and by the capture-cycle benchmark.
#include <glib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <mutex>
#include <sstream>
#include <stdexcept>

#include "answer_tap.hpp"
#include "config/app_context.hpp"
#include "config/page_files.hpp"
#include "main/extensions.hpp"
#include "main/program.hpp"
#include "shell/app.hpp"
#include "shell/page_files.hpp"

namespace velmor::testing {

inline constexpr const char* kTrackingProbeHtml = R"HTML(<!doctype html>
<html lang="ar" dir="rtl"><head><meta charset="utf-8"><title>tracking probe</title></head>
<body><script src="/tracking-probe.js"></script></body></html>
)HTML";

inline std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

class TrackingProbePages final : public shell::PageFiles {
public:
    TrackingProbePages(std::string policy, std::string script)
        : policy_(policy), script_(std::move(script)), embedded_(config::embedded_page_files(std::move(policy))) {}
    std::optional<shell::PageFile> lookup(std::string_view path) const override {
        if (path == "/tracking-probe.html") return shell::PageFile{kTrackingProbeHtml, "text/html", policy_};
        if (path == "/tracking-probe.js") return shell::PageFile{script_, "text/javascript", {}};
        return embedded_->lookup(path);
    }

private:
    std::string policy_;
    std::string script_;
    std::shared_ptr<const shell::PageFiles> embedded_;
};

// A loopback address where nothing listens: connections to it are refused.
inline std::string refused_origin() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    ::close(fd);
    return "http://127.0.0.1:" + std::to_string(ntohs(addr.sin_port));
}

// One command the page called and what it was answered, as JSON text.
struct ProbeCall {
    std::string name;
    nlohmann::json args;
    bool ok = false;
    std::string answer;     // JSON text; empty for a byte answer
    shell::AnswerBytes bytes;  // the bytes of a byte answer
    // Beside the answer: the page's next call and its bytes, read ahead (AheadAnswer).
    std::shared_ptr<const shell::AheadAnswer> ahead;
    double native_ms = 0;  // from the claim to the answer, on the native side
    std::chrono::steady_clock::time_point claimed_at{};
};

class TrackingProbeRun {
public:
    // `setup` is what the probe's "probe_setup" call answers.
    TrackingProbeRun(const std::string& scenario, nlohmann::json setup)
        : setup_(std::move(setup)), extensions_(app::build_extensions()) {
        const auto& context = this->context();
        auto cfg = app::program_config(context, app::extension_operations(extensions_, context));
        cfg.window.url = "tracking-probe.html#" + scenario;
        cfg.pages = std::make_shared<TrackingProbePages>(context.content_security_policy,
                                                         read_file(VELMOR_PAGE_PROBE_DIR "/tracking-probe.js"));
        auto dispatch = cfg.commands;
        cfg.commands = [this, dispatch](shell::CommandCall call) {
            if (call.name == "probe_setup") {
                call.reply.success(setup_);
                return true;
            }
            if (call.name == "mark") {
                {
                    std::lock_guard lock(mutex_);
                    marks_.push_back({call.args ? call.args->value("what", "") : "", std::chrono::steady_clock::now()});
                }
                call.reply.success(nullptr);
                return true;
            }
            if (call.name == "report") {
                {
                    std::lock_guard lock(mutex_);
                    report_ = call.args ? call.args->value("result", nlohmann::json()) : nlohmann::json();
                    reported_ = true;
                }
                call.reply.success(nullptr);
                g_main_context_invoke(nullptr, &TrackingProbeRun::exit_now, this);
                return true;
            }
            const nlohmann::json args = call.args ? *call.args : nlohmann::json();
            const auto claimed = std::chrono::steady_clock::now();
            hear_answer(call, [this, name = call.name, args, claimed](const shell::CommandAnswer& a) {
                const std::chrono::duration<double, std::milli> took = std::chrono::steady_clock::now() - claimed;
                std::lock_guard lock(mutex_);
                calls_.push_back({name, args, a.ok, answer_text(a), a.bytes, a.ahead, took.count(), claimed});
            });
            return dispatch(std::move(call));
        };
        auto built = shell::App::build(std::move(cfg));
        if (!built.ok()) throw std::runtime_error(built.error());
        app_ = std::move(*built);
    }

    // Runs the window until the probe reports (status 0) or `timeout_s` passes (99).
    int run(unsigned timeout_s) {
        const guint timer = g_timeout_add_seconds(timeout_s, [](gpointer self) -> gboolean {
            auto* me = static_cast<TrackingProbeRun*>(self);
            me->timed_out_ = true;
            me->app_->handle().windows()->request_exit(99);
            return G_SOURCE_REMOVE;
        }, this);
        const int status = app_->run();
        if (!timed_out_) g_source_remove(timer);
        return status;
    }

    nlohmann::json report() const {
        std::lock_guard lock(mutex_);
        return report_;
    }
    std::vector<ProbeCall> calls() const {
        std::lock_guard lock(mutex_);
        return calls_;
    }
    struct Mark {
        std::string what;
        std::chrono::steady_clock::time_point at;  // when the UI thread received it
    };
    std::vector<Mark> marks() const {
        std::lock_guard lock(mutex_);
        return marks_;
    }

private:
    static const config::AppContext& context() {
        static const config::AppContext c = config::build_app_context();
        return c;
    }
    static gboolean exit_now(gpointer self) {
        static_cast<TrackingProbeRun*>(self)->app_->handle().windows()->request_exit(0);
        return G_SOURCE_REMOVE;
    }

    nlohmann::json setup_;
    app::Extensions extensions_;
    std::unique_ptr<shell::App> app_;
    mutable std::mutex mutex_;
    nlohmann::json report_;
    bool reported_ = false;
    bool timed_out_ = false;
    std::vector<ProbeCall> calls_;
    std::vector<Mark> marks_;
};

}  // namespace velmor::testing
