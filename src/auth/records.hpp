/*
 * Declares the session records and their JSON mapping: each one names itself and lists its members
 * with json::field in a tuple. A stored AuthSession becomes the PublicAuthSession the page sees
 * through public_session. AuthSessionInput and OAuthTokenResponse are the shapes that come in, and
 * their optional members are the values that may be absent.
 */
#pragma once
// The session records and their JSON forms. Field order is declaration order, which is the
// order the writer emits and the order of the array form.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>

#include "common/json_record.hpp"

namespace velmor::auth {

struct SessionUser {
    std::int64_t id = 0;
    std::string name;
    std::string email;

    static constexpr std::string_view record_name = "SessionUser";
    static constexpr auto record_fields() {
        return std::tuple{json::field("id", &SessionUser::id), json::field("name", &SessionUser::name),
                          json::field("email", &SessionUser::email)};
    }
    // Defaulted equality compares id, name and email member by member.
    friend bool operator==(const SessionUser&, const SessionUser&) = default;
};

// The stored session: the secret of the "auth-session" entry, and the only copy of the
// refresh token.
struct AuthSession {
    std::string access_token;
    // This is the member that public_session leaves out; here it is required, unlike in
    // OAuthTokenResponse.
    std::string refresh_token;
    std::optional<std::int64_t> expires_at;
    std::string token_type;
    std::string client_id;
    // A plain string here, so a session always has some scope text, possibly empty.
    std::string scope;
    SessionUser user;

    static constexpr std::string_view record_name = "AuthSession";
    static constexpr auto record_fields() {
        return std::tuple{json::field("access_token", &AuthSession::access_token),
                          json::field("refresh_token", &AuthSession::refresh_token),
                          json::field("expires_at", &AuthSession::expires_at),
                          json::field("token_type", &AuthSession::token_type),
                          json::field("client_id", &AuthSession::client_id),
                          json::field("scope", &AuthSession::scope),
                          json::field("user", &AuthSession::user)};
    }
    // Defaulted equality compares every member, the refresh token and the nested user included.
    friend bool operator==(const AuthSession&, const AuthSession&) = default;
};

// The session as the page sees it: everything but the refresh token. Only ever written.
struct PublicAuthSession {
    // The members follow AuthSession's order without refresh_token, which is what lets
    // public_session build one by brace initialisation.
    std::string access_token;
    std::optional<std::int64_t> expires_at;
    std::string token_type;
    std::string client_id;
    std::string scope;
    SessionUser user;

    static constexpr std::string_view record_name = "PublicAuthSession";
    static constexpr auto record_fields() {
        return std::tuple{json::field("access_token", &PublicAuthSession::access_token),
                          json::field("expires_at", &PublicAuthSession::expires_at),
                          json::field("token_type", &PublicAuthSession::token_type),
                          json::field("client_id", &PublicAuthSession::client_id),
                          json::field("scope", &PublicAuthSession::scope),
                          json::field("user", &PublicAuthSession::user)};
    }
    // Equality covers the access token, so two public sessions of one user differ once the token
    // changes.
    friend bool operator==(const PublicAuthSession&, const PublicAuthSession&) = default;
};

PublicAuthSession public_session(const AuthSession& session);

// A session handed in through auth_set_session.
struct AuthSessionInput {
    std::string access_token;
    std::string refresh_token;
    std::optional<std::int64_t> expires_at;
    // token_type is optional here but a plain string in AuthSession, so turning an input into a
    // session has to supply it when absent.
    std::optional<std::string> token_type;
    std::string client_id;
    // scope, likewise optional here, has to become a string before it can fill AuthSession's
    // scope.
    std::optional<std::string> scope;
    SessionUser user;

    static constexpr std::string_view record_name = "AuthSessionInput";
    static constexpr auto record_fields() {
        return std::tuple{json::field("access_token", &AuthSessionInput::access_token),
                          json::field("refresh_token", &AuthSessionInput::refresh_token),
                          json::field("expires_at", &AuthSessionInput::expires_at),
                          json::field("token_type", &AuthSessionInput::token_type),
                          json::field("client_id", &AuthSessionInput::client_id),
                          json::field("scope", &AuthSessionInput::scope),
                          json::field("user", &AuthSessionInput::user)};
    }
};

// The body of a granted token request.
struct OAuthTokenResponse {
    std::string access_token;
    // A granted response may omit the refresh token, while AuthSession always holds one.
    std::optional<std::string> refresh_token;
    // The response carries a duration named expires_in, a different field from the sessions'
    // expires_at.
    std::optional<std::int64_t> expires_in;
    std::optional<std::string> token_type;
    std::optional<std::string> scope;
    // The user is a required member here, just as in the session records.
    SessionUser user;

    static constexpr std::string_view record_name = "OAuthTokenResponse";
    static constexpr auto record_fields() {
        return std::tuple{json::field("access_token", &OAuthTokenResponse::access_token),
                          json::field("refresh_token", &OAuthTokenResponse::refresh_token),
                          json::field("expires_in", &OAuthTokenResponse::expires_in),
                          json::field("token_type", &OAuthTokenResponse::token_type),
                          json::field("scope", &OAuthTokenResponse::scope),
                          json::field("user", &OAuthTokenResponse::user)};
    }
};

}  // namespace velmor::auth
