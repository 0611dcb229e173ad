#pragma once
// The updater's own HTTP GET (manifest and artefact): HTTPS only, also for every redirect,
// except that a build whose release endpoints are all on this machine's loopback (the
// development and test builds) may fetch plain HTTP from loopback. The proxy variables of
// the environment apply.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "common/result.hpp"
#include "shell/extensions/update_error.hpp"

namespace velmor::shell {

struct FetchLimits {
    std::uint64_t max_bytes;
    long timeout_seconds;
};

// Whether every configured endpoint is a loopback URL, which is what lets release URLs
// on loopback be fetched over plain HTTP.
bool release_endpoints_on_loopback(const std::vector<std::string>& endpoints);

// Kind::InsecureUrl unless `url` is https, or http to loopback while `loopback_allowed`.
Status<UpdateError> check_release_url(const std::string& url, bool loopback_allowed);

// Takes each piece of a 200 answer's body as it arrives; its error ends the transfer and
// is the fetch's answer.
using BodySink = std::function<Status<UpdateError>(std::span<const std::uint8_t> piece)>;

// Streams the body of a 200 answer into `sink`. Redirects are followed (at most 5) only to
// URLs that check_release_url accepts. A body over `limits.max_bytes` is refused before a
// byte of it is read when its length is announced, and as soon as it passes the bound when
// it is not. Any other status, an oversized body or a transport failure is
// UpdateError::Kind::Network. HTTPS is checked against the program's compiled-in roots.
Status<UpdateError> http_fetch(const std::string& url, const std::string& user_agent, FetchLimits limits,
                               bool loopback_allowed, const BodySink& sink);

// The whole body of a 200 answer, in memory: for answers as small as a manifest.
Result<std::vector<std::uint8_t>, UpdateError> http_get(const std::string& url, const std::string& user_agent,
                                                        FetchLimits limits, bool loopback_allowed);

}  // namespace velmor::shell
