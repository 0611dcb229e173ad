// Browser sign-in end to end: a real authorize and token endpoint on loopback (checking
// PKCE S256, the client id and the redirect URI), the real loopback listener, the real
// Secret Service of the virtual desktop. The test plays the browser.
#include "auth/oauth_flow.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <future>
#include <thread>

#include "auth/session_storage.hpp"
#include "common/http_client.hpp"
#include "common/uuid.hpp"
#include "token_endpoint.hpp"

namespace velmor::auth {
namespace {

using namespace std::chrono_literals;
using testing::TokenEndpoint;
using testing::service_at;

// This client id is sent in each authorize URL and checked in the session's client_id.
const char* kClient = "velmor-desktop";

// Parses everything after the first '?' as form pairs; a URL without '?' gives no pairs.
FormPairs query_of(const std::string& url) {
    auto q = url.find('?');
    return q == std::string::npos ? FormPairs{} : form_urlencoded_parse(url.substr(q + 1));
}
// Returns the first value with that name, or the empty string when the name is missing. A missing
// value and an empty one therefore read alike, which is why the scope test also searches for
// "scope=" directly.
std::string value_of(const FormPairs& pairs, const std::string& name) {
    for (auto& [k, v] : pairs)
        if (k == name) return v;
    return {};
}
int port_of(const std::string& redirect_uri) { return std::stoi(redirect_uri.substr(std::string("http://127.0.0.1:").size())); }

// Sends one raw request line to the listener and returns what it answered.
std::string browser_request(const std::string& redirect_uri, const std::string& target) {
    // Sends one request and reads until the listener closes the connection, with no time limit;
    // the text "refused" reports a failed connect.
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<std::uint16_t>(port_of(redirect_uri)));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        ::close(fd);
        return "refused";
    }
    std::string req = "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
    (void)::send(fd, req.data(), req.size(), MSG_NOSIGNAL);
    std::string out;
    char buf[4096];
    ssize_t n;
    while ((n = ::recv(fd, buf, sizeof buf, 0)) > 0) out.append(buf, static_cast<std::size_t>(n));
    ::close(fd);
    return out;
}

// A connection to the listener that the test drives byte by byte; -1 when refused.
int connect_to_listener(const std::string& redirect_uri) {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<std::uint16_t>(port_of(redirect_uri)));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// The port stops answering once its listener has ended, which a stop makes happen soon.
bool port_closes_within(const std::string& redirect_uri, std::chrono::milliseconds limit) {
    // Tries to connect every 20 ms until a connect is refused or the limit passes.
    auto until = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < until) {
        int fd = connect_to_listener(redirect_uri);
        if (fd < 0) return true;
        ::close(fd);
        std::this_thread::sleep_for(20ms);
    }
    return false;
}

// Reads the size of the pending flows table while holding its mutex, so the count is not taken in
// the middle of a change.
std::size_t pending_count() {
    std::lock_guard lock(pending_flows().mutex);
    return pending_flows().flows.size();
}

// Counts the entries in /proc/self/fd. The iterator's own directory descriptor is counted on every
// call, so counts taken this way stay comparable.
std::size_t open_descriptors() {
    std::size_t n = 0;
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator("/proc/self/fd")) ++n;
    return n;
}

// Counts this process's threads through /proc/self/task.
std::size_t running_threads() {
    std::size_t n = 0;
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator("/proc/self/task")) ++n;
    return n;
}

// Each test gets a fresh token endpoint. SetUp removes any stored session entry and ignores the
// result, since there may be none.
class OAuthFlow : public ::testing::Test {
protected:
    TokenEndpoint endpoint;
    void SetUp() override {
        (void)SecretStoreEntry(secret_service_store(), kSecretService, kSessionEntry).remove();
    }
    // On failure the error is recorded and an empty handle is returned, so the test goes on and
    // its later checks fail too.
    OAuthFlowHandle prepare(const std::optional<std::string>& scope = std::string("tracker:read tracker:write"),
                            const FlowLimits& limits = {}) {
        auto handle = prepare_oauth_flow(endpoint.service(), endpoint.base(), kClient, scope, limits);
        EXPECT_TRUE(handle.ok()) << handle.error().display();
        return handle.ok() ? *handle : OAuthFlowHandle{};
    }
    // The browser opens the authorize URL and follows the redirect to the listener.
    std::string open_in_browser(const OAuthFlowHandle& h) {
        auto page = http_send({"GET", h.authorize_url, {}, ""});
        EXPECT_TRUE(page.ok()) << page.error();
        // Returns the body of the page the browser ended on, or the empty string when the fetch
        // failed.
        return page.ok() ? page->body : "";
    }
};

