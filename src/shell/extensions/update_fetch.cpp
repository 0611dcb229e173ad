#include "shell/extensions/update_fetch.hpp"

#include <memory>
#include <mutex>

#include <curl/curl.h>

#include "common/url.hpp"

namespace velmor::shell {

namespace {

struct CurlFree {
    void operator()(CURL* c) const { curl_easy_cleanup(c); }
};

struct Sink {
    std::vector<std::uint8_t> body;
    std::size_t max_bytes;
    bool too_large = false;
};

std::size_t on_data(char* data, std::size_t size, std::size_t count, void* user) {
    auto* sink = static_cast<Sink*>(user);
    const std::size_t n = size * count;
    if (sink->body.size() + n > sink->max_bytes) {
        sink->too_large = true;
        return 0;  // ends the transfer
    }
    sink->body.insert(sink->body.end(), data, data + n);
    return n;
}

constexpr long kMaxRedirects = 5;

}  // namespace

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
    if (parsed && parsed->scheme == "http" && loopback_allowed && parsed->loopback_host()) return {};
    return fail(UpdateError{UpdateError::Kind::InsecureUrl, url});
}

Result<std::vector<std::uint8_t>, UpdateError> http_get(const std::string& url, const std::string& user_agent,
                                                        FetchLimits limits, bool loopback_allowed) {
    static std::once_flag init;
    std::call_once(init, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
    std::unique_ptr<CURL, CurlFree> curl(curl_easy_init());
    if (!curl) return fail(UpdateError{UpdateError::Kind::Network, "cannot start a request"});
    CURL* c = curl.get();
    // Redirects are taken here one by one, so that each place is checked before it is asked.
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, 30L);
    curl_easy_setopt(c, CURLOPT_TIMEOUT, limits.timeout_seconds);
    curl_easy_setopt(c, CURLOPT_USERAGENT, user_agent.c_str());
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, on_data);
    char message[CURL_ERROR_SIZE] = {0};
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, message);

    std::string at = url;
    for (long hop = 0;; ++hop) {
        if (auto allowed = check_release_url(at, loopback_allowed); !allowed) return fail(allowed.error());
        Sink sink{{}, limits.max_bytes};
        curl_easy_setopt(c, CURLOPT_URL, at.c_str());
        curl_easy_setopt(c, CURLOPT_WRITEDATA, &sink);
        message[0] = '\0';
        const CURLcode rc = curl_easy_perform(c);
        if (sink.too_large) return fail(UpdateError{UpdateError::Kind::Network, at + ": the answer is too large"});
        if (rc != CURLE_OK)
            return fail(
                UpdateError{UpdateError::Kind::Network, at + ": " + (message[0] ? message : curl_easy_strerror(rc))});
        long status = 0;
        curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
        char* next = nullptr;
        curl_easy_getinfo(c, CURLINFO_REDIRECT_URL, &next);
        if (status >= 300 && status < 400 && next != nullptr) {
            if (hop == kMaxRedirects)
                return fail(UpdateError{UpdateError::Kind::Network, url + ": too many redirects"});
            at = next;
            continue;
        }
        if (status != 200)
            return fail(UpdateError{UpdateError::Kind::Network, at + ": HTTP status " + std::to_string(status)});
        return std::move(sink.body);
    }
}

}  // namespace velmor::shell
