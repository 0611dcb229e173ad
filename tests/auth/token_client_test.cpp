// The token endpoint client and sign-out, against a real HTTP endpoint on loopback and the
// real Secret Service of the virtual desktop.
#include "auth/token_client.hpp"

#include <gtest/gtest.h>

#include <limits>

#include "auth/session_storage.hpp"
#include "common/clock.hpp"
#include "token_endpoint.hpp"

namespace velmor::auth {
namespace {

using testing::LoopbackHttpServer;
using testing::TokenEndpoint;
using testing::service_at;
// Bounds that expiry arithmetic must clamp to instead of wrapping around.
constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();

// Normalization trims whitespace, including the multibyte characters around the third input,
// lowercases the scheme and host, drops the default port 443, strips every trailing slash, and
// percent-encodes a space in the path (for example "/a b" becomes "/a%20b").
TEST(NormalizeBaseUrl, TrimsParsesAndStripsTrailingSlashes) {
    struct Case {
        const char* in;
        const char* out;
    } cases[] = {
        {"https://velmor.app", "https://velmor.app"},
        {"  https://velmor.app///  ", "https://velmor.app"},
        {"\xC2\xA0HTTPS://Velmor.App:443/\xE3\x80\x80", "https://velmor.app"},
        {"https://velmor.app/base//", "https://velmor.app/base"},
        {"http://127.0.0.1:8080/api/tracker/v2/", "http://127.0.0.1:8080/api/tracker/v2"},
        {"https://velmor.app/a b", "https://velmor.app/a%20b"},
    };
    for (const auto& c : cases) {
        auto base = normalize_base_url(c.in);
        ASSERT_TRUE(base.ok()) << c.in << ": " << base.error().display();
        EXPECT_EQ(*base, c.out) << c.in;
    }
    // None of these has a scheme, so the parser reports each one as relative, blank input
    // included. Port 99999 is above 65535, so it is refused as an invalid port number.
    for (const char* bad : {"velmor.app", "", "   ", "/oauth"}) {
        auto base = normalize_base_url(bad);
        ASSERT_FALSE(base.ok()) << bad;
        EXPECT_EQ(base.error().display(), "invalid oauth url: relative URL without a base") << bad;
    }
    EXPECT_EQ(normalize_base_url("https://velmor.app:99999").error().display(), "invalid oauth url: invalid port number");
}

// expiry_from(now_ms, seconds) works out now_ms + seconds*1000, clamped to the int64 range. For
// example 1000 + 3600*1000 = 3601000, and -5 seconds gives 1000 - 5000 = -4000. kMax/1000+1
// seconds overflows when multiplied, so the result is kMax, and kMin clamps to kMin.
TEST(ExpiryFrom, SaturatesInsteadOfWrapping) {
    struct Case {
        std::int64_t now, seconds, expected;
    } cases[] = {
        {1000, 3600, 3601000},
        {1000, 0, 1000},
        {1000, -5, -4000},
        {0, kMax / 1000 + 1, kMax},
        {5, kMax, kMax},
        {kMax - 10, 1, kMax},
        {0, kMin, kMin},
        {kMin + 10, -1, kMin},
    };
    for (const auto& c : cases) EXPECT_EQ(expiry_from(c.now, c.seconds), c.expected) << c.now << " + " << c.seconds;
}

// Builds a minimal token body with an access token and a user. extra_keys goes between them, so it
// must be empty or end with a comma.
std::string grant(const std::string& extra_keys) {
    return "{\"access_token\":\"acc\"," + extra_keys + "\"user\":{\"id\":3,\"name\":\"Ali\",\"email\":\"a@x.com\"}}";
}

// Each test gets its own loopback token endpoint. send() posts a small refresh-token form to it.
class TokenRequests : public ::testing::Test {
protected:
    TokenEndpoint endpoint;
    Result<OAuthTokenResponse, AuthError> send() {
        return request_token(endpoint.service(), endpoint.base(), {{"grant_type", "refresh_token"}, {"client_id", "c"}, {"refresh_token", "r"}});
    }
};

// The base has surrounding spaces and a double trailing slash, yet the request still goes to
// /oauth/token. The body keeps the given pair order and form-encodes a space as '+'. It
// percent-encodes & = : / and '~' (as %7E), while '-', '.' and '_' pass through unchanged.
TEST_F(TokenRequests, PostsTheFormInOrderToTheTokenPath) {
    endpoint.forced_answer = {{200, grant("")}};
    auto answer = request_token(endpoint.service(), "  " + endpoint.base() + "// ",
                                {{"grant_type", "authorization_code"},
                                 {"client_id", "velmor desktop"},
                                 {"code", "c&d=e"},
                                 {"code_verifier", "v-._~"},
                                 {"redirect_uri", "http://127.0.0.1:5000/callback"}});
    ASSERT_TRUE(answer.ok()) << answer.error().display();
    auto seen = endpoint.requests();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].method, "POST");
    EXPECT_EQ(seen[0].target, "/oauth/token");
    EXPECT_EQ(seen[0].header("content-type"), "application/x-www-form-urlencoded");
    EXPECT_EQ(seen[0].body,
              "grant_type=authorization_code&client_id=velmor+desktop&code=c%26d%3De&code_verifier=v-._%7E"
              "&redirect_uri=http%3A%2F%2F127.0.0.1%3A5000%2Fcallback");
}

