// Velmor Tracker: start-up. Builds the compiled-in context on a thread with a large stack,
// assembles the shell with the setup hook and the command dispatcher, and hands this thread
// to the event loop for the rest of the process.
#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <optional>

#include "common/process_stop.hpp"
#include "config/app_context.hpp"
#include "main/extensions.hpp"
#include "main/program.hpp"
#include "shell/app.hpp"

namespace {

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
        velmor::stop_process("unable to create thread with 8MiB stack");
    pthread_attr_destroy(&attr);
    pthread_join(thread, nullptr);
    if (!job.context) velmor::stop_process("the generated context failed during its creation");
    return std::move(*job.context);
}

}  // namespace

int main() {
    using namespace velmor;
    // Extensions first, the self-update one before anything else exists.
    auto extensions = app::build_extensions();

    config::AppContext context = build_context_on_large_stack();

    auto built = shell::App::build(app::program_config(context, app::extension_operations(extensions, context)));
    if (!built) stop_process("error while running Velmor Tracker: " + built.error());
    const int status = (*built)->run();
    // A command may still be running on the command thread: end without waiting for it.
    std::fflush(nullptr);
    std::_Exit(status);
}
