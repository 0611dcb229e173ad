#pragma once
// The one service that tokens may be sent to: the web base and the API base compiled into
// the program. The page names a base with every sign-in command, but the page is not
// trusted to decide where a refresh token or a bearer goes: a base it names is only held
// against these, and every endpoint URL is built on the compiled-in base itself.
#include <string>

#include "auth/auth_error.hpp"
#include "common/result.hpp"

namespace velmor::auth {

struct ServiceBases {
    std::string web_base;
    std::string api_base;
};

// Accepts a normalised base (see normalize_base_url) only when it is the compiled-in base
// normalised the same way, every part of it alike (scheme, user info, host, port, path,
// query, fragment), and answers the compiled-in base, normalised. Tokens travel over https
// only, unless the compiled-in base is on this machine's loopback (development and tests).
// Refusals are InvalidOAuthUrl.
Result<std::string, AuthError> check_service_base(const std::string& normalised_base, const std::string& compiled_in);

// normalize_base_url, then check_service_base.
Result<std::string, AuthError> service_base_url(const std::string& base, const std::string& compiled_in);

}  // namespace velmor::auth
