#pragma once
// The one service that tokens may be sent to: the web base and the API base compiled into
// the program. The page names a base with every sign-in command, but the page is not
// trusted to decide where a refresh token or a bearer goes, so each base it names is held
// against these before anything is sent.
#include <string>

#include "auth/auth_error.hpp"
#include "common/result.hpp"

namespace velmor::auth {

struct ServiceBases {
    std::string web_base;
    std::string api_base;
};

// Accepts a normalised base (see normalize_base_url) when it has the origin of the
// compiled-in base, over https. A build whose compiled-in base is on this machine's
// loopback (development and tests, where the service runs on a port of the moment)
// accepts any loopback base instead, over http too. Refusals are InvalidOAuthUrl.
Status<AuthError> check_service_base(const std::string& normalised_base, const std::string& compiled_in);

// normalize_base_url, then check_service_base.
Result<std::string, AuthError> service_base_url(const std::string& base, const std::string& compiled_in);

}  // namespace velmor::auth
