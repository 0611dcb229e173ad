/*
 * Checks that each AuthError factory displays its fixed text, with the detail after it where it
 * takes one, and that variants are told apart by kind rather than by displayed text.
 */
#include "auth/auth_error.hpp"

#include <gtest/gtest.h>

namespace velmor::auth {
namespace {

// message() shows its text unchanged, even when empty, while network and secure_storage put a
// fixed phrase before their detail.
TEST(AuthError, DisplaysEachVariantsText) {
    struct Case {
        AuthError error;
        const char* text;
    } cases[] = {
        {AuthError::secure_storage("no bus"), "failed to access secure storage: no bus"},
        {AuthError::invalid_oauth_url("relative URL without a base"), "invalid oauth url: relative URL without a base"},
        {AuthError::flow_timed_out(), "oauth flow timed out"},
        {AuthError::flow_cancelled(), "oauth flow was cancelled"},
        {AuthError::missing_code(), "missing authorization code in callback"},
        {AuthError::state_mismatch(), "oauth state did not match"},
        {AuthError::network("Connection refused"), "network request failed: Connection refused"},
        {AuthError::authentication_failed(), "tracker authentication failed"},
        {AuthError::message("access_denied"), "access_denied"},
        {AuthError::message(""), ""},
    };
    for (const auto& c : cases) EXPECT_EQ(c.error.display(), c.text);
}

TEST(AuthError, VariantsAreToldApartByKindNotText) {
    // A message whose text equals the authentication failure's display still has Kind::Message and
    // compares unequal, so callers must use kind() to recognise that failure.
    EXPECT_EQ(AuthError::message("tracker authentication failed").kind(), AuthError::Kind::Message);
    EXPECT_NE(AuthError::message("tracker authentication failed"), AuthError::authentication_failed());
    // detail() returns the argument alone, without the display prefix.
    EXPECT_EQ(AuthError::network("x").detail(), "x");
}

}  // namespace
}  // namespace velmor::auth