TEST_F(OAuthFlow, SignsInWithPkceAndStoresTheSession) {
    // Blanks around the base and trailing slashes are trimmed, so the authorize URL below starts
    // with the base followed by a single slash.
    auto handle = prepare_oauth_flow(endpoint.service(), "  " + endpoint.base() + "///  ", kClient, "tracker:read tracker:write");
    ASSERT_TRUE(handle.ok()) << handle.error().display();
    // 36 characters is the length of a textual UUID.
    EXPECT_EQ(handle->flow_id.size(), 36u);
    EXPECT_EQ(handle->redirect_uri, "http://127.0.0.1:" + std::to_string(port_of(handle->redirect_uri)) + "/callback");

    const std::string prefix = endpoint.base() + "/oauth/authorize?";
    ASSERT_EQ(handle->authorize_url.rfind(prefix, 0), 0u) << handle->authorize_url;
    std::string raw_query = handle->authorize_url.substr(prefix.size());
    // In the raw query the redirect URI is percent-encoded, and the space in the scope is written
    // as '+'.
    EXPECT_NE(raw_query.find("redirect_uri=http%3A%2F%2F127.0.0.1%3A"), std::string::npos) << raw_query;
    EXPECT_NE(raw_query.find("%2Fcallback&"), std::string::npos) << raw_query;
    EXPECT_NE(raw_query.find("&scope=tracker%3Aread+tracker%3Awrite"), std::string::npos) << raw_query;
    FormPairs q = query_of(handle->authorize_url);
    std::vector<std::string> names;
    for (auto& [k, v] : q) names.push_back(k);
    // The parameters appear in this fixed order.
    EXPECT_EQ(names, (std::vector<std::string>{"client_id", "redirect_uri", "response_type", "state", "code_challenge",
                                                "code_challenge_method", "scope"}));
    EXPECT_EQ(value_of(q, "client_id"), kClient);
    EXPECT_EQ(value_of(q, "redirect_uri"), handle->redirect_uri);
    EXPECT_EQ(value_of(q, "response_type"), "code");
    EXPECT_EQ(value_of(q, "state").size(), 36u);
    // The state sent to the browser is not the flow id given to the page.
    EXPECT_NE(value_of(q, "state"), handle->flow_id);
    // An S256 challenge is a 32-byte SHA-256 digest in base64url without padding, which is 43
    // characters long.
    EXPECT_EQ(value_of(q, "code_challenge").size(), 43u);
    EXPECT_EQ(value_of(q, "code_challenge_method"), "S256");

    // The callback arrives before completion is asked for, and waits for it.
    std::string page = open_in_browser(*handle);
    EXPECT_NE(page.find("تم تأكيد تسجيل الدخول"), std::string::npos);

    auto session = complete_oauth_flow(endpoint.service(), handle->flow_id, endpoint.base());
    ASSERT_TRUE(session.ok()) << session.error().display() << " (" << endpoint.last_refusal() << ")";
    // The public session serialised to JSON carries nothing named refresh.
    std::string answered = json::to_json(*session);
    EXPECT_EQ(answered.find("refresh"), std::string::npos) << answered;
    EXPECT_EQ(session->access_token, "access-1");
    EXPECT_EQ(session->client_id, kClient);
    // The scope is the one the token endpoint granted, which is narrower than the one requested.
    EXPECT_EQ(session->scope, "tracker:read");

    auto stored = try_load_session();
    ASSERT_TRUE(stored.ok() && *stored);
    // The refresh token is found only in the stored session.
    EXPECT_EQ((*stored)->refresh_token, "refresh-1");
    EXPECT_EQ(public_session(**stored), *session);

    // A flow completes once: the second call finds no flow and reports it cancelled, and the
    // listener's port is already closed.
    auto again = complete_oauth_flow(endpoint.service(), handle->flow_id, endpoint.base());
    ASSERT_FALSE(again.ok());
    EXPECT_EQ(again.error().display(), "oauth flow was cancelled");
    EXPECT_EQ(browser_request(handle->redirect_uri, "/callback"), "refused") << "the listener answers once";
}

