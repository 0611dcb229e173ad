#pragma once
// Absolute URLs parsed and serialised by the rules of the WHATWG URL Standard (no base URL).
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/form_urlencoded.hpp"
#include "common/result.hpp"

namespace velmor {

struct Url {
    std::string scheme;
    std::string username;
    std::string password;
    std::optional<std::string> host;  // serialised host; empty text for file URLs without one
    std::optional<int> port;          // absent for the scheme's default port
    std::vector<std::string> path;    // segments, unless the path is opaque
    std::optional<std::string> opaque_path;
    std::optional<std::string> query;
    std::optional<std::string> fragment;

    bool special() const;
    std::string serialize() const;
    // The host is this machine's loopback: 127.0.0.0/8, [::1] or "localhost".
    bool loopback_host() const;
    // Appends the pairs to the query, form-encoded, as URLSearchParams would.
    void append_query_pairs(const FormPairs& pairs);
};

// Error texts: "relative URL without a base", "empty host", "invalid port number",
// "invalid IPv4 address", "invalid IPv6 address", "invalid domain character",
// "invalid international domain name".
Result<Url, std::string> parse_absolute_url(std::string_view input);

// Same scheme, host and port (the default port written or not): where a request goes.
bool same_origin(const Url& a, const Url& b);

}  // namespace velmor
