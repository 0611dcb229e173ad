#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include "common/process_stop.hpp"
#include "main/dispatch.hpp"

namespace velmor::app {

struct CommandThread::State {
    std::mutex mutex;
    std::condition_variable wake;
    std::deque<std::function<void()>> jobs;
};

CommandThread::CommandThread() : state_(new State) {
    // The state is never freed: the thread may still be inside a command when the process ends.
    std::thread([s = state_] {
        for (;;) {
            std::function<void()> job;
            {
                std::unique_lock lock(s->mutex);
                s->wake.wait(lock, [s] { return !s->jobs.empty(); });
                job = std::move(s->jobs.front());
                s->jobs.pop_front();
            }
            try {
                job();
            } catch (const std::exception& e) {
                // Nothing would answer the call or any after it: stop, and say why.
                stop_process(std::string("command thread failed: ") + e.what());
            } catch (...) {
                stop_process("command thread failed");
            }
        }
    }).detach();
}

CommandThread& CommandThread::instance() {
    static CommandThread* thread = new CommandThread();
    return *thread;
}

void CommandThread::post(std::function<void()> job) {
    {
        std::lock_guard lock(state_->mutex);
        state_->jobs.push_back(std::move(job));
    }
    state_->wake.notify_one();
}

}  // namespace velmor::app
