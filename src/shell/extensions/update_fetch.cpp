/*
 * Runs the updater's GET requests through libcurl, following redirects by hand. http_fetch sets up
 * one easy handle, then loops: each URL is checked by check_release_url and performed with a fresh
 * Sink as write data. The outcome is then sorted into sink error, oversize, transport error,
 * redirect or final status. on_data is the write callback; it enforces the byte bound and passes
 * only a 200 answer's body to the caller's BodySink. http_get is http_fetch with a sink that
 * appends to a vector.
 */
#include "shell/extensions/update_fetch.hpp"

#include <memory>
#include <mutex>
#include <optional>

#include <curl/curl.h>

#include "common/curl_roots.hpp"
#include "common/url.hpp"

namespace velmor::shell {

namespace {

// Lets unique_ptr clean up the handle on every return path.
struct CurlFree {
    void operator()(CURL* c) const { curl_easy_cleanup(c); }
};

// Per-request state shared with on_data through CURLOPT_WRITEDATA; received counts every body byte
// of this request, including the bytes of bodies that are skipped.
struct Sink {
    CURL* curl;
    const BodySink* take;
    std::uint64_t max_bytes;
    std::uint64_t received = 0;
    bool too_large = false;
    std::optional<UpdateError> error;  // the sink's own
};

// Returning a count other than n makes libcurl abort the transfer with a write error; the flags in
// Sink tell http_fetch which cause it was.
std::size_t on_data(char* data, std::size_t size, std::size_t count, void* user) {
    auto* sink = static_cast<Sink*>(user);
    const std::size_t n = size * count;
    sink->received += n;
    if (sink->received > sink->max_bytes) {
        sink->too_large = true;
        return 0;  // ends the transfer
    }
    long status = 0;
    // The status is known before the first body byte arrives, so the body of a 3xx or error answer
    // is counted against the bound but not passed on.
    curl_easy_getinfo(sink->curl, CURLINFO_RESPONSE_CODE, &status);
    if (status != 200) return n;  // a redirect's or an error's own body: not the answer
    auto taken = (*sink->take)(std::span(reinterpret_cast<const std::uint8_t*>(data), n));
    if (!taken) {
        sink->error = std::move(taken).error();
        return 0;
    }
    return n;
}

// 67108864 prints "64 MiB"; 1000000 is not a whole number of MiB and prints "1000000 bytes".
std::string bound_text(std::uint64_t bytes) {
    if (bytes % (1024 * 1024) == 0) return std::to_string(bytes / (1024 * 1024)) + " MiB";
    return std::to_string(bytes) + " bytes";
}

// With hop counting from 0, five redirects are followed (six requests); a sixth redirect fails.
constexpr long kMaxRedirects = 5;

}  // namespace

// An empty list gives false, and a single endpoint that does not parse or is not on loopback makes
// the answer false.
bool release_endpoints_on_loopback(const std::vector<std::string>& endpoints) {
    if (endpoints.empty()) return false;
    for (const std::string& endpoint : endpoints) {
        auto url = parse_absolute_url(endpoint);
        if (!url || !url->loopback_host()) return false;
    }
    return true;
}

Status<UpdateError> check_release_url(const std::string& url, bool loopback_allowed) {
    auto parsed = parse_absolute_url(url);
    if (parsed && parsed->scheme == "https") return {};
    // Plain http passes only when all three hold: the caller allows loopback and the host is
    // loopback.
    if (parsed && parsed->scheme == "http" && loopback_allowed && parsed->loopback_host()) return {};
    return fail(UpdateError{UpdateError::Kind::InsecureUrl, url});
}

Status<UpdateError> http_fetch(const std::string& url, const std::string& user_agent, FetchLimits limits,
                               bool loopback_allowed, const BodySink& take) {
    static std::once_flag init;
    // curl_global_init must run once, before any handle is used, and is not thread-safe itself;
    // call_once guarantees that across threads.
    std::call_once(init, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
    std::unique_ptr<CURL, CurlFree> curl(curl_easy_init());
    if (!curl) return fail(UpdateError{UpdateError::Kind::Network, "cannot start a request"});
    CURL* c = curl.get();
    // Redirects are taken here one by one, so that each place is checked before it is asked.
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
    // Keeps libcurl from using signals for its timeouts, which would affect the whole process.
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, 30L);
    curl_easy_setopt(c, CURLOPT_TIMEOUT, limits.timeout_seconds);
    curl_easy_setopt(c, CURLOPT_USERAGENT, user_agent.c_str());
    // An announced length over the bound ends the transfer before its body is read.
    curl_easy_setopt(c, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(limits.max_bytes));
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, on_data);
    use_compiled_in_roots(c);
    // The buffer is cleared before each request so that one request's message is never reported
    // for the next.
    char message[CURL_ERROR_SIZE] = {0};
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, message);

    std::string at = url;
    for (long hop = 0;; ++hop) {
        if (auto allowed = check_release_url(at, loopback_allowed); !allowed) return fail(allowed.error());
        // A fresh Sink per request resets the count, so max_bytes bounds each request, not the sum
        // across redirects.
        Sink sink{c, &take, limits.max_bytes, 0, false, std::nullopt};
        curl_easy_setopt(c, CURLOPT_URL, at.c_str());
        curl_easy_setopt(c, CURLOPT_WRITEDATA, &sink);
        message[0] = '\0';
        const CURLcode rc = curl_easy_perform(c);
        // The sink's own error is checked first, because it is what made libcurl stop; after it
        // come the oversize check, from on_data or from the announced length, and then any other
        // transport error.
        if (sink.error) return fail(std::move(*sink.error));
        if (sink.too_large || rc == CURLE_FILESIZE_EXCEEDED)
            return fail(UpdateError{UpdateError::Kind::Network,
                                    at + ": the answer is larger than " + bound_text(limits.max_bytes)});
        if (rc != CURLE_OK)
            return fail(
                UpdateError{UpdateError::Kind::Network, at + ": " + (message[0] ? message : curl_easy_strerror(rc))});
        long status = 0;
        curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
        char* next = nullptr;
        // libcurl fills this with the absolute target of the Location header that it did not
        // follow; it stays null when there is none.
        curl_easy_getinfo(c, CURLINFO_REDIRECT_URL, &next);
        // A 3xx without a Location falls through to the status check and fails as a non-200
        // answer.
        if (status >= 300 && status < 400 && next != nullptr) {
            if (hop == kMaxRedirects)
                return fail(UpdateError{UpdateError::Kind::Network, url + ": too many redirects"});
            at = next;
            continue;
        }
        // Any other final status, such as 204, 304 or 404, is a failure even though the transfer
        // worked.
        if (status != 200)
            return fail(UpdateError{UpdateError::Kind::Network, at + ": HTTP status " + std::to_string(status)});
        return {};
    }
}

Result<std::vector<std::uint8_t>, UpdateError> http_get(const std::string& url, const std::string& user_agent,
                                                        FetchLimits limits, bool loopback_allowed) {
    std::vector<std::uint8_t> body;
    auto fetched = http_fetch(url, user_agent, limits, loopback_allowed, [&](std::span<const std::uint8_t> piece) {
        body.insert(body.end(), piece.begin(), piece.end());
        return Status<UpdateError>{};
    });
    if (!fetched) return fail(std::move(fetched).error());
    return body;
}

}  // namespace velmor::shell
