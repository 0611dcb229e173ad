#include "activity/activity_monitor.hpp"

#include <limits>
#include <string>
#include <thread>

#include "activity/x11_record_hook.hpp"
#include "common/desktop_session.hpp"

namespace velmor::activity {
namespace {

void saturating_increment(std::uint64_t& counter) {
    if (counter != std::numeric_limits<std::uint64_t>::max()) ++counter;
}

void sink_into_shared(void* context, InputEventKind kind) {
    record_input_event(*static_cast<SharedActivity*>(context), kind);
}

}  // namespace

void record_input_event(SharedActivity& shared, InputEventKind kind) {
    shared.with_lock([&](ActivityInner& inner) {
        const bool keyboard = kind == InputEventKind::KeyPress || kind == InputEventKind::KeyRelease;
        saturating_increment(keyboard ? inner.keyboard_count : inner.mouse_count);
        inner.last_input_at = shared.now();
    });
}

void activity_listener_thread(std::shared_ptr<SharedActivity> shared, InputHook hook) {
    Status<HookError> result = hook(&sink_into_shared, shared.get());
    if (result.ok()) return;
    std::string text(result.error().display());
    shared->with_lock([&](ActivityInner& inner) {
        inner.supported = false;
        inner.last_error = std::move(text);
    });
}

InputHook default_input_hook() {
    // On a Wayland desktop the X display is Xwayland's: its RECORD extension sees only the
    // input that goes to X11 windows, so counting there would tell a busy user as idle.
    if (wayland_session() && x_display_named())
        return [](InputSink, void*) -> Status<HookError> { return fail(HookError{HookError::Kind::WaylandSession}); };
    return x11_record_hook();
}

ActivityMonitor::ActivityMonitor() : ActivityMonitor(steady_clock_source(), default_input_hook()) {}

ActivityMonitor::ActivityMonitor(std::shared_ptr<const MonotonicClock> clock, InputHook hook)
    : inner_(std::make_shared<SharedActivity>(std::move(clock))), hook_(std::move(hook)) {}

void ActivityMonitor::start() {
    if (started_.exchange(true)) return;
    try {
        std::thread(activity_listener_thread, inner_, hook_).detach();
    } catch (const std::system_error&) {
        stop_process(kSpawnFailedMessage);
    }
}

ActivitySnapshot ActivityMonitor::snapshot(bool reset) {
    return inner_->with_lock([&](ActivityInner& inner) {
        const Instant now = inner_->now();
        ActivitySnapshot s = measure_window(inner, now);
        if (reset) {
            inner.keyboard_count = 0;
            inner.mouse_count = 0;
            inner.window_start = now;
        }
        return s;
    });
}

}  // namespace velmor::activity
