#pragma once
// Failures of capture-file encryption and of the capture key. The display texts reach the
// page (wrapped by CaptureError), so they are fixed; only the store's text is appended.
#include <string>

namespace velmor::capture::crypto {

class CryptoError {
public:
    enum class Kind { SecretStore, InvalidKeyMaterial, Encryption, Decryption };

    static CryptoError secret_store(std::string store_text) { return {Kind::SecretStore, std::move(store_text)}; }
    static CryptoError invalid_key_material() { return {Kind::InvalidKeyMaterial, {}}; }
    static CryptoError encryption(std::string cipher_text) { return {Kind::Encryption, std::move(cipher_text)}; }
    static CryptoError decryption(std::string cipher_text) { return {Kind::Decryption, std::move(cipher_text)}; }

    Kind kind() const { return kind_; }
    const std::string& detail() const { return detail_; }
    std::string display() const;

    friend bool operator==(const CryptoError&, const CryptoError&) = default;

private:
    CryptoError(Kind kind, std::string detail) : kind_(kind), detail_(std::move(detail)) {}
    Kind kind_;
    std::string detail_;
};

}  // namespace velmor::capture::crypto
