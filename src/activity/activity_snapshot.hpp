#pragma once
// The counting state of the activity monitor and the snapshot read from it.
#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "activity/monotonic_clock.hpp"

namespace velmor::activity {

// One per process, behind the activity mutex (SharedActivity).
struct ActivityInner {
    bool supported = true;             // false once the input hook has failed
    bool permission_required = false;  // never true on X11; the page reads it all the same
    std::uint64_t keyboard_count = 0;  // keyboard events since window_start
    std::uint64_t mouse_count = 0;     // pointer events since window_start
    Instant window_start;
    Instant last_input_at;
    std::optional<std::string> last_error;

    // Both instants are the moment of construction, so a window without input is all idle.
    explicit ActivityInner(Instant constructed_at)
        : window_start(constructed_at), last_input_at(constructed_at) {}
};

struct ActivitySnapshot {
    bool supported = true;
    bool permission_required = false;
    std::uint64_t keyboard_count = 0;
    std::uint64_t mouse_count = 0;
    std::uint64_t idle_seconds = 0;
    std::uint8_t active_percent = 0;
    // The monotonic clock counts signed 64-bit nanoseconds, so any window's length in
    // milliseconds fits here.
    std::uint64_t duration_ms = 0;
    std::optional<std::string> last_error;

    friend bool operator==(const ActivitySnapshot&, const ActivitySnapshot&) = default;
};

// The snapshot of `inner` at `now`: window length, idle time and active share measured
// from its two instants, counters and flags copied.
ActivitySnapshot measure_window(const ActivityInner& inner, Instant now);

// {"supported":..,"permission_required":..,"keyboard_count":..,"mouse_count":..,
//  "idle_seconds":..,"active_percent":..,"duration_ms":..,"last_error":text or null}
nlohmann::ordered_json to_json(const ActivitySnapshot& snapshot);

}  // namespace velmor::activity