TEST_F(OAuthFlow, CompletionWaitsForALateCallback) {
    OAuthFlowHandle h = prepare();
    // Completion starts first and waits; the browser arrives 200 ms later.
    auto completion = std::async(std::launch::async, [&] { return complete_oauth_flow(endpoint.service(), h.flow_id, endpoint.base()); });
    std::this_thread::sleep_for(200ms);
    open_in_browser(h);
    auto session = completion.get();
    ASSERT_TRUE(session.ok()) << session.error().display();
}

TEST_F(OAuthFlow, ScopeOfBlanksIsLeftOutButKeptUntrimmed) {
    endpoint.grant_body =
        R"({"access_token":"a","refresh_token":"r","user":{"id":1,"name":"n","email":"e"}})";
    // A scope made only of blanks is left out of the authorize URL entirely rather than sent
    // empty.
    OAuthFlowHandle h = prepare(std::string("   "));
    EXPECT_EQ(value_of(query_of(h.authorize_url), "scope"), "");
    EXPECT_EQ(h.authorize_url.find("scope="), std::string::npos);
    open_in_browser(h);
    auto session = complete_oauth_flow(endpoint.service(), h.flow_id, endpoint.base());
    ASSERT_TRUE(session.ok()) << session.error().display();
    // The grant body names no scope, so the session keeps the requested scope exactly as given,
    // blanks included; with no scope requested it stays empty.
    EXPECT_EQ(session->scope, "   ");

    OAuthFlowHandle none = prepare(std::nullopt);
    EXPECT_EQ(none.authorize_url.find("scope="), std::string::npos);
    open_in_browser(none);
    session = complete_oauth_flow(endpoint.service(), none.flow_id, endpoint.base());
    ASSERT_TRUE(session.ok());
    EXPECT_EQ(session->scope, "");
}

TEST_F(OAuthFlow, CallbackChecksInOrder) {
    struct Case {
        const char* name;
        std::function<std::string(const std::string& state)> target;
        std::string display;
        bool failure_page;
    } cases[] = {
        {"error beside a valid code", [](auto& s) { return "/callback?code=c&state=" + s + "&error=access_denied"; },
         "access_denied", true},
        {"empty error", [](auto& s) { return "/callback?error=&code=c&state=" + s; }, "", true},
        {"error without a code", [](auto& s) { return "/callback?error=access_denied&state=" + s; }, "access_denied",
         true},
    };
    // Each case carries the right state, so only the error parameter fails it. Its text, even when
    // empty, becomes the completion's error, even beside a valid code, and the browser gets the
    // failure page.
    for (const auto& c : cases) {
        OAuthFlowHandle h = prepare();
        std::string state = value_of(query_of(h.authorize_url), "state");
        std::string answer = browser_request(h.redirect_uri, c.target(state));
        EXPECT_NE(answer.find(c.failure_page ? "تعذر إكمال تسجيل الدخول" : "تم تأكيد تسجيل الدخول"), std::string::npos)
            << c.name;
        auto session = complete_oauth_flow(endpoint.service(), h.flow_id, endpoint.base());
        ASSERT_FALSE(session.ok()) << c.name;
        EXPECT_EQ(session.error().display(), c.display) << c.name;
    }
    EXPECT_TRUE(endpoint.requests_to("/oauth/token").empty()) << "no bad callback may reach the token endpoint";
}

