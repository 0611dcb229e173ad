#pragma once
#include <string>

namespace velmor::auth {

// The one error of sign-in, tokens and session storage. Callers tell the variants apart by
// kind(); display() is the text the page sees.
class AuthError {
public:
    enum class Kind {
        SecureStorage,
        InvalidOAuthUrl,
        FlowTimedOut,
        FlowCancelled,
        MissingCode,
        StateMismatch,
        Network,
        AuthenticationFailed,
        Message,
    };

    static AuthError secure_storage(std::string cause) { return {Kind::SecureStorage, std::move(cause)}; }
    static AuthError invalid_oauth_url(std::string cause) { return {Kind::InvalidOAuthUrl, std::move(cause)}; }
    static AuthError flow_timed_out() { return {Kind::FlowTimedOut, {}}; }
    static AuthError flow_cancelled() { return {Kind::FlowCancelled, {}}; }
    static AuthError missing_code() { return {Kind::MissingCode, {}}; }
    static AuthError state_mismatch() { return {Kind::StateMismatch, {}}; }
    static AuthError network(std::string cause) { return {Kind::Network, std::move(cause)}; }
    static AuthError authentication_failed() { return {Kind::AuthenticationFailed, {}}; }
    static AuthError message(std::string text) { return {Kind::Message, std::move(text)}; }

    Kind kind() const { return kind_; }
    // The cause or carried text; empty for the variants that carry none.
    const std::string& detail() const { return detail_; }
    std::string display() const;

    friend bool operator==(const AuthError&, const AuthError&) = default;

private:
    AuthError(Kind kind, std::string detail) : kind_(kind), detail_(std::move(detail)) {}
    Kind kind_;
    std::string detail_;
};

}  // namespace velmor::auth
