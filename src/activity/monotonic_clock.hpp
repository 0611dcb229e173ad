#pragma once
// The monotonic clock the activity window is measured with. A seam, so the window
// arithmetic can be checked against exact instants.
#include <chrono>
#include <memory>

namespace velmor::activity {

using Instant = std::chrono::steady_clock::time_point;

class MonotonicClock {
public:
    virtual ~MonotonicClock() = default;
    virtual Instant now() const = 0;
};

// The system's monotonic clock (CLOCK_MONOTONIC, nanoseconds).
std::shared_ptr<const MonotonicClock> steady_clock_source();

}  // namespace velmor::activity