// The browser comes back to a completion already waiting, from a tab of another attempt or
// without a code: the attempt ends at once (not at the listener's bound), the browser gets
// the failure page, the port closes, and nothing reaches the token endpoint.
TEST_F(OAuthFlow, ACallbackWithAStateEndsTheWaitingAttemptAtOnce) {
    const std::string mismatch = "oauth state did not match";
    struct Case {
        const char* name;
        std::function<std::string(const std::string& state)> query;
        std::string display;
    } cases[] = {
        {"a stale tab's code and state", [](auto&) { return "code=stale&state=" + new_uuid_v4(); }, mismatch},
        {"the state in another letter case",
         [](auto& s) {
             std::string upper = s;
             for (char& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
             return "code=c&state=" + upper;
         },
         mismatch},
        {"the state one character short", [](auto& s) { return "code=c&state=" + s.substr(1); }, mismatch},
        {"an empty state", [](auto&) { return std::string("code=c&state="); }, mismatch},
        {"a stale tab's error text", [](auto&) { return "error=not-for-this-attempt&state=" + new_uuid_v4(); },
         mismatch},
        {"the right state without a code", [](auto& s) { return "state=" + s; },
         "missing authorization code in callback"},
    };
    FlowLimits limits;  // a bound well short of the program's, should the callback not end the attempt
    // Both bounds are five seconds, so an attempt the callback failed to end would show up as
    // taking over a second instead of ending by timeout.
    limits.listener_life = limits.completion_wait = 5s;
    std::chrono::steady_clock::duration slowest{};
    for (const auto& c : cases) {
        OAuthFlowHandle h = prepare(std::nullopt, limits);
        const std::string state = value_of(query_of(h.authorize_url), "state");
        // The completion runs on its own thread and blocks until the listener's result arrives or
        // a bound passes.
        auto completion = std::async(std::launch::async, [&] {
            return complete_oauth_flow(endpoint.service(), h.flow_id, endpoint.base(), limits);
        });
        std::this_thread::sleep_for(100ms);  // the completion waits for the browser
        const auto start = std::chrono::steady_clock::now();
        const std::string page = browser_request(h.redirect_uri, "/callback?" + c.query(state));
        auto session = completion.get();
        const auto took = std::chrono::steady_clock::now() - start;
        slowest = std::max(slowest, took);
        // The time is measured from the browser's request to the completion's return.
        EXPECT_LT(took, 1s) << c.name << ": the attempt waited on";
        ASSERT_FALSE(session.ok()) << c.name;
        EXPECT_EQ(session.error().display(), c.display) << c.name;
        // Every case gets the failure page.
        EXPECT_NE(page.find("تعذر إكمال تسجيل الدخول"), std::string::npos) << c.name << ": " << page.substr(0, 80);
        // Even the right code and state are refused afterwards, because the listener has ended.
        EXPECT_EQ(browser_request(h.redirect_uri, "/callback?code=c&state=" + state), "refused") << c.name;
    }
    EXPECT_TRUE(endpoint.requests_to("/oauth/token").empty());
    // Records the slowest end time among the cases as a test property in gtest's output.
    RecordProperty("slowest_end_ms",
                   static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(slowest).count()));
}

TEST_F(OAuthFlow, OtherRequestsNeitherEndNorHoldUpTheSignIn) {
    OAuthFlowHandle h = prepare();
    const std::string state = value_of(query_of(h.authorize_url), "state");

    // Held open for the whole test: a silent neighbour, and one that sent a single byte.
    int silent = connect_to_listener(h.redirect_uri);
    int one_byte = connect_to_listener(h.redirect_uri);
    ASSERT_GE(silent, 0);
    ASSERT_GE(one_byte, 0);
    // A single byte starts a head that never finishes, so the listener keeps reading this
    // connection.
    ASSERT_EQ(::send(one_byte, "G", 1, MSG_NOSIGNAL), 1);
    // One that sends a byte and leaves.
    int gone = connect_to_listener(h.redirect_uri);
    ASSERT_EQ(::send(gone, "G", 1, MSG_NOSIGNAL), 1);
    ::close(gone);

    struct Case {
        const char* name;
        std::string target;
        const char* status_line;
    } cases[] = {
        {"another path with the right state", "/other?code=c&state=" + state, "HTTP/1.1 404 "},
        {"the root path", "/?code=c&state=" + state, "HTTP/1.1 404 "},
        {"a path that only begins like it", "/callbackx?code=c&state=" + state, "HTTP/1.1 404 "},
        {"no query", "/callback", "HTTP/1.1 400 "},
        {"no state", "/callback?code=c", "HTTP/1.1 400 "},
        {"an error without a state", "/callback?error=access_denied", "HTTP/1.1 400 "},
        {"the state under another name", "/callback?code=c&State=" + state, "HTTP/1.1 400 "},
        {"a head too long to be a browser's", "/callback?code=c&state=" + state + "&pad=" + std::string(9000, 'p'),
         "HTTP/1.1 431 "},
    };
    // Each answer is a bare status. Any path other than exactly /callback gets 404. /callback
    // without a parameter named exactly state gets 400. A head over the listener's size cap gets
    // 431. None of these ends the attempt.
    for (const auto& c : cases) {
        std::string answer = browser_request(h.redirect_uri, c.target);
        EXPECT_EQ(answer.rfind(c.status_line, 0), 0u) << c.name << ": " << answer.substr(0, 80);
        EXPECT_EQ(answer.find("<html"), std::string::npos) << c.name << " got the sign-in page";
    }

    // The browser's own redirect still lands, at once.
    auto start = std::chrono::steady_clock::now();
    std::string page = open_in_browser(h);
    EXPECT_NE(page.find("تم تأكيد تسجيل الدخول"), std::string::npos);
    // The redirect is answered promptly even though the two connections are still held open.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 2s) << "a silent connection held up the callback";
    auto session = complete_oauth_flow(endpoint.service(), h.flow_id, endpoint.base());
    EXPECT_TRUE(session.ok()) << session.error().display() << " (" << endpoint.last_refusal() << ")";
    // Only the real callback led to a code exchange.
    EXPECT_EQ(endpoint.requests_to("/oauth/token").size(), 1u);
    ::close(silent);
    ::close(one_byte);
}