// Status mapping: 400 and 401 give AuthenticationFailed with fixed text. Other non-2xx answers
// give Message carrying the body verbatim, so an empty body gives empty text. A 302 with no
// Location counts as an ordinary failing status. A 200 whose JSON is unreadable, lacks user, has a
// string expires_in or is cut short gives a Network error with detail.
TEST_F(TokenRequests, StatusRules) {
    struct Case {
        const char* name;
        std::optional<std::pair<int, std::string>> answer;
        std::string raw;  // a raw HTTP answer instead, when set
        AuthError::Kind kind;
        std::string display;  // ends with "*": a prefix
    } cases[] = {
        {"400 refuses", {{400, R"({"error":"invalid_grant"})"}}, "", AuthError::Kind::AuthenticationFailed,
         "tracker authentication failed"},
        {"401 refuses", {{401, ""}}, "", AuthError::Kind::AuthenticationFailed, "tracker authentication failed"},
        {"500 with empty body", {{500, ""}}, "", AuthError::Kind::Message, ""},
        {"503 with a page", {{503, "<html>down</html>"}}, "", AuthError::Kind::Message, "<html>down</html>"},
        {"302 without location is a failing status", {{302, "moved"}}, "", AuthError::Kind::Message, "moved"},
        {"500 whose body is cut short", std::nullopt,
         "HTTP/1.1 500 X\r\nContent-Length: 50\r\nConnection: close\r\n\r\nshort", AuthError::Kind::Message,
         "tracker token request failed"},
        {"200 that is no JSON", {{200, "<html>ok</html>"}}, "", AuthError::Kind::Network, "network request failed: *"},
        {"200 without user", {{200, R"({"access_token":"a"})"}}, "", AuthError::Kind::Network,
         "network request failed: *"},
        {"200 with a string expiry", {{200, grant(R"("expires_in":"60",)")}}, "", AuthError::Kind::Network,
         "network request failed: *"},
        {"200 whose body is cut short", std::nullopt,
         "HTTP/1.1 200 OK\r\nContent-Length: 50\r\nConnection: close\r\n\r\n{\"acc", AuthError::Kind::Network,
         "network request failed: *"},
    };
    for (const auto& c : cases) {
        // The raw server is built only for raw cases and is destroyed at the end of each pass,
        // which frees its port.
        std::optional<LoopbackHttpServer> raw_server;
        // Starts as a failure that both branches overwrite.
        Result<OAuthTokenResponse, AuthError> answer = fail(AuthError::flow_cancelled());
        if (!c.raw.empty()) {
            std::string raw = c.raw;
            // raw is captured by value because the lambda runs on the server's own thread.
            raw_server.emplace([raw](const testing::HttpExchange&) { return LoopbackHttpServer::raw(raw); });
            answer = request_token(service_at(raw_server->base()), raw_server->base(), {{"grant_type", "x"}});
        } else {
            endpoint.forced_answer = c.answer;
            answer = send();
        }
        ASSERT_FALSE(answer.ok()) << c.name;
        EXPECT_EQ(answer.error().kind(), c.kind) << c.name;
        std::string d = answer.error().display();
        // A display ending in '*' is a prefix: d must start with it (rfind at position 0 returns
        // 0), and some detail must follow it.
        if (!c.display.empty() && c.display.back() == '*') {
            std::string prefix = c.display.substr(0, c.display.size() - 1);
            EXPECT_EQ(d.rfind(prefix, 0), 0u) << c.name << ": " << d;
            EXPECT_GT(d.size(), prefix.size()) << c.name;
        } else {
            EXPECT_EQ(d, c.display) << c.name;
        }
    }
}

