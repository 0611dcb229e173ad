#pragma once
// The updater's own HTTP GET (manifest and artefact): HTTP and HTTPS only, also for
// redirects; the proxy variables of the environment apply.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "common/result.hpp"
#include "shell/extensions/update_error.hpp"

namespace velmor::shell {

struct FetchLimits {
    std::size_t max_bytes;
    long timeout_seconds;
};

// The body of a 200 answer; any other status, an oversized body or a transport failure
// is UpdateError::Kind::Network.
Result<std::vector<std::uint8_t>, UpdateError> http_get(const std::string& url, const std::string& user_agent,
                                                        FetchLimits limits);

}  // namespace velmor::shell
