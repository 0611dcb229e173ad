#include "activity/monotonic_clock.hpp"

namespace velmor::activity {
namespace {

class SteadyClock final : public MonotonicClock {
public:
    Instant now() const override { return std::chrono::steady_clock::now(); }
};

}  // namespace

std::shared_ptr<const MonotonicClock> steady_clock_source() {
    static const auto clock = std::make_shared<const SteadyClock>();
    return clock;
}

}  // namespace velmor::activity