TEST_F(TokenRequests, UnreachableEndpointIsANetworkError) {
    // Nothing listens on this port, so the connection is refused and must surface as a Network
    // error with detail after the fixed prefix.
    const std::string unreachable = "http://127.0.0.1:" + std::to_string(LoopbackHttpServer::unused_port());
    auto answer = request_token(service_at(unreachable), unreachable, {});
    ASSERT_FALSE(answer.ok());
    EXPECT_EQ(answer.error().kind(), AuthError::Kind::Network);
    EXPECT_GT(answer.error().display().size(), std::string("network request failed: ").size());
    EXPECT_EQ(answer.error().display().rfind("network request failed: ", 0), 0u);
}

// The silent server accepts the request but never answers. The 200 ms limit on the response head
// makes the request fail with a timeout instead of hanging.
TEST_F(TokenRequests, SilentEndpointEndsAtTheTimeLimit) {
    LoopbackHttpServer silent([](const testing::HttpExchange&) { return LoopbackHttpServer::silence(); });
    RequestLimits limits;
    limits.http.head = std::chrono::milliseconds(200);
    auto answer = request_token(service_at(silent.base()), silent.base(), {}, limits);
    ASSERT_FALSE(answer.ok());
    EXPECT_EQ(answer.error().display(), "network request failed: operation timed out");
}

TEST_F(TokenRequests, InvalidBaseSendsNothing) {
    // "velmor.app" has no scheme, so normalization fails and the request ends with the URL error.
    auto answer = request_token(endpoint.service(), "velmor.app", {});
    ASSERT_FALSE(answer.ok());
    EXPECT_EQ(answer.error().display(), "invalid oauth url: relative URL without a base");
}

// A page that names its own endpoint: here a loopback one, which a release build never
// sends to. Nothing may reach it.
const ServiceBases kReleaseService{"https://velmor.app", "https://velmor.app/api/tracker/v2"};

// elsewhere is declared before moving, whose handler refers to it, so moving's server is destroyed
// first and never reaches a destroyed object. Each redirect status must come back as a Network
// error after exactly one request, with nothing sent on.
TEST_F(TokenRequests, ARedirectIsNotFollowedWithTheToken) {
    for (int status : {301, 302, 307, 308}) {
        LoopbackHttpServer elsewhere([](const testing::HttpExchange&) { return LoopbackHttpServer::reply(200, grant("")); });
        LoopbackHttpServer moving([&](const testing::HttpExchange&) {
            return LoopbackHttpServer::reply(status, "", {{"Location", elsewhere.base() + "/oauth/token"}});
        });
        auto answer = request_token(service_at(moving.base()), moving.base(), {{"grant_type", "refresh_token"}, {"refresh_token", "rt"}});
        ASSERT_FALSE(answer.ok()) << status;
        EXPECT_EQ(answer.error().kind(), AuthError::Kind::Network) << status << ": " << answer.error().display();
        EXPECT_EQ(moving.requests().size(), 1u) << status;
        EXPECT_TRUE(elsewhere.requests().empty()) << status << ": the redirect was followed";
    }
}

