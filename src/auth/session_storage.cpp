#include "auth/session_storage.hpp"

#include "common/uuid.hpp"

namespace velmor::auth {

Result<SecretStoreEntry, AuthError> keyring_entry(const std::string& name) {
    std::shared_ptr<SecretStore> store = secret_service_store();
    if (!store) return fail(AuthError::secure_storage("no secret store is available"));
    return SecretStoreEntry(std::move(store), kSecretService, name);
}

Result<std::optional<std::string>, AuthError> try_load_password(const std::string& name) {
    auto entry = keyring_entry(name);
    if (!entry) return fail(std::move(entry).error());
    auto text = entry->read();
    if (!text) return std::optional<std::string>{};
    return std::move(text).value();
}

Status<AuthError> store_password(const std::string& name, const std::string& text) {
    auto entry = keyring_entry(name);
    if (!entry) return fail(std::move(entry).error());
    auto written = entry->write(text);
    if (!written) return fail(AuthError::secure_storage(std::move(written).error()));
    return {};
}

std::string encode_session(const AuthSession& session) { return json::to_json(session); }

Status<AuthError> store_session(const AuthSession& session) {
    return store_password(kSessionEntry, encode_session(session));
}

Result<std::optional<AuthSession>, AuthError> try_load_session() {
    auto text = try_load_password(kSessionEntry);
    if (!text) return fail(std::move(text).error());
    if (!*text) return std::optional<AuthSession>{};
    auto value = json::parse(**text);
    if (!value) return fail(AuthError::authentication_failed());
    auto session = json::read<AuthSession>(*value);
    if (!session) return fail(AuthError::authentication_failed());
    return std::optional<AuthSession>(std::move(session).value());
}

Result<PublicAuthSession, AuthError> set_session(const AuthSessionInput& input) {
    AuthSession session{
        .access_token = input.access_token,
        .refresh_token = input.refresh_token,
        .expires_at = input.expires_at,
        .token_type = input.token_type.value_or("Bearer"),
        .client_id = input.client_id,
        .scope = input.scope.value_or(""),
        .user = input.user,
    };
    auto stored = store_session(session);
    if (!stored) return fail(std::move(stored).error());
    return public_session(session);
}

Status<AuthError> clear_session() {
    auto entry = keyring_entry(kSessionEntry);
    if (!entry) return fail(std::move(entry).error());
    (void)entry->remove();
    return {};
}

Result<std::string, AuthError> get_or_create_device_id() {
    auto entry = keyring_entry(kDeviceIdEntry);
    if (!entry) return fail(std::move(entry).error());
    auto text = entry->read();
    if (!text) return fail(AuthError::secure_storage(std::move(text).error()));
    if (*text) return std::move(**text);
    std::string id = new_uuid_v4();
    auto written = store_password(kDeviceIdEntry, id);
    if (!written) return fail(std::move(written).error());
    return id;
}

}  // namespace velmor::auth
