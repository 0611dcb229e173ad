#include "auth/auth_error.hpp"

#include <array>
#include <string_view>

namespace velmor::auth {
namespace {

struct Row {
    AuthError::Kind kind;
    std::string_view text;  // the whole text, or the prefix before the cause
    bool carries_cause;
};

using K = AuthError::Kind;
constexpr std::array<Row, 9> kTexts{{
    {K::SecureStorage, "failed to access secure storage: ", true},
    {K::InvalidOAuthUrl, "invalid oauth url: ", true},
    {K::FlowTimedOut, "oauth flow timed out", false},
    {K::FlowCancelled, "oauth flow was cancelled", false},
    {K::MissingCode, "missing authorization code in callback", false},
    {K::StateMismatch, "oauth state did not match", false},
    {K::Network, "network request failed: ", true},
    {K::AuthenticationFailed, "tracker authentication failed", false},
    {K::Message, "", true},
}};

}  // namespace

std::string AuthError::display() const {
    for (const Row& row : kTexts)
        if (row.kind == kind_) return row.carries_cause ? std::string(row.text) + detail_ : std::string(row.text);
    return detail_;
}

}  // namespace velmor::auth
