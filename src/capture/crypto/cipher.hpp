#pragma once
// AES-256-GCM under the capture key: 12-byte random nonce, 16-byte tag appended, no
// associated data.
#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "capture/crypto/capture_key.hpp"
#include "capture/crypto/crypto_error.hpp"
#include "common/result.hpp"

namespace velmor::capture::crypto {

inline constexpr std::size_t kNonceLength = 12;
inline constexpr std::size_t kTagLength = 16;

struct EncryptedPayload {
    std::array<std::uint8_t, kNonceLength> nonce;
    std::vector<std::uint8_t> ciphertext;  // the ciphertext followed by the tag
};

Result<EncryptedPayload, CryptoError> encrypt_bytes(std::span<const std::uint8_t> plaintext, KeyCell& key = KEY);

// Nothing of the plaintext comes back unless the whole input authenticates.
Result<std::vector<std::uint8_t>, CryptoError> decrypt_bytes(std::span<const std::uint8_t, kNonceLength> nonce,
                                                             std::span<const std::uint8_t> ciphertext,
                                                             KeyCell& key = KEY);

}  // namespace velmor::capture::crypto
