#pragma once
// One background thread that runs an extension's slow work (bus calls, downloads) one
// job at a time, in the order given, so the UI thread never waits for it. The thread
// starts with the first job; jobs still queued when the worker goes are dropped, the
// running one is waited for (unless the worker goes from inside a job).
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

namespace velmor::shell {

class SerialWorker {
public:
    SerialWorker() : state_(std::make_shared<State>()) {}
    ~SerialWorker();
    SerialWorker(const SerialWorker&) = delete;
    SerialWorker& operator=(const SerialWorker&) = delete;

    void post(std::function<void()> job);

private:
    struct State {
        std::mutex mutex;
        std::condition_variable wake;
        std::deque<std::function<void()>> jobs;
        bool stopping = false;
    };
    static void loop(std::shared_ptr<State> state);
    std::shared_ptr<State> state_;
    std::thread thread_;
    std::mutex start_mutex_;
};

}  // namespace velmor::shell
