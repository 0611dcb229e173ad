/*
 * Builds the URL a page is reloaded at after its web process ended, and limits how often such
 * reloads are allowed within a time window.
 */
#include "shell/page_recovery.hpp"

namespace velmor::shell {

std::string restored_url(std::string_view url) {
    const auto hash = url.find('#');
    const std::string_view before = url.substr(0, hash);
    // The route keeps its "#", so appending it after the query restores it as it was.
    const std::string_view route = hash == std::string_view::npos ? std::string_view() : url.substr(hash);
    const auto question = before.find('?');
    // A page that died again before it took the query away keeps the one it has.
    if (question != std::string_view::npos) {
        std::string_view query = before.substr(question + 1);
        while (!query.empty()) {
            const auto amp = query.find('&');
            // Only a whole parameter counts: "restored=crashx" or "x=restored=crash" do not stop
            // the marker being added.
            if (query.substr(0, amp) == kRestoredQuery) return std::string(url);
            if (amp == std::string_view::npos) break;
            query.remove_prefix(amp + 1);
        }
    }
    std::string out(before);
    if (question == std::string_view::npos)
        out += '?';
    else if (out.back() != '?' && out.back() != '&')
        out += '&';
    out += kRestoredQuery;
    out += route;
    return out;
}

bool ReloadBound::allow(Clock::time_point now) {
    while (!reloads_.empty() && now - reloads_.front() >= period_) reloads_.pop_front();
    if (reloads_.size() >= limit_) return false;
    reloads_.push_back(now);
    return true;
}

}  // namespace velmor::shell
