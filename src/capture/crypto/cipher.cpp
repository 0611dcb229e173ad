/*
 * Encrypts and decrypts capture payloads with AES-256-GCM under the key from a KeyCell. Each call
 * takes its own copy of the key and cleanses it on return. Encryption draws a fresh nonce and
 * writes the tag after the ciphertext; decryption splits that tag off and checks it before
 * returning anything. Data reaches EVP in slices because EVP lengths are int.
 */
#include "capture/crypto/cipher.hpp"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <memory>

namespace velmor::capture::crypto {

namespace {
// Fixed texts: the cipher's reasons carry nothing the page could use, and must not hint at
// the key.
constexpr const char* kEncryptFailed = "the cipher refused the data";
constexpr const char* kDecryptFailed = "the data does not authenticate";

struct CtxFree {
    void operator()(EVP_CIPHER_CTX* ctx) const { EVP_CIPHER_CTX_free(ctx); }
};
using Ctx = std::unique_ptr<EVP_CIPHER_CTX, CtxFree>;

struct KeyWipe {
    Key& key;
    ~KeyWipe() { OPENSSL_cleanse(key.data(), key.size()); }
};

// EVP takes int lengths; long inputs go through in slices.
constexpr std::size_t kSlice = std::size_t{1} << 30;

// Feeds consecutive slices of at most 2^30 bytes to update, writing at the offset it reads from.
// done advances by the bytes written, which for GCM equals the bytes read. For example, 3·2^30 + 5
// bytes go through as three full slices and one of 5; empty input returns true at once.
template <class Update>
bool run_in_slices(std::span<const std::uint8_t> in, std::uint8_t* out, Update update) {
    std::size_t done = 0;
    while (done < in.size()) {
        const std::size_t n = std::min(kSlice, in.size() - done);
        int written = 0;
        if (update(out + done, &written, in.data() + done, static_cast<int>(n)) != 1) return false;
        done += static_cast<std::size_t>(written);
    }
    return true;
}
}  // namespace

Result<EncryptedPayload, CryptoError> encrypt_bytes(std::span<const std::uint8_t> plaintext, KeyCell& cell) {
    auto key = cell.get();
    if (!key) return fail(std::move(key).error());
    KeyWipe wipe{*key};

    EncryptedPayload out;
    if (RAND_bytes(out.nonce.data(), static_cast<int>(out.nonce.size())) != 1) {
        std::fputs("capture encryption: the system random source failed\n", stderr);
        std::abort();
    }
    // Room for the ciphertext plus the tag: a 100-byte plaintext gives 116 bytes, with the tag at
    // offset 100.
    out.ciphertext.resize(plaintext.size() + kTagLength);

    Ctx ctx(EVP_CIPHER_CTX_new());
    // The cipher is chosen first and the 12-byte nonce length set next; key and nonce are given
    // only after that, since the IV length must be set before the IV.
    if (!ctx || EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1 ||
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, kNonceLength, nullptr) != 1 ||
        EVP_EncryptInit_ex(ctx.get(), nullptr, nullptr, key->data(), out.nonce.data()) != 1)
        return fail(CryptoError::encryption(kEncryptFailed));
    auto update = [&](std::uint8_t* o, int* ol, const std::uint8_t* i, int il) {
        return EVP_EncryptUpdate(ctx.get(), o, ol, i, il);
    };
    int tail = 0;
    std::uint8_t* tag = out.ciphertext.data() + plaintext.size();
    if (!run_in_slices(plaintext, out.ciphertext.data(), update) ||
        EVP_EncryptFinal_ex(ctx.get(), tag, &tail) != 1 ||
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, kTagLength, tag) != 1)
        return fail(CryptoError::encryption(kEncryptFailed));
    return out;
}

Result<std::vector<std::uint8_t>, CryptoError> decrypt_bytes(std::span<const std::uint8_t, kNonceLength> nonce,
                                                             std::span<const std::uint8_t> ciphertext,
                                                             KeyCell& cell) {
    auto key = cell.get();
    if (!key) return fail(std::move(key).error());
    KeyWipe wipe{*key};
    // An input of exactly 16 bytes has an empty body and still has its tag checked.
    if (ciphertext.size() < kTagLength) return fail(CryptoError::decryption(kDecryptFailed));

    const auto body = ciphertext.first(ciphertext.size() - kTagLength);
    std::array<std::uint8_t, kTagLength> tag;
    std::copy(ciphertext.end() - kTagLength, ciphertext.end(), tag.begin());
    std::vector<std::uint8_t> plain(body.size());

    Ctx ctx(EVP_CIPHER_CTX_new());
    if (!ctx || EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1 ||
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, kNonceLength, nullptr) != 1 ||
        EVP_DecryptInit_ex(ctx.get(), nullptr, nullptr, key->data(), nonce.data()) != 1)
        return fail(CryptoError::decryption(kDecryptFailed));
    auto update = [&](std::uint8_t* o, int* ol, const std::uint8_t* i, int il) {
        return EVP_DecryptUpdate(ctx.get(), o, ol, i, il);
    };
    int tail = 0;
    if (!run_in_slices(body, plain.data(), update) ||
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, kTagLength, tag.data()) != 1 ||
        EVP_DecryptFinal_ex(ctx.get(), plain.data() + plain.size(), &tail) != 1) {
        // Unauthenticated bytes must not linger in memory either.
        OPENSSL_cleanse(plain.data(), plain.size());
        return fail(CryptoError::decryption(kDecryptFailed));
    }
    return plain;
}

}  // namespace velmor::capture::crypto
