// Cost of counting input: the event callback alone (ns per event, beside a bare clock read
// and a bare lock for comparison), and the listener's CPU time on a real X server while
// another process injects pointer motion through XTEST, flat out and at 1,000 per second.
//
//   tests/desktop/run-in-desktop --no-keyring -- build/bench/activity_bench
//
// Without $DISPLAY only the callback figures are printed.
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "activity/activity_monitor.hpp"
#include "activity/x11_record_hook.hpp"

// After our headers: Xlib's macros (Status, KeyPress, ...) would rewrite them.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

extern char** environ;

namespace {

using namespace velmor::activity;
using Clock = std::chrono::steady_clock;

template <class F>
double best_ns_per_call(F&& f, std::uint64_t calls) {
    double best = 1e30;
    for (int round = 0; round < 5; ++round) {
        const auto t0 = Clock::now();
        for (std::uint64_t i = 0; i < calls; ++i) f(i);
        const auto t1 = Clock::now();
        best = std::min(best, std::chrono::duration<double, std::nano>(t1 - t0).count() / double(calls));
    }
    return best;
}

void bench_callback() {
    constexpr std::uint64_t kCalls = 5'000'000;
    SharedActivity shared(steady_clock_source());
    // The core event types the server sends: key press/release, button press/release, motion.
    const std::uint8_t types[] = {2, 3, 4, 5, 6, 6, 6, 6};
    const double callback = best_ns_per_call(
        [&](std::uint64_t i) {
            if (auto kind = input_kind_of_core_event(types[i & 7])) record_input_event(shared, *kind);
        },
        kCalls);
    volatile std::int64_t sink = 0;
    const double clock_read =
        best_ns_per_call([&](std::uint64_t) { sink = sink + Clock::now().time_since_epoch().count(); }, kCalls);
    std::mutex m;
    const double lock_pair = best_ns_per_call(
        [&](std::uint64_t) {
            m.lock();
            sink = sink + 1;
            m.unlock();
        },
        kCalls);
    std::printf("callback: %.1f ns per event (bar < 100 ns); bare clock read %.1f ns, bare lock+unlock %.1f ns\n",
                callback, clock_read, lock_pair);
}

double seconds(const timeval& tv) { return double(tv.tv_sec) + double(tv.tv_usec) / 1e6; }

struct CpuTimes {
    double process = 0, main_thread = 0;
    Clock::time_point wall;
};

CpuTimes cpu_now() {
    rusage self{}, thread{};
    getrusage(RUSAGE_SELF, &self);
    getrusage(RUSAGE_THREAD, &thread);
    return {seconds(self.ru_utime) + seconds(self.ru_stime), seconds(thread.ru_utime) + seconds(thread.ru_stime),
            Clock::now()};
}

// The injector: a process of its own, so its XTEST requests cost us nothing.
int run_injector(long events, long per_second) {
    Display* d = XOpenDisplay(nullptr);
    if (!d) return 2;
    const auto start = Clock::now();
    for (long i = 0; i < events; ++i) {
        XTestFakeMotionEvent(d, -1, 10 + int(i % 2), 10, CurrentTime);
        if (per_second > 0) {
            XFlush(d);
            std::this_thread::sleep_until(start + std::chrono::microseconds(i * 1'000'000 / per_second));
        } else if (i % 256 == 255) {
            XSync(d, False);
        }
    }
    XSync(d, False);
    XCloseDisplay(d);
    return 0;
}

bool run_child_injector(long events, long per_second) {
    std::string n = std::to_string(events), rate = std::to_string(per_second);
    char self[] = "/proc/self/exe";
    char flag[] = "--inject";
    char* argv[] = {self, flag, n.data(), rate.data(), nullptr};
    pid_t pid = -1;
    if (posix_spawn(&pid, "/proc/self/exe", nullptr, nullptr, argv, environ) != 0) return false;
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

bool wait_for_mouse(ActivityMonitor& monitor, std::uint64_t at_least, std::chrono::milliseconds poll) {
    const auto deadline = Clock::now() + std::chrono::seconds(120);
    while (monitor.snapshot(false).mouse_count < at_least) {
        if (Clock::now() > deadline) return false;
        std::this_thread::sleep_for(poll);
    }
    return true;
}

void bench_listener() {
    ActivityMonitor monitor;
    monitor.start();
    {
        // Until the record context is enabled, events are not seen.
        Display* d = XOpenDisplay(nullptr);
        int i = 0;
        while (monitor.snapshot(false).mouse_count == 0 && monitor.snapshot(false).supported) {
            XTestFakeMotionEvent(d, -1, 100 + i++ % 2, 100, CurrentTime);
            XSync(d, False);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        XCloseDisplay(d);
    }
    const ActivitySnapshot ready = monitor.snapshot(false);
    if (!ready.supported) {
        std::printf("listener: not supported (%s)\n", ready.last_error.value_or("?").c_str());
        return;
    }

    struct Run {
        const char* name;
        long events, per_second;
    };
    const Run runs[] = {{"flat out", 100'000, 0}, {"1,000 per second", 5'000, 1'000}};
    for (const auto& run : runs) {
        // Let stray events settle, then start a clean window.
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        monitor.snapshot(true);
        const CpuTimes before = cpu_now();
        if (!run_child_injector(run.events, run.per_second)) {
            std::printf("listener %s: injector failed\n", run.name);
            return;
        }
        if (!wait_for_mouse(monitor, std::uint64_t(run.events), std::chrono::milliseconds(20))) {
            std::printf("listener %s: only %llu of %ld events arrived\n", run.name,
                        (unsigned long long)monitor.snapshot(false).mouse_count, run.events);
            return;
        }
        const CpuTimes after = cpu_now();
        const double wall = std::chrono::duration<double>(after.wall - before.wall).count();
        const double process_cpu = after.process - before.process;
        const double listener_cpu = process_cpu - (after.main_thread - before.main_thread);
        std::printf(
            "listener %s: %ld motion events in %.2f s wall; listener CPU %.3f s (%.2f us per event), "
            "whole process %.2f%% of one core\n",
            run.name, run.events, wall, listener_cpu, listener_cpu / double(run.events) * 1e6,
            100.0 * process_cpu / wall);
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 4 && std::strcmp(argv[1], "--inject") == 0) return run_injector(std::atol(argv[2]), std::atol(argv[3]));
    bench_callback();
    if (std::getenv("DISPLAY") == nullptr) {
        std::printf("listener: skipped (no DISPLAY)\n");
        return 0;
    }
    bench_listener();
    std::printf("bar at 1,000 events per second: whole process < 2%% of one core\n");
    return 0;
}
