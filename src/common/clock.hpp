#pragma once
#include <cstdint>

namespace velmor {

// Wall-clock milliseconds since the Unix epoch; 0 when the clock is before the epoch.
std::int64_t now_ms();

}  // namespace velmor
