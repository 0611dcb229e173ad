#include "auth/commands.hpp"

namespace velmor::auth {

Result<std::optional<PublicAuthSession>, AuthError> get_public_session() {
    auto session = try_load_session();
    if (!session) return fail(std::move(session).error());
    if (!*session) return std::optional<PublicAuthSession>{};
    return std::optional<PublicAuthSession>(public_session(**session));
}

}  // namespace velmor::auth
