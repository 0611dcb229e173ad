#pragma once
// Every request the native side sends to the service: the token endpoint and sign-out.
#include <cstdint>
#include <optional>
#include <string>

#include "auth/auth_error.hpp"
#include "auth/records.hpp"
#include "auth/service.hpp"
#include "common/form_urlencoded.hpp"
#include "common/http_client.hpp"
#include "common/result.hpp"

namespace velmor::auth {

// Trimmed, parsed as an absolute URL, serialised, every trailing "/" removed.
Result<std::string, AuthError> normalize_base_url(const std::string& base);

// now + seconds * 1000 in signed 64-bit arithmetic that saturates at both ends.
std::int64_t expiry_from(std::int64_t now_ms, std::int64_t expires_in_seconds);

// The HTTP limits of every request; tests shorten them, the program never does. Requests
// that carry a token follow no redirect whatever the limits say: a redirect would take
// the token to a place the service check never saw.
struct RequestLimits {
    HttpLimits http;
};

// Every operation here sends only to `service` (see check_service_base): a base of the
// page that names anything else is refused before a request is made.
Result<OAuthTokenResponse, AuthError> request_token(const ServiceBases& service, const std::string& web_base,
                                                    const FormPairs& pairs, const RequestLimits& limits = {});

Result<AuthSession, AuthError> exchange_authorization_code(const ServiceBases& service, const std::string& web_base,
                                                           const std::string& client_id,
                                                           const std::string& code, const std::string& code_verifier,
                                                           const std::string& redirect_uri,
                                                           const std::string& requested_scope,
                                                           const RequestLimits& limits = {});

// None when the service refused the refresh: the stored session is then deleted.
Result<std::optional<PublicAuthSession>, AuthError> refresh_session(const ServiceBases& service,
                                                                    const std::string& web_base,
                                                                    const RequestLimits& limits = {});

// A base that is no URL still signs out here without telling the service; a URL of any
// other place is refused and nothing is sent or deleted.
Status<AuthError> logout(const ServiceBases& service, const std::string& web_base, const std::string& api_base,
                         const RequestLimits& limits = {});

}  // namespace velmor::auth
