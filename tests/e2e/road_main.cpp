// The program as src/main/main.cpp assembles it, with one tap for the road test: every answer
// a page receives is also appended to the file named by $VELMOR_ANSWER_LOG (one line per
// answer: the command, a tab, the JSON text), so that the test can show that no secret
// reached a page. Without the variable it is the program unchanged.
#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <mutex>
#include <optional>
#include <string>

#include "common/process_stop.hpp"
#include "config/app_context.hpp"
#include "main/extensions.hpp"
#include "main/program.hpp"
#include "answer_tap.hpp"
#include "shell/app.hpp"

namespace {

using namespace velmor;

struct ContextJob {
    std::optional<config::AppContext> context;
};

void* build_context(void* arg) {
    auto* job = static_cast<ContextJob*>(arg);
    try {
        job->context = config::build_app_context();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "context thread failed: %s\n", e.what());
    }
    return nullptr;
}

// The context is built on a thread with a large stack, as the program does.
config::AppContext build_context_on_large_stack() {
    ContextJob job;
    pthread_attr_t attr;
    pthread_t thread;
    if (pthread_attr_init(&attr) != 0 || pthread_attr_setstacksize(&attr, 8 * 1024 * 1024) != 0 ||
        pthread_create(&thread, &attr, build_context, &job) != 0)
        stop_process("unable to create thread with 8MiB stack");
    pthread_attr_destroy(&attr);
    pthread_join(thread, nullptr);
    if (!job.context) stop_process("the generated context failed during its creation");
    return std::move(*job.context);
}

class AnswerLog {
public:
    explicit AnswerLog(const char* path) : file_(std::fopen(path, "a")) {}
    void add(const std::string& command, const std::string& text) {
        std::lock_guard lock(mutex_);
        if (!file_) return;
        std::fprintf(file_, "%s\t%s\n", command.c_str(), text.c_str());
        std::fflush(file_);
    }

private:
    std::mutex mutex_;
    std::FILE* file_;
};

shell::CommandHandler tapped(shell::CommandHandler dispatch, AnswerLog* log) {
    return [dispatch = std::move(dispatch), log](shell::CommandCall call) {
        testing::hear_answer(call, [log, name = call.name](const shell::CommandAnswer& a) {
            log->add(name, testing::answer_text(a));
        });
        return dispatch(std::move(call));
    };
}

}  // namespace

int main() {
    auto extensions = app::build_extensions();
    config::AppContext context = build_context_on_large_stack();
    auto cfg = app::program_config(context, app::extension_operations(extensions, context));
    static std::optional<AnswerLog> log;
    if (const char* path = std::getenv("VELMOR_ANSWER_LOG"); path && *path) {
        log.emplace(path);
        cfg.commands = tapped(std::move(cfg.commands), &*log);
    }
    auto built = shell::App::build(std::move(cfg));
    if (!built) stop_process("error while running Velmor Tracker: " + built.error());
    const int status = (*built)->run();
    std::fflush(nullptr);
    std::_Exit(status);
}
