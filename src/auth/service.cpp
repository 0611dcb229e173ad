/*
 * Holds a base named by the caller against the compiled-in web base: both are normalised the same
 * way and must match as text, and the compiled-in one must be https or on loopback. A refusal says
 * whether the scheme or the service was wrong.
 */
#include "auth/service.hpp"

#include "auth/token_client.hpp"
#include "common/url.hpp"

namespace velmor::auth {

Result<std::string, AuthError> check_service_base(const std::string& normalised_base, const std::string& compiled_in) {
    auto given = parse_absolute_url(normalised_base);
    if (!given) return fail(AuthError::invalid_oauth_url(std::move(given).error()));
    auto service = normalize_base_url(compiled_in);
    // A compiled-in base that fails to normalise is parsed as empty text, which ends in the
    // not-configured refusal.
    auto service_url = parse_absolute_url(service ? *service : std::string());
    if (compiled_in.empty() || !service_url)
        return fail(AuthError::invalid_oauth_url("no sign-in service is configured"));

    const bool over_loopback = service_url->loopback_host();
    // Only an exact match passes, and it answers the compiled-in normalised text, so endpoint URLs
    // are built on that and not on the caller's base.
    if (normalised_base == *service && (service_url->scheme == "https" || over_loopback)) return std::move(*service);
    if (given->scheme != "https" && !over_loopback)
        return fail(AuthError::invalid_oauth_url(normalised_base + " is not https; tokens travel over https only"));
    return fail(AuthError::invalid_oauth_url(normalised_base + " is not the Velmor service"));
}

Result<std::string, AuthError> service_base_url(const std::string& base, const std::string& compiled_in) {
    auto normalised = normalize_base_url(base);
    if (!normalised) return normalised;
    return check_service_base(*normalised, compiled_in);
}

}  // namespace velmor::auth
