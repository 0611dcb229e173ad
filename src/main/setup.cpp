#include "main/setup.hpp"

#include <memory>

#include "activity/activity_monitor.hpp"
#include "capture/capture_files.hpp"
#include "queue/database.hpp"
#include "queue/store.hpp"

namespace velmor::app {

Status<std::string> setup_state(shell::ShellHandle& app) {
    shell::ShellHandle handle = app;
    // Resolves and creates the data directory, opens queue.db, runs the schema and migration.
    auto db = queue::open_store(handle);
    if (!db) return fail(db.error().display());
    // The queue relies on nothing of the result: a file already gone is fine.
    auto deleter = [handle](const std::string& path) { (void)capture::delete_capture_file(handle, path); };
    handle.state().manage(std::make_shared<queue::QueueState>(std::move(*db), handle, std::move(deleter)));

    auto monitor = std::make_shared<activity::ActivityMonitor>();
    monitor->start();
    handle.state().manage(monitor);
    return {};
}

Status<std::string> setup_app(shell::ShellHandle& app) {
    auto state = setup_state(app);
    if (!state) return state;
    return {};
}

}  // namespace velmor::app
