#pragma once
// The sign-in module's operations as the command dispatcher calls them, one per command.
// Each takes the command's converted arguments and answers a record (written with
// json::to_json; an empty optional is JSON null) or an AuthError, whose display() is the
// failure text.
#include <functional>
#include <optional>
#include <string>

#include "auth/oauth_flow.hpp"
#include "auth/records.hpp"
#include "auth/session_storage.hpp"
#include "auth/token_client.hpp"

namespace velmor::auth {

// auth_prepare_oauth: prepare_oauth_flow(webBase, clientId, scope) -> OAuthFlowHandle
// auth_complete_oauth: complete_oauth_flow(flowId, webBase) -> PublicAuthSession
// auth_refresh_session: refresh_session(webBase) -> optional<PublicAuthSession>
// auth_logout: logout(webBase, apiBase) -> Status (null)
// auth_set_session: set_session(payload) -> PublicAuthSession
// auth_clear_session: clear_session() -> Status (null)
// device_get_or_create_id: get_or_create_device_id() -> std::string

// auth_get_session: the stored session without its refresh token, or none.
Result<std::optional<PublicAuthSession>, AuthError> get_public_session();

// The commands as the dispatcher calls them, arguments already read: each answers the JSON
// text of the command's value ("null" when it has none), or the AuthError's display text.
using CommandAnswer = Result<std::string, std::string>;

// The commands that send to the service are given the compiled-in service to hold the
// page's bases against.
CommandAnswer auth_prepare_oauth(const ServiceBases& service, const std::string& web_base,
                                 const std::string& client_id, const std::optional<std::string>& scope);
// Answers later, through `answer`: the wait for the browser holds no thread that commands
// run on, and what follows it runs through `in_turn` (see complete_oauth_flow_later).
void auth_complete_oauth(const ServiceBases& service, const std::string& flow_id, const std::string& web_base,
                         InTurn in_turn, std::function<void(CommandAnswer)> answer);
CommandAnswer auth_refresh_session(const ServiceBases& service, const std::string& web_base);
CommandAnswer auth_logout(const ServiceBases& service, const std::string& web_base, const std::string& api_base);
CommandAnswer auth_get_session();
CommandAnswer auth_set_session(const AuthSessionInput& payload);
CommandAnswer auth_clear_session();
CommandAnswer device_get_or_create_id();

}  // namespace velmor::auth