// Missing token_type defaults to "Bearer", and missing scope falls back to the scope asked for
// (the last argument). The int64-max expires_in saturates to kMax instead of being checked against
// the clock. Other expiries are bracketed by now_ms() before and after the call, since the expiry
// is the clock reading plus seconds*1000; -60 gives an expiry 60 s in the past.
TEST_F(TokenRequests, ExchangeBuildsTheSessionWithItsDefaults) {
    struct Case {
        const char* name;
        std::string body;
        std::optional<std::int64_t> expires_in;  // expected seconds from now; none: null
        bool saturated;
        std::string token_type, scope;
    } cases[] = {
        {"all keys", grant(R"("refresh_token":"r","expires_in":3600,"token_type":"mac","scope":"granted",)"), 3600,
         false, "mac", "granted"},
        {"defaults", grant(R"("refresh_token":"r",)"), std::nullopt, false, "Bearer", "asked for"},
        {"huge expiry", grant(R"("refresh_token":"r","expires_in":9223372036854775807,)"), std::nullopt, true,
         "Bearer", "asked for"},
        {"negative expiry", grant(R"("refresh_token":"r","expires_in":-60,)"), -60, false, "Bearer", "asked for"},
    };
    for (const auto& c : cases) {
        endpoint.forced_answer = {{200, c.body}};
        std::int64_t before = now_ms();
        auto s = exchange_authorization_code(endpoint.service(), endpoint.base(), "client-x", "code", "verifier", "http://r", "asked for");
        std::int64_t after = now_ms();
        ASSERT_TRUE(s.ok()) << c.name << ": " << s.error().display();
        EXPECT_EQ(s->access_token, "acc") << c.name;
        EXPECT_EQ(s->refresh_token, "r") << c.name;
        EXPECT_EQ(s->client_id, "client-x") << c.name;
        EXPECT_EQ(s->token_type, c.token_type) << c.name;
        EXPECT_EQ(s->scope, c.scope) << c.name;
        EXPECT_EQ(s->user, (SessionUser{3, "Ali", "a@x.com"})) << c.name;
        if (c.saturated) {
            EXPECT_EQ(s->expires_at, kMax) << c.name;
        } else if (c.expires_in) {
            ASSERT_TRUE(s->expires_at) << c.name;
            EXPECT_GE(*s->expires_at, before + *c.expires_in * 1000) << c.name;
            EXPECT_LE(*s->expires_at, after + *c.expires_in * 1000) << c.name;
        } else {
            EXPECT_FALSE(s->expires_at) << c.name;
        }
    }
}

// A grant without a refresh token can't be kept as a session, so it is reported as an
// authentication failure.
TEST_F(TokenRequests, ExchangeWithoutRefreshTokenFails) {
    endpoint.forced_answer = {{200, grant("")}};
    auto s = exchange_authorization_code(endpoint.service(), endpoint.base(), "c", "code", "v", "http://r", "");
    ASSERT_FALSE(s.ok());
    EXPECT_EQ(s.error().display(), "tracker authentication failed");
}

// ---- refresh and sign-out, with the session in the real secret store ----

SecretStoreEntry raw_entry(const char* name) { return SecretStoreEntry(secret_service_store(), kSecretService, name); }

// The odd token type "mac" and expiry 5 make it visible which stored fields a refresh keeps and
// which it replaces.
AuthSession stored_session() {
    return {"old-access", "stored-refresh-secret", 5, "mac", "velmor-desktop", "stored scope", {1, "Old", "old@x.com"}};
}

class StoredSession : public ::testing::Test {
protected:
    TokenEndpoint endpoint;
    // Every test starts from this one stored session; deleting first drops anything an earlier
    // test left behind.
    void SetUp() override {
        (void)raw_entry(kSessionEntry).remove();
        ASSERT_TRUE(store_session(stored_session()).ok());
    }
    std::optional<std::string> raw_session() { return *raw_entry(kSessionEntry).read(); }
};