TEST_F(OAuthFlow, ASlowConnectionIsDroppedAtItsOwnDeadline) {
    FlowLimits limits;
    // Each connection has 200 ms to send its head.
    limits.request_read = 200ms;
    OAuthFlowHandle h = prepare(std::nullopt, limits);
    int slow = connect_to_listener(h.redirect_uri);
    ASSERT_GE(slow, 0);
    // Nine bytes of a request line are sent, then nothing more.
    ASSERT_EQ(::send(slow, "GET /call", 9, MSG_NOSIGNAL), 9);
    pollfd p{slow, POLLIN, 0};
    // poll returns once the listener closes the connection after its read time.
    ASSERT_EQ(::poll(&p, 1, 5000), 1) << "the listener never let go of a connection that stopped sending";
    char byte;
    // recv returning zero or less means the socket ended without a single byte of answer.
    EXPECT_LE(::recv(slow, &byte, 1, 0), 0) << "closed without an answer";
    ::close(slow);
    open_in_browser(h);
    // Dropping the slow connection did not end the attempt; the real callback still completes it.
    EXPECT_TRUE(complete_oauth_flow(endpoint.service(), h.flow_id, endpoint.base()).ok());
}

TEST_F(OAuthFlow, DecodedRepeatedCodeIsTheOneExchanged) {
    OAuthFlowHandle h = prepare();
    open_in_browser(h);  // the endpoint issued code-N for this attempt; the listener took it
    auto session = complete_oauth_flow(endpoint.service(), h.flow_id, endpoint.base());
    ASSERT_TRUE(session.ok());

    // A code given twice counts with its last value, decoded: "+" is a space, escapes resolved.
    endpoint.forced_answer = {{200, R"({"access_token":"a","refresh_token":"r","user":{"id":1,"name":"n","email":"e"}})"}};
    OAuthFlowHandle h2 = prepare();
    std::string state = value_of(query_of(h2.authorize_url), "state");
    // This request goes straight to the listener with the right state. Because code is repeated,
    // its last value "sec+ond%2F%41" counts, decoded to "sec ond/A".
    browser_request(h2.redirect_uri, "/callback?code=first&state=" + state + "&code=sec+ond%2F%41");
    ASSERT_TRUE(complete_oauth_flow(endpoint.service(), h2.flow_id, endpoint.base()).ok());
    auto token = endpoint.requests_to("/oauth/token").back();
    // The token request's form body carries that decoded code and the same redirect URI the
    // authorize URL used.
    EXPECT_EQ(value_of(form_urlencoded_parse(token.body), "code"), "sec ond/A");
    EXPECT_EQ(value_of(form_urlencoded_parse(token.body), "redirect_uri"), h2.redirect_uri);
}

TEST_F(OAuthFlow, UnknownFlowIsCancelled) {
    // An id that prepare never returned is reported the same way as a cancelled flow.
    auto session = complete_oauth_flow(endpoint.service(), "never-prepared", endpoint.base());
    ASSERT_FALSE(session.ok());
    EXPECT_EQ(session.error().display(), "oauth flow was cancelled");
}

