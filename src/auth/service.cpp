#include "auth/service.hpp"

#include "auth/token_client.hpp"
#include "common/url.hpp"

namespace velmor::auth {

Status<AuthError> check_service_base(const std::string& normalised_base, const std::string& compiled_in) {
    auto given = parse_absolute_url(normalised_base);
    if (!given) return fail(AuthError::invalid_oauth_url(std::move(given).error()));
    auto service = parse_absolute_url(compiled_in);
    if (!service) return fail(AuthError::invalid_oauth_url("no sign-in service is configured"));

    if (service->loopback_host()) {
        if ((given->scheme == "http" || given->scheme == "https") && given->loopback_host()) return {};
    } else if (given->scheme == "https" && same_origin(*given, *service)) {
        return {};
    }
    if (given->scheme != "https" && !service->loopback_host())
        return fail(AuthError::invalid_oauth_url(normalised_base + " is not https; tokens travel over https only"));
    return fail(AuthError::invalid_oauth_url(normalised_base + " is not the Velmor service"));
}

Result<std::string, AuthError> service_base_url(const std::string& base, const std::string& compiled_in) {
    auto normalised = normalize_base_url(base);
    if (!normalised) return normalised;
    if (auto checked = check_service_base(*normalised, compiled_in); !checked) return fail(std::move(checked).error());
    return normalised;
}

}  // namespace velmor::auth
