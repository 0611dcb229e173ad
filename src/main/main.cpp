// Velmor Tracker: start-up. Builds the compiled-in context on a thread with a large stack,
// assembles the shell with the setup hook and the command dispatcher, and hands this thread
// to the event loop for the rest of the process.
#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <optional>

#include "config/app_context.hpp"
#include "main/extensions.hpp"
#include "main/program.hpp"
#include "shell/app.hpp"

namespace {

[[noreturn]] void stop(const char* message) {
    std::fprintf(stderr, "%s\n", message);
    std::fflush(stderr);
    std::_Exit(101);
}

struct ContextJob {
    std::optional<velmor::config::AppContext> context;
};

void* build_context(void* arg) {
    auto* job = static_cast<ContextJob*>(arg);
    try {
        job->context = velmor::config::build_app_context();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "context thread failed: %s\n", e.what());
    } catch (...) {
        std::fprintf(stderr, "context thread failed\n");
    }
    return nullptr;
}

velmor::config::AppContext build_context_on_large_stack() {
    constexpr std::size_t kStack = 8 * 1024 * 1024;
    ContextJob job;
    pthread_attr_t attr;
    pthread_t thread;
    if (pthread_attr_init(&attr) != 0 || pthread_attr_setstacksize(&attr, kStack) != 0 ||
        pthread_create(&thread, &attr, build_context, &job) != 0)
        stop("unable to create thread with 8MiB stack");
    pthread_attr_destroy(&attr);
    pthread_join(thread, nullptr);
    if (!job.context) stop("the generated context failed during its creation");
    return std::move(*job.context);
}

}  // namespace

int main() {
    using namespace velmor;
    // Extensions first, the self-update one before anything else exists.
    auto extensions = app::build_extensions();

    config::AppContext context = build_context_on_large_stack();

    auto built = shell::App::build(app::program_config(context, std::move(extensions)));
    if (!built) {
        std::fprintf(stderr, "error while running Velmor Tracker: %s\n", built.error().c_str());
        std::fflush(stderr);
        std::_Exit(101);
    }
    const int status = (*built)->run();
    // A command may still be running on the command thread: end without waiting for it.
    std::fflush(nullptr);
    std::_Exit(status);
}
