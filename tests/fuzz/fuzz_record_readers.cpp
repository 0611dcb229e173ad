// The record readers: a JSON text through our parser into each record the page or the
// secret store hands in, and every accepted record written back and read again unchanged.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "auth/records.hpp"
#include "common/json_record.hpp"
#include "queue/records.hpp"

namespace {

template <class R>
void read_and_round_trip(const velmor::json::Value& v) {
    auto record = velmor::json::read<R>(v);
    if (!record) return;
    const std::string written = velmor::json::to_json(*record);
    auto again = velmor::json::parse(written);
    if (!again) __builtin_trap();
    auto reread = velmor::json::read<R>(*again);
    if (!reread || velmor::json::to_json(*reread) != written) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    auto v = velmor::json::parse(text);
    if (!v) return 0;
    // The writer and the parser agree on every value the parser makes.
    const std::string dumped = velmor::json::dump(*v);
    auto back = velmor::json::parse(dumped);
    if (!back || velmor::json::dump(*back) != dumped) __builtin_trap();
    read_and_round_trip<velmor::queue::EnqueueSegmentInput>(*v);
    read_and_round_trip<velmor::queue::EnqueueScreenshotInput>(*v);
    read_and_round_trip<velmor::queue::QueueSnapshot>(*v);
    read_and_round_trip<velmor::auth::AuthSessionInput>(*v);
    read_and_round_trip<velmor::auth::AuthSession>(*v);
    read_and_round_trip<velmor::auth::OAuthTokenResponse>(*v);
    return 0;
}