// The form carries the stored client id and refresh token. An answer without refresh_token or
// scope keeps the stored ones, but token_type becomes "Bearer" and expires_at becomes null rather
// than the stored "mac" and 5. A later answer that does carry them replaces them, and expires_in
// 60 puts the expiry at least 60000 ms past the start.
TEST_F(StoredSession, RefreshSendsTheStoredTokenAndKeepsWhatTheAnswerLeavesOut) {
    endpoint.grant_body = grant("");
    auto before = now_ms();
    auto renewed = refresh_session(endpoint.service(), endpoint.base());
    ASSERT_TRUE(renewed.ok()) << renewed.error().display();
    ASSERT_TRUE(*renewed);
    auto seen = endpoint.requests_to("/oauth/token");
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].body, "grant_type=refresh_token&client_id=velmor-desktop&refresh_token=stored-refresh-secret");

    std::string answered = json::to_json(**renewed);
    EXPECT_EQ(answered,
              R"({"access_token":"acc","expires_at":null,"token_type":"Bearer","client_id":"velmor-desktop",)"
              R"("scope":"stored scope","user":{"id":3,"name":"Ali","email":"a@x.com"}})");
    auto s = try_load_session();
    ASSERT_TRUE(s.ok() && *s);
    EXPECT_EQ((*s)->refresh_token, "stored-refresh-secret");
    EXPECT_EQ((*s)->access_token, "acc");

    endpoint.grant_body = grant(R"("refresh_token":"new-refresh","expires_in":60,"scope":"new",)");
    renewed = refresh_session(endpoint.service(), endpoint.base());
    ASSERT_TRUE(renewed.ok() && *renewed);
    EXPECT_EQ(json::to_json(**renewed).find("refresh"), std::string::npos);
    s = try_load_session();
    EXPECT_EQ((*s)->refresh_token, "new-refresh");
    EXPECT_EQ((*s)->scope, "new");
    EXPECT_GE(*(*s)->expires_at, before + 60000);
}

// A refused refresh (401 or 400) is not an error: it answers ok with no session and deletes the
// entry. The session is stored again at the start of each pass because the last pass deleted it.
TEST_F(StoredSession, RefusedRefreshSignsOut) {
    for (int status : {401, 400}) {
        ASSERT_TRUE(store_session(stored_session()).ok());
        endpoint.forced_answer = {{status, "{}"}};
        auto renewed = refresh_session(endpoint.service(), endpoint.base());
        ASSERT_TRUE(renewed.ok()) << status << ": " << renewed.error().display();
        EXPECT_FALSE(*renewed) << status;
        EXPECT_FALSE(raw_session()) << status << ": the session must be deleted";
    }
}

// Failures other than a refusal leave the stored text byte for byte as it was. A 500 with an empty
// body surfaces as an empty message, and an unreachable endpoint as a Network error.
TEST_F(StoredSession, FailedRefreshKeepsTheStoredSession) {
    std::string before = *raw_session();
    endpoint.forced_answer = {{500, ""}};
    auto renewed = refresh_session(endpoint.service(), endpoint.base());
    ASSERT_FALSE(renewed.ok());
    EXPECT_EQ(renewed.error().display(), "");
    EXPECT_EQ(raw_session(), before);

    const std::string unreachable = "http://127.0.0.1:" + std::to_string(LoopbackHttpServer::unused_port());
    renewed = refresh_session(service_at(unreachable), unreachable);
    ASSERT_FALSE(renewed.ok());
    EXPECT_EQ(renewed.error().kind(), AuthError::Kind::Network);
    EXPECT_EQ(raw_session(), before);
}

// With no stored session there is no refresh token to send, so it fails before any request.
TEST_F(StoredSession, RefreshWithNothingStoredSendsNothing) {
    ASSERT_TRUE(clear_session().ok());
    auto renewed = refresh_session(endpoint.service(), endpoint.base());
    ASSERT_FALSE(renewed.ok());
    EXPECT_EQ(renewed.error().display(), "tracker authentication failed");
    EXPECT_TRUE(endpoint.requests().empty());
}

