#pragma once
// Proof Key for Code Exchange (RFC 7636), method S256.
#include <string>
#include <string_view>

namespace velmor::auth {

struct PkcePair {
    std::string verifier;   // 32 random bytes, Base64url without padding: 43 characters
    std::string challenge;  // Base64url without padding of SHA-256 of the verifier's ASCII text
};

std::string code_challenge_s256(std::string_view verifier);
PkcePair new_pkce_pair();

}  // namespace velmor::auth
