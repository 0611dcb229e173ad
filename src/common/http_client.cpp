#include "common/http_client.hpp"

#include <curl/curl.h>

#include <cctype>
#include <cstring>
#include <memory>
#include <mutex>

#include "common/curl_roots.hpp"
#include "common/url.hpp"

namespace velmor {
namespace {

using Clock = std::chrono::steady_clock;

struct CurlDeleter {
    void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
struct SlistDeleter {
    void operator()(curl_slist* s) const { curl_slist_free_all(s); }
};

// What the callbacks see of one transfer.
struct Transfer {
    std::string body;
    long status = 0;
    bool headers_complete = false;  // the final answer's header block has ended
    bool location_seen = false;
    bool timed_out = false;
    Clock::time_point head_deadline;
    Clock::time_point body_deadline;
    std::chrono::milliseconds body_limit{0};
};

size_t on_body(char* data, size_t size, size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    t->body.append(data, size * count);
    return size * count;
}

bool starts_with_nocase(std::string_view s, std::string_view prefix) {
    if (s.size() < prefix.size()) return false;
    for (std::size_t i = 0; i < prefix.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(s[i])) != std::tolower(static_cast<unsigned char>(prefix[i])))
            return false;
    return true;
}

size_t on_header(char* data, size_t size, size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    std::string_view line(data, size * count);
    if (starts_with_nocase(line, "HTTP/")) {
        // A new answer begins (an interim one, or the next after a redirect).
        t->headers_complete = false;
        t->location_seen = false;
        auto sp = line.find(' ');
        t->status = sp == std::string_view::npos ? 0 : std::strtol(std::string(line.substr(sp + 1, 3)).c_str(), nullptr, 10);
    } else if (starts_with_nocase(line, "location:")) {
        t->location_seen = true;
    } else if (line == "\r\n" || line == "\n") {
        bool interim = t->status >= 100 && t->status < 200;
        bool followed = t->status >= 300 && t->status < 400 && t->location_seen;
        if (!interim && !followed) {
            t->headers_complete = true;
            t->body_deadline = Clock::now() + t->body_limit;
        }
    }
    return size * count;
}

int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    auto* t = static_cast<Transfer*>(user);
    auto now = Clock::now();
    if ((!t->headers_complete && now > t->head_deadline) || (t->headers_complete && now > t->body_deadline)) {
        t->timed_out = true;
        return 1;
    }
    return 0;
}

void global_init_once() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

}  // namespace

Result<HttpResponse, std::string> http_send(const HttpRequest& request, const HttpLimits& limits) {
    // libcurl would guess a scheme for "host:port/path"; only an explicit http(s) URL may be
    // sent, so that no token travels to a place the caller did not name.
    auto url = parse_absolute_url(request.url);
    if (!url) return fail(std::move(url).error());
    if (url->scheme != "http" && url->scheme != "https") return fail(std::string("URL scheme is not allowed"));
    global_init_once();
    std::unique_ptr<CURL, CurlDeleter> curl(curl_easy_init());
    if (!curl) return fail(std::string("could not create the HTTP client"));
    CURL* c = curl.get();

    Transfer t;
    t.head_deadline = Clock::now() + limits.head;
    t.body_limit = limits.body;
    char errbuf[CURL_ERROR_SIZE] = {0};

    std::unique_ptr<curl_slist, SlistDeleter> headers;
    auto lines = request.headers;
    // libcurl would otherwise hold back larger bodies for a "100 Continue" that a server
    // may never send; no other client of the service waits for one.
    lines.emplace_back("Expect", "");
    for (const auto& [name, value] : lines) {
        std::string line = value.empty() ? name + ":" : name + ": " + value;
        curl_slist* next = curl_slist_append(headers.get(), line.c_str());
        if (!next) return fail(std::string("out of memory"));
        headers.release();
        headers.reset(next);
    }

    curl_easy_setopt(c, CURLOPT_URL, request.url.c_str());
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, errbuf);
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(c, CURLOPT_MAXREDIRS, limits.max_redirects);
    use_compiled_in_roots(c);
    // A backstop behind the two phase limits that the progress callback keeps.
    curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>((limits.head + limits.body).count()) + 1000L);
    curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, on_progress);
    curl_easy_setopt(c, CURLOPT_XFERINFODATA, &t);
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, on_body);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &t);
    curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, on_header);
    curl_easy_setopt(c, CURLOPT_HEADERDATA, &t);
    if (headers) curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.get());
    if (request.method == "POST") {
        curl_easy_setopt(c, CURLOPT_POST, 1L);
        curl_easy_setopt(c, CURLOPT_POSTFIELDS, request.body.data());
        curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
    } else if (request.method != "GET") {
        curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, request.method.c_str());
    }

    CURLcode rc = curl_easy_perform(c);
    if (rc == CURLE_OK) {
        long status = 0;
        curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
        return HttpResponse{status, std::move(t.body), std::nullopt};
    }
    std::string text;
    if (t.timed_out) text = "operation timed out";
    else if (errbuf[0]) text = errbuf;
    else text = curl_easy_strerror(rc);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    if (t.headers_complete && rc != CURLE_TOO_MANY_REDIRECTS) {
        // The answer's status is known; only its body failed.
        return HttpResponse{t.status, std::move(t.body), std::move(text)};
    }
    return fail(std::move(text));
}

}  // namespace velmor
