#include "auth/commands.hpp"

namespace velmor::auth {
namespace {

template <class T>
CommandAnswer answer(Result<T, AuthError> r) {
    if (!r) return fail(r.error().display());
    return json::to_json(*r);
}

CommandAnswer answer(Status<AuthError> r) {
    if (!r) return fail(r.error().display());
    return std::string("null");
}

}  // namespace

Result<std::optional<PublicAuthSession>, AuthError> get_public_session() {
    auto session = try_load_session();
    if (!session) return fail(std::move(session).error());
    if (!*session) return std::optional<PublicAuthSession>{};
    return std::optional<PublicAuthSession>(public_session(**session));
}

CommandAnswer auth_prepare_oauth(const ServiceBases& service, const std::string& web_base,
                                 const std::string& client_id, const std::optional<std::string>& scope) {
    return answer(prepare_oauth_flow(service, web_base, client_id, scope));
}

void auth_complete_oauth(const ServiceBases& service, const std::string& flow_id, const std::string& web_base,
                         InTurn in_turn, std::function<void(CommandAnswer)> answer_with) {
    complete_oauth_flow_later(service, flow_id, web_base, std::move(in_turn),
                              [answer_with = std::move(answer_with)](Result<PublicAuthSession, AuthError> r) {
                                  answer_with(answer(std::move(r)));
                              });
}

CommandAnswer auth_refresh_session(const ServiceBases& service, const std::string& web_base) {
    return answer(refresh_session(service, web_base));
}

CommandAnswer auth_logout(const ServiceBases& service, const std::string& web_base, const std::string& api_base) {
    return answer(logout(service, web_base, api_base));
}

CommandAnswer auth_get_session() { return answer(get_public_session()); }

CommandAnswer auth_set_session(const AuthSessionInput& payload) { return answer(set_session(payload)); }

CommandAnswer auth_clear_session() { return answer(clear_session()); }

CommandAnswer device_get_or_create_id() { return answer(get_or_create_device_id()); }

}  // namespace velmor::auth
