/*
 * Builds the display text for each kind of crypto error. Only the kinds that carry a detail append
 * it, so invalid key material always reads the same.
 */
#include "capture/crypto/crypto_error.hpp"

namespace velmor::capture::crypto {

std::string CryptoError::display() const {
    switch (kind_) {
        case Kind::SecretStore: return "keyring error: " + detail_;
        case Kind::InvalidKeyMaterial: return "invalid key material";
        case Kind::Encryption: return "encryption error: " + detail_;
        case Kind::Decryption: return "decryption error: " + detail_;
    }
    return {};
}

}  // namespace velmor::capture::crypto
