#pragma once
// A minisign key pair made for one test run, and signatures in both minisign modes. The
// key exists only in the test process.
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <array>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace velmor::shell::testing {

inline std::string base64(const std::vector<std::uint8_t>& bytes) {
    std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
    const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), bytes.data(), static_cast<int>(bytes.size()));
    out.resize(static_cast<std::size_t>(n));
    return out;
}

inline std::vector<std::uint8_t> bytes_of(std::string_view s) { return {s.begin(), s.end()}; }

class TestSigner {
public:
    TestSigner() {
        std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> ctx(EVP_PKEY_CTX_new_id(EVP_PKEY_ED25519, nullptr),
                                                                         EVP_PKEY_CTX_free);
        EVP_PKEY* key = nullptr;
        if (!ctx || EVP_PKEY_keygen_init(ctx.get()) != 1 || EVP_PKEY_keygen(ctx.get(), &key) != 1)
            throw std::runtime_error("no Ed25519 key");
        key_ = std::shared_ptr<EVP_PKEY>(key, KeyFree{});
        std::size_t len = public_.size();
        EVP_PKEY_get_raw_public_key(key_.get(), public_.data(), &len);
        RAND_bytes(key_id_.data(), static_cast<int>(key_id_.size()));
    }

    // Another key that claims this one's key id: only the signature itself can tell.
    TestSigner impostor_of(const TestSigner& other) const {
        TestSigner copy;
        copy.key_id_ = other.key_id_;
        return copy;
    }

    std::string key_line() const {
        std::vector<std::uint8_t> raw = {'E', 'd'};
        raw.insert(raw.end(), key_id_.begin(), key_id_.end());
        raw.insert(raw.end(), public_.begin(), public_.end());
        return base64(raw);
    }
    std::string key_file() const { return "untrusted comment: minisign public key of a test\n" + key_line() + "\n"; }
    // The form of the program's setting: Base64 of the key file.
    std::string key_setting() const { return base64(bytes_of(key_file())); }

    // The signature file of `data`; "ED" (prehashed) when asked.
    std::string signature_file(const std::vector<std::uint8_t>& data, bool prehashed,
                               const std::string& trusted_comment = "timestamp:1767225600\tfile:velmor-tracker") const {
        std::vector<std::uint8_t> message = data;
        if (prehashed) {
            message.assign(64, 0);
            unsigned int size = 0;
            EVP_Digest(data.data(), data.size(), message.data(), &size, EVP_blake2b512(), nullptr);
        }
        const auto sig = sign(message);
        std::vector<std::uint8_t> line = {'E', static_cast<std::uint8_t>(prehashed ? 'D' : 'd')};
        line.insert(line.end(), key_id_.begin(), key_id_.end());
        line.insert(line.end(), sig.begin(), sig.end());
        std::vector<std::uint8_t> global_message(sig.begin(), sig.end());
        global_message.insert(global_message.end(), trusted_comment.begin(), trusted_comment.end());
        return "untrusted comment: signature from a test key\n" + base64(line) + "\ntrusted comment: " +
               trusted_comment + "\n" + base64(sign(global_message)) + "\n";
    }
    // As a release manifest carries it: Base64 of the signature file.
    std::string signature_setting(const std::vector<std::uint8_t>& data, bool prehashed) const {
        return base64(bytes_of(signature_file(data, prehashed)));
    }

    // A release's signature as the release process makes it: its trusted comment names
    // the version it is for.
    std::string release_signature(const std::vector<std::uint8_t>& data, const std::string& version,
                                  bool prehashed = false) const {
        return base64(bytes_of(signature_file(
            data, prehashed, "timestamp:1767225600\tfile:velmor-tracker-" + version + "\tversion:" + version)));
    }

private:
    std::vector<std::uint8_t> sign(const std::vector<std::uint8_t>& message) const {
        std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
        std::vector<std::uint8_t> sig(64);
        std::size_t len = sig.size();
        if (EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, key_.get()) != 1 ||
            EVP_DigestSign(ctx.get(), sig.data(), &len, message.data(), message.size()) != 1)
            throw std::runtime_error("cannot sign");
        return sig;
    }

    struct KeyFree {
        void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
    };
    std::shared_ptr<EVP_PKEY> key_{nullptr, KeyFree{}};
    std::array<std::uint8_t, 32> public_{};
    std::array<std::uint8_t, 8> key_id_{};
};

}  // namespace velmor::shell::testing
