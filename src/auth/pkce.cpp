/*
 * Makes a PKCE verifier from 32 secure random bytes and derives its S256 challenge with OpenSSL's
 * SHA-256, both Base64url-encoded.
 */
#include "auth/pkce.hpp"

#include <openssl/evp.h>

#include <array>
#include <cstdio>
#include <cstdlib>

#include "common/base64.hpp"
#include "common/random.hpp"

namespace velmor::auth {

std::string code_challenge_s256(std::string_view verifier) {
    std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
    unsigned int len = 0;
    // A failed digest aborts the process instead of returning a challenge that could not match.
    if (EVP_Digest(verifier.data(), verifier.size(), digest.data(), &len, EVP_sha256(), nullptr) != 1) {
        std::fputs("SHA-256 unavailable\n", stderr);
        std::abort();
    }
    return base64url_encode(std::span<const unsigned char>(digest.data(), len));
}

PkcePair new_pkce_pair() {
    std::array<unsigned char, 32> bytes{};
    secure_random_bytes(bytes);
    PkcePair pair;
    pair.verifier = base64url_encode(bytes);
    // The hash is taken over the verifier's encoded text, not over its raw bytes.
    pair.challenge = code_challenge_s256(pair.verifier);
    return pair;
}

}  // namespace velmor::auth
