#pragma once
// The signed-in session and the device identifier in the desktop's secret store.
#include <optional>
#include <string>

#include "auth/auth_error.hpp"
#include "auth/records.hpp"
#include "common/app_data.hpp"
#include "common/result.hpp"
#include "common/secret_store.hpp"

namespace velmor::auth {

inline constexpr const char* kSecretService = kAppIdentifier;
inline constexpr const char* kSessionEntry = "auth-session";
inline constexpr const char* kDeviceIdEntry = "device-id";

Result<SecretStoreEntry, AuthError> keyring_entry(const std::string& name);
// Every read failure counts as a missing entry.
Result<std::optional<std::string>, AuthError> try_load_password(const std::string& name);
Status<AuthError> store_password(const std::string& name, const std::string& text);

std::string encode_session(const AuthSession& session);
Status<AuthError> store_session(const AuthSession& session);
// None when signed out; AuthenticationFailed when the stored text is no session (the entry stays).
Result<std::optional<AuthSession>, AuthError> try_load_session();
Result<PublicAuthSession, AuthError> set_session(const AuthSessionInput& input);
// A missing entry and a failed removal are both success.
Status<AuthError> clear_session();
// Created once; a stored identifier that cannot be read just now is never replaced.
Result<std::string, AuthError> get_or_create_device_id();

}  // namespace velmor::auth
