#pragma once
// The updater's own HTTP GET (manifest and artefact): HTTPS only, also for every redirect,
// except that a build whose release endpoints are all on this machine's loopback (the
// development and test builds) may fetch plain HTTP from loopback. The proxy variables of
// the environment apply.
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

// Whether every configured endpoint is a loopback URL, which is what lets release URLs
// on loopback be fetched over plain HTTP.
bool release_endpoints_on_loopback(const std::vector<std::string>& endpoints);

// Kind::InsecureUrl unless `url` is https, or http to loopback while `loopback_allowed`.
Status<UpdateError> check_release_url(const std::string& url, bool loopback_allowed);

// The body of a 200 answer. Redirects are followed (at most 5) only to URLs that
// check_release_url accepts. Any other status, an oversized body or a transport failure
// is UpdateError::Kind::Network.
Result<std::vector<std::uint8_t>, UpdateError> http_get(const std::string& url, const std::string& user_agent,
                                                        FetchLimits limits, bool loopback_allowed);

}  // namespace velmor::shell