// The logout target drops the api base's trailing slash before adding /auth/logout. The JSON body
// carries the client id and refresh token. The session entry is deleted, but the device id entry
// is kept.
TEST_F(StoredSession, SignOutTellsTheServiceAndDeletesTheSession) {
    auto device = get_or_create_device_id();
    ASSERT_TRUE(device.ok());
    ASSERT_TRUE(logout(endpoint.service(), endpoint.base(), endpoint.base() + "/api/tracker/v2/").ok());
    auto seen = endpoint.requests();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].method, "POST");
    EXPECT_EQ(seen[0].target, "/api/tracker/v2/auth/logout");
    EXPECT_EQ(seen[0].header("authorization"), "Bearer old-access") << "always Bearer, whatever token_type says";
    EXPECT_EQ(seen[0].header("content-type"), "application/json");
    EXPECT_EQ(seen[0].body, R"({"client_id":"velmor-desktop","refresh_token":"stored-refresh-secret"})");
    EXPECT_FALSE(raw_session());
    EXPECT_EQ(*get_or_create_device_id(), *device) << "sign-out keeps the device identifier";
}

// Logout answers ok and deletes the session in every case. Bases without a scheme send nothing; an
// unreachable api base can't connect, so the endpoint records nothing either.
TEST_F(StoredSession, SignOutDeletesTheSessionWhateverTheServiceDoes) {
    const std::string unreachable = "http://127.0.0.1:" + std::to_string(LoopbackHttpServer::unused_port());
    // A service whose api base is the unused port, so logout to it is allowed but the connection
    // fails.
    const ServiceBases down{endpoint.base(), unreachable};
    struct Case {
        const char* name;
        ServiceBases service;
        std::string web, api;
        bool request_expected;
    } cases[] = {
        {"unreachable api base", down, endpoint.base(), unreachable, false},
        {"api base without scheme", endpoint.service(), endpoint.base(), "velmor.app/api", false},
        {"web base without scheme", endpoint.service(), "velmor.app", endpoint.service().api_base, false},
        {"failing service", endpoint.service(), endpoint.base(), endpoint.service().api_base, true},
    };
    endpoint.forced_answer = {{500, "boom"}};
    for (const auto& c : cases) {
        ASSERT_TRUE(store_session(stored_session()).ok());
        auto before = endpoint.requests().size();
        auto out = logout(c.service, c.web, c.api);
        EXPECT_TRUE(out.ok()) << c.name << ": " << out.error().display();
        EXPECT_FALSE(raw_session()) << c.name;
        EXPECT_EQ(endpoint.requests().size() - before, c.request_expected ? 1u : 0u) << c.name;
    }
}

// kReleaseService names https bases. A refresh given the loopback http base is refused as not
// https before anything is sent. Logout is refused when either base differs from the service's
// own, or points at another https host, and nothing is sent or deleted.
TEST_F(StoredSession, ABaseOtherThanTheServiceGetsNoToken) {
    std::string before = *raw_session();
    auto renewed = refresh_session(kReleaseService, endpoint.base());
    ASSERT_FALSE(renewed.ok());
    EXPECT_EQ(renewed.error().display(), "invalid oauth url: " + endpoint.base() + " is not https; tokens travel over https only");

    struct Case {
        const char* name;
        std::string web, api;
    } cases[] = {
        {"bearer to the page's API", "https://velmor.app", endpoint.base()},
        {"page's web base", endpoint.base(), "https://velmor.app/api/tracker/v2"},
        {"another https host", "https://velmor.app", "https://evil.test/api"},
    };
    for (const auto& c : cases) {
        auto out = logout(kReleaseService, c.web, c.api);
        ASSERT_FALSE(out.ok()) << c.name;
        EXPECT_EQ(out.error().kind(), AuthError::Kind::InvalidOAuthUrl) << c.name;
    }
    EXPECT_TRUE(endpoint.requests().empty()) << "a token went to the page's endpoint";
    EXPECT_EQ(raw_session(), before) << "a refused command changes nothing";
}

