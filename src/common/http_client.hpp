#pragma once
// One HTTP request per call on a client made for it and dropped afterwards (libcurl).
// HTTPS is checked against the root certificates compiled into the program; proxies come
// from the environment; redirects are followed up to the limit.
#include <chrono>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/result.hpp"

namespace velmor {

struct HttpRequest {
    std::string method;  // "GET", "POST"
    std::string url;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
};

struct HttpResponse {
    long status = 0;
    std::string body;
    // Set when the status and headers arrived but the body could not be read completely.
    std::optional<std::string> body_error;
};

struct HttpLimits {
    // From the start until the final answer's status and headers are in.
    std::chrono::milliseconds head{30000};
    // From then until the body is read.
    std::chrono::milliseconds body{30000};
    long max_redirects = 10;
};

// The error is the client's own text when the request cannot be sent or completed.
Result<HttpResponse, std::string> http_send(const HttpRequest& request, const HttpLimits& limits = {});

}  // namespace velmor
