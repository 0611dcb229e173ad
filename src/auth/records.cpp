/*
 * Copies a stored session into its public form, leaving out the refresh token.
 */
#include "auth/records.hpp"

namespace velmor::auth {

PublicAuthSession public_session(const AuthSession& s) {
    return {s.access_token, s.expires_at, s.token_type, s.client_id, s.scope, s.user};
}

}  // namespace velmor::auth