TEST_F(OAuthFlow, InvalidWebBaseOnPrepareStartsNothing) {
    // A base without a scheme fails to parse, and the parser's message is shown after the fixed
    // prefix.
    auto handle = prepare_oauth_flow(endpoint.service(), "velmor.app", kClient, std::nullopt);
    ASSERT_FALSE(handle.ok());
    EXPECT_EQ(handle.error().display(), "invalid oauth url: relative URL without a base");
}

TEST_F(OAuthFlow, InvalidWebBaseOnCompleteStillTakesTheAttempt) {
    OAuthFlowHandle h = prepare();
    open_in_browser(h);
    // The bad base fails the completion, yet the flow has already been taken: retrying with the
    // right base finds it cancelled.
    auto session = complete_oauth_flow(endpoint.service(), h.flow_id, "velmor.app");
    ASSERT_FALSE(session.ok());
    EXPECT_EQ(session.error().display(), "invalid oauth url: relative URL without a base");
    EXPECT_EQ(complete_oauth_flow(endpoint.service(), h.flow_id, endpoint.base()).error().display(), "oauth flow was cancelled");
}

TEST_F(OAuthFlow, FailedExchangeLeavesTheEarlierSession) {
    // The fields are given by position: access token, refresh token, no expiry, token type, client
    // id, empty scope, user.
    AuthSession earlier{"e-acc", "e-ref", std::nullopt, "Bearer", kClient, "", {1, "n", "e"}};
    ASSERT_TRUE(store_session(earlier).ok());
    // The body of a 500 answer becomes the error text as it stands.
    endpoint.forced_answer = {{500, "service down"}};
    OAuthFlowHandle h = prepare();
    open_in_browser(h);
    auto session = complete_oauth_flow(endpoint.service(), h.flow_id, endpoint.base());
    ASSERT_FALSE(session.ok());
    EXPECT_EQ(session.error().display(), "service down");
    // The failed exchange leaves the earlier stored session unchanged.
    EXPECT_EQ(**try_load_session(), earlier);

    // A success answer without refresh_token is refused as an authentication failure, again
    // keeping the earlier session.
    endpoint.forced_answer = {{200, R"({"access_token":"a","user":{"id":1,"name":"n","email":"e"}})"}};
    h = prepare();
    open_in_browser(h);
    EXPECT_EQ(complete_oauth_flow(endpoint.service(), h.flow_id, endpoint.base()).error().display(), "tracker authentication failed");
    EXPECT_EQ(**try_load_session(), earlier);
}

TEST_F(OAuthFlow, ANewAttemptEndsTheUnfinishedOne) {
    OAuthFlowHandle a = prepare();
    // Preparing again replaces the unfinished attempt: the new one gets a new id and a new port,
    // the old listener closes, and the old flow is gone.
    OAuthFlowHandle b = prepare();
    EXPECT_NE(a.flow_id, b.flow_id);
    EXPECT_NE(a.redirect_uri, b.redirect_uri);
    EXPECT_TRUE(port_closes_within(a.redirect_uri, 2s)) << "the replaced attempt's listener still runs";
    EXPECT_EQ(complete_oauth_flow(endpoint.service(), a.flow_id, endpoint.base()).error().display(),
              "oauth flow was cancelled");
    open_in_browser(b);
    ASSERT_TRUE(complete_oauth_flow(endpoint.service(), b.flow_id, endpoint.base()).ok());

    // One whose completion already waits for the browser ends too, at once.
    OAuthFlowHandle c = prepare();
    auto waiting = std::async(std::launch::async,
                              [&] { return complete_oauth_flow(endpoint.service(), c.flow_id, endpoint.base()); });
    std::this_thread::sleep_for(100ms);
    // Preparing while c's completion waits ends that completion as cancelled within a second and
    // closes c's port; d then completes normally.
    OAuthFlowHandle d = prepare();
    ASSERT_EQ(waiting.wait_for(1s), std::future_status::ready) << "the waiting completion did not end";
    EXPECT_EQ(waiting.get().error().display(), "oauth flow was cancelled");
    EXPECT_TRUE(port_closes_within(c.redirect_uri, 2s));
    open_in_browser(d);
    EXPECT_TRUE(complete_oauth_flow(endpoint.service(), d.flow_id, endpoint.base()).ok());
}