// The service's own host, with a path, a query or user info of the page's choosing: the
// token would land on another path or carry a Basic header. Nothing is sent.
TEST_F(StoredSession, ThePageChoosesNoPathQueryOrUserInfo) {
    const std::string before = *raw_session();
    const std::string web = endpoint.base(), api = endpoint.service().api_base;
    const std::string with_user = "http://user:pw@" + web.substr(std::string("http://").size());
    // Same host, but with a path, an empty query, a fragment, user info, or a query on the token
    // path itself; each is refused for refresh and for logout as either base.
    const std::string bases[] = {web + "/any/path?x=", web + "/?x=", web + "/#f", with_user, web + "/oauth/token?"};
    for (const std::string& base : bases) {
        auto renewed = refresh_session(endpoint.service(), base);
        ASSERT_FALSE(renewed.ok()) << base;
        EXPECT_EQ(renewed.error().kind(), AuthError::Kind::InvalidOAuthUrl) << base;
        auto out = logout(endpoint.service(), web, base);
        ASSERT_FALSE(out.ok()) << base;
        EXPECT_EQ(out.error().kind(), AuthError::Kind::InvalidOAuthUrl) << base;
        out = logout(endpoint.service(), base, api);
        ASSERT_FALSE(out.ok()) << base;
    }
    // gtest streams the message only when the check fails, so [0] is read only when a request
    // exists.
    EXPECT_TRUE(endpoint.requests().empty()) << endpoint.requests()[0].target;
    EXPECT_EQ(raw_session(), before);

    // Written otherwise, the compiled-in base is still itself, and the requests go to its paths.
    ASSERT_TRUE(refresh_session(endpoint.service(), "  " + web + "//  ").ok());
    // Spaces and extra slashes normalize back to the service's own bases, so exactly two requests
    // reach the fixed token and logout paths.
    ASSERT_TRUE(logout(endpoint.service(), web + "/", api + "//").ok());
    auto seen = endpoint.requests();
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].target, "/oauth/token");
    EXPECT_EQ(seen[1].target, "/api/tracker/v2/auth/logout");
    EXPECT_EQ(seen[1].header("authorization").rfind("Bearer ", 0), 0u);
}

TEST_F(StoredSession, SignOutFollowsNoRedirect) {
    // The 307 from the logout endpoint is not followed, yet logout still succeeds and the session
    // is deleted.
    LoopbackHttpServer elsewhere([](const testing::HttpExchange&) { return LoopbackHttpServer::reply(204, ""); });
    LoopbackHttpServer moving([&](const testing::HttpExchange&) {
        return LoopbackHttpServer::reply(307, "", {{"Location", elsewhere.base() + "/auth/logout"}});
    });
    ASSERT_TRUE(logout(ServiceBases{moving.base(), moving.base()}, moving.base(), moving.base()).ok());
    EXPECT_EQ(moving.requests().size(), 1u);
    EXPECT_TRUE(elsewhere.requests().empty()) << "the bearer followed the redirect";
    EXPECT_FALSE(raw_session());
}

// With nothing stored, logout succeeds without a request. A stored entry that can't be parsed
// fails with the generic error, is left in place, and sends nothing.
TEST_F(StoredSession, SignOutWithNothingOrGarbageStored) {
    ASSERT_TRUE(clear_session().ok());
    EXPECT_TRUE(logout(endpoint.service(), endpoint.base(), endpoint.service().api_base).ok());
    EXPECT_TRUE(endpoint.requests().empty());

    ASSERT_TRUE(raw_entry(kSessionEntry).write("{\"cut").ok());
    auto out = logout(endpoint.service(), endpoint.base(), endpoint.service().api_base);
    ASSERT_FALSE(out.ok());
    EXPECT_EQ(out.error().display(), "tracker authentication failed");
    EXPECT_EQ(raw_session(), "{\"cut") << "an unreadable session is left in place";
    EXPECT_TRUE(endpoint.requests().empty());
}

}  // namespace
}  // namespace velmor::auth
