#pragma once
// What the shell decides when a window's web process ends under its page: where the page
// comes back, and whether it comes back at all. No GTK here, so it is tested without a display.
#include <chrono>
#include <cstddef>
#include <deque>
#include <string>
#include <string_view>

namespace velmor::shell {

// The query a page reloaded after its web process ended finds in its URL, once: it tells such
// a reload from a fresh start of the program.
inline constexpr std::string_view kRestoredQuery = "restored=crash";

// `url` with kRestoredQuery in its query, before any "#": the page's route after "#" stays.
std::string restored_url(std::string_view url);

// At most `limit` reloads within any `period`: a page that dies as soon as it runs is not
// brought back for ever.
class ReloadBound {
public:
    using Clock = std::chrono::steady_clock;
    ReloadBound(std::size_t limit, Clock::duration period) : limit_(limit), period_(period) {}
    // Whether a reload at `now` stays within the bound; one that does is counted.
    bool allow(Clock::time_point now);
    std::size_t limit() const { return limit_; }
    Clock::duration period() const { return period_; }

private:
    std::size_t limit_;
    Clock::duration period_;
    std::deque<Clock::time_point> reloads_;
};

}  // namespace velmor::shell