TEST_F(OAuthFlow, AbandonedAttemptsHoldNoDescriptorsThreadsOrEntries) {
    // After each prepare one attempt stays pending, so its descriptors and thread form the
    // baseline.
    prepare();  // whatever one attempt holds is the baseline
    std::this_thread::sleep_for(100ms);
    const std::size_t fds = open_descriptors(), threads = running_threads();
    // Three hundred replacements in a row, so any descriptor or thread left behind by each one
    // would add up.
    for (int i = 0; i < 300; ++i) {
        auto h = prepare_oauth_flow(endpoint.service(), endpoint.base(), kClient, std::nullopt);
        ASSERT_TRUE(h.ok()) << i << ": " << h.error().display();
    }
    // Only the last attempt remains in the table.
    EXPECT_EQ(pending_count(), 1u);
    auto until = std::chrono::steady_clock::now() + 5s;
    // Replaced attempts wind down on their own threads, so up to five seconds are allowed for the
    // counts to fall back.
    while ((open_descriptors() > fds || running_threads() > threads) && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(20ms);
    EXPECT_LE(open_descriptors(), fds);
    EXPECT_LE(running_threads(), threads);

    // An attempt whose listener ran out takes its entry with it.
    FlowLimits limits;
    // A 100 ms listener ends without a callback, and its flow entry is then removed without any
    // completion call.
    limits.listener_life = 100ms;
    OAuthFlowHandle short_lived = prepare(std::nullopt, limits);
    EXPECT_TRUE(port_closes_within(short_lived.redirect_uri, 2s));
    until = std::chrono::steady_clock::now() + 2s;
    while (pending_count() != 0 && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(10ms);
    EXPECT_EQ(pending_count(), 0u);
}

TEST_F(OAuthFlow, TheCodeGoesOnlyToTheService) {
    const ServiceBases release{"https://velmor.app", "https://velmor.app/api/tracker/v2"};
    // With release bases, the endpoint's http loopback base is refused because of its scheme.
    auto refused = prepare_oauth_flow(release, endpoint.base(), kClient, std::nullopt);
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().display(),
              "invalid oauth url: " + endpoint.base() + " is not https; tokens travel over https only");

    // Prepare against the real service base succeeds. The test then delivers a code to its
    // listener directly, without going through the service's authorize page.
    auto h = prepare_oauth_flow(release, "https://velmor.app", kClient, std::nullopt);
    ASSERT_TRUE(h.ok()) << h.error().display();
    std::string state = value_of(query_of(h->authorize_url), "state");
    browser_request(h->redirect_uri, "/callback?code=secret-code&state=" + state);
    // Completion is given the endpoint's base instead of the release base. It fails with
    // InvalidOAuthUrl, and the endpoint received no request at all.
    auto session = complete_oauth_flow(release, h->flow_id, endpoint.base());
    ASSERT_FALSE(session.ok());
    EXPECT_EQ(session.error().kind(), AuthError::Kind::InvalidOAuthUrl) << session.error().display();
    EXPECT_TRUE(endpoint.requests().empty()) << "the code and verifier went to the page's base";
}

TEST_F(OAuthFlow, AbandonedListenerEndsAtItsBound) {
    FlowLimits limits;
    limits.listener_life = 300ms;
    OAuthFlowHandle h = prepare(std::nullopt, limits);
    auto start = std::chrono::steady_clock::now();
    // The listener ends after 300 ms with no callback, and the completion, using the same limits,
    // ends with it as timed out.
    auto session = complete_oauth_flow(endpoint.service(), h.flow_id, endpoint.base(), limits);
    ASSERT_FALSE(session.ok());
    EXPECT_EQ(session.error().display(), "oauth flow timed out");
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5s) << "completion must end when the listener ends";
    EXPECT_EQ(browser_request(h.redirect_uri, "/callback?code=c"), "refused") << "the port must be closed";
}

TEST_F(OAuthFlow, CompletionWaitIsBoundedToo) {
    FlowLimits limits;
    // Completion gives up after 200 ms, and ending it also closes the listener's port.
    limits.completion_wait = 200ms;
    OAuthFlowHandle h = prepare(std::nullopt, limits);
    auto session = complete_oauth_flow(endpoint.service(), h.flow_id, endpoint.base(), limits);
    ASSERT_FALSE(session.ok());
    EXPECT_EQ(session.error().display(), "oauth flow timed out");
    EXPECT_TRUE(port_closes_within(h.redirect_uri, 2s)) << "the attempt is over, its listener too";
}

}  // namespace
}  // namespace velmor::auth
