#include "auth/token_client.hpp"

#include <limits>

#include "auth/session_storage.hpp"
#include "common/clock.hpp"
#include "common/url.hpp"
#include "common/utf8_text.hpp"

namespace velmor::auth {
namespace {

constexpr const char* kBodyDecodeError = "error decoding response body";
constexpr const char* kTokenRequestFailed = "tracker token request failed";

// The refresh keeps what the answer leaves out; the exchange falls back to the request.
AuthSession session_from_answer(OAuthTokenResponse answer, std::string refresh_token, std::string client_id,
                                std::string fallback_scope) {
    AuthSession s;
    s.access_token = std::move(answer.access_token);
    s.refresh_token = std::move(refresh_token);
    if (answer.expires_in) s.expires_at = expiry_from(now_ms(), *answer.expires_in);
    s.token_type = answer.token_type.value_or("Bearer");
    s.client_id = std::move(client_id);
    s.scope = answer.scope ? std::move(*answer.scope) : std::move(fallback_scope);
    s.user = std::move(answer.user);
    return s;
}

HttpLimits without_redirects(const RequestLimits& limits) {
    HttpLimits http = limits.http;
    http.max_redirects = 0;
    return http;
}

}  // namespace

Result<std::string, AuthError> normalize_base_url(const std::string& base) {
    auto url = parse_absolute_url(trim_unicode_white_space(base));
    if (!url) return fail(AuthError::invalid_oauth_url(std::move(url).error()));
    std::string text = url->serialize();
    while (!text.empty() && text.back() == '/') text.pop_back();
    return text;
}

std::int64_t expiry_from(std::int64_t now, std::int64_t seconds) {
    constexpr auto max = std::numeric_limits<std::int64_t>::max();
    constexpr auto min = std::numeric_limits<std::int64_t>::min();
    std::int64_t ms;
    if (__builtin_mul_overflow(seconds, std::int64_t{1000}, &ms)) ms = seconds > 0 ? max : min;
    std::int64_t sum;
    if (__builtin_add_overflow(now, ms, &sum)) sum = ms > 0 ? max : min;
    return sum;
}

Result<OAuthTokenResponse, AuthError> request_token(const ServiceBases& service, const std::string& web_base,
                                                    const FormPairs& pairs, const RequestLimits& limits) {
    auto base = service_base_url(web_base, service.web_base);
    if (!base) return fail(std::move(base).error());
    HttpRequest request{
        .method = "POST",
        .url = *base + "/oauth/token",
        .headers = {{"Content-Type", "application/x-www-form-urlencoded"}},
        .body = form_urlencoded_serialize(pairs),
    };
    auto response = http_send(request, without_redirects(limits));
    if (!response) return fail(AuthError::network(std::move(response).error()));
    const long status = response->status;
    if (status == 400 || status == 401) return fail(AuthError::authentication_failed());
    if (status < 200 || status > 299) {
        if (response->body_error) return fail(AuthError::message(kTokenRequestFailed));
        return fail(AuthError::message(utf8_lossy(response->body)));
    }
    if (response->body_error) return fail(AuthError::network(std::move(*response->body_error)));
    auto value = json::parse(response->body);
    if (!value) return fail(AuthError::network(kBodyDecodeError));
    auto answer = json::read<OAuthTokenResponse>(*value);
    if (!answer) return fail(AuthError::network(kBodyDecodeError));
    return std::move(answer).value();
}

Result<AuthSession, AuthError> exchange_authorization_code(const ServiceBases& service, const std::string& web_base,
                                                           const std::string& client_id,
                                                           const std::string& code, const std::string& code_verifier,
                                                           const std::string& redirect_uri,
                                                           const std::string& requested_scope,
                                                           const RequestLimits& limits) {
    auto answer = request_token(service, web_base,
                                {{"grant_type", "authorization_code"},
                                 {"client_id", client_id},
                                 {"code", code},
                                 {"code_verifier", code_verifier},
                                 {"redirect_uri", redirect_uri}},
                                limits);
    if (!answer) return fail(std::move(answer).error());
    if (!answer->refresh_token) return fail(AuthError::authentication_failed());
    std::string refresh = std::move(*answer->refresh_token);
    return session_from_answer(std::move(answer).value(), std::move(refresh), client_id, requested_scope);
}

Result<std::optional<PublicAuthSession>, AuthError> refresh_session(const ServiceBases& service,
                                                                    const std::string& web_base,
                                                                    const RequestLimits& limits) {
    auto loaded = try_load_session();
    if (!loaded) return fail(std::move(loaded).error());
    if (!*loaded) return fail(AuthError::authentication_failed());
    AuthSession stored = std::move(**loaded);

    auto answer = request_token(service, web_base,
                                {{"grant_type", "refresh_token"},
                                 {"client_id", stored.client_id},
                                 {"refresh_token", stored.refresh_token}},
                                limits);
    if (!answer) {
        if (answer.error().kind() == AuthError::Kind::AuthenticationFailed) {
            (void)clear_session();
            return std::optional<PublicAuthSession>{};
        }
        return fail(std::move(answer).error());
    }
    std::string refresh = answer->refresh_token ? std::move(*answer->refresh_token) : stored.refresh_token;
    AuthSession renewed =
        session_from_answer(std::move(answer).value(), std::move(refresh), stored.client_id, stored.scope);
    auto written = store_session(renewed);
    if (!written) return fail(std::move(written).error());
    return std::optional<PublicAuthSession>(public_session(renewed));
}

Status<AuthError> logout(const ServiceBases& service, const std::string& web_base, const std::string& api_base,
                         const RequestLimits& limits) {
    // A base that is no URL at all only skips telling the service; one that names another
    // place refuses the whole sign-out. What is sent goes to the compiled-in base.
    auto api = normalize_base_url(api_base);
    auto web = normalize_base_url(web_base);
    if (api) {
        api = check_service_base(*api, service.api_base);
        if (!api) return fail(std::move(api).error());
    }
    if (web) {
        if (auto checked = check_service_base(*web, service.web_base); !checked) return fail(std::move(checked).error());
    }
    auto loaded = try_load_session();
    if (!loaded) return fail(std::move(loaded).error());
    if (*loaded) {
        const AuthSession& s = **loaded;
        if (api && web) {
            std::string body = "{\"client_id\":";
            json::append_string(body, s.client_id);
            body += ",\"refresh_token\":";
            json::append_string(body, s.refresh_token);
            body += '}';
            HttpRequest request{
                .method = "POST",
                .url = *api + "/auth/logout",
                .headers = {{"Authorization", "Bearer " + s.access_token}, {"Content-Type", "application/json"}},
                .body = std::move(body),
            };
            // The service's answer changes nothing: the user is signed out here either way.
            (void)http_send(request, without_redirects(limits));
        }
    }
    return clear_session();
}

}  // namespace velmor::auth
