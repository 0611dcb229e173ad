#include "shell/extensions/serial_worker.hpp"

namespace velmor::shell {

SerialWorker::~SerialWorker() {
    std::deque<std::function<void()>> dropped;
    {
        std::lock_guard lock(state_->mutex);
        state_->stopping = true;
        dropped.swap(state_->jobs);
    }
    state_->wake.notify_all();
    dropped.clear();  // outside the lock: a dropped job's captures may run code as they go
    std::lock_guard start(start_mutex_);
    if (!thread_.joinable()) return;
    // The last owner may let go from inside a job: the thread then ends by itself, holding
    // its own share of the state.
    if (thread_.get_id() == std::this_thread::get_id())
        thread_.detach();
    else
        thread_.join();
}

void SerialWorker::post(std::function<void()> job) {
    {
        std::lock_guard lock(state_->mutex);
        if (state_->stopping) return;
        state_->jobs.push_back(std::move(job));
    }
    {
        std::lock_guard start(start_mutex_);
        if (!thread_.joinable()) thread_ = std::thread(&SerialWorker::loop, state_);
    }
    state_->wake.notify_one();
}

void SerialWorker::loop(std::shared_ptr<State> state) {
    for (;;) {
        std::function<void()> job;
        {
            std::unique_lock lock(state->mutex);
            state->wake.wait(lock, [&] { return state->stopping || !state->jobs.empty(); });
            if (state->stopping) return;
            job = std::move(state->jobs.front());
            state->jobs.pop_front();
        }
        job();
    }
}

}  // namespace velmor::shell
