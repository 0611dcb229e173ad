/*
 * Loads the capture key from the secret store, or makes and stores a random one when no entry
 * exists, then caches it in a cell that is filled once. Each decoded or encoded copy of the key is
 * cleansed when it leaves scope.
 */
#include "capture/crypto/capture_key.hpp"

#include <openssl/crypto.h>
#include <openssl/rand.h>

#include <cstdlib>
#include <cstdio>

#include "common/base64.hpp"
#include "common/app_data.hpp"

namespace velmor::capture::crypto {

namespace {
// Wipes a secret's bytes when it goes out of scope.
template <class Buffer>
struct Wipe {
    Buffer& buffer;
    ~Wipe() { OPENSSL_cleanse(buffer.data(), buffer.size()); }
};
template <class Buffer>
Wipe(Buffer&) -> Wipe<Buffer>;  // spelled out for compilers without aggregate deduction
}  // namespace

EntrySource secret_service_key_entry() {
    // The store is looked up each time the returned source is called, so every load or store opens
    // it afresh.
    return []() -> Result<SecretStoreEntry, std::string> {
        auto store = secret_service_store();
        if (!store) return fail(std::string("secret service unavailable"));
        return SecretStoreEntry(std::move(store), kAppIdentifier, kCaptureKeyEntry);
    };
}

Result<std::optional<Key>, CryptoError> try_load_from_keyring(const EntrySource& source) {
    auto entry = source();
    if (!entry) return fail(CryptoError::secret_store(entry.error()));
    auto text = entry->read();
    if (!text) return fail(CryptoError::secret_store(text.error()));
    // A missing entry is the only case that yields no key; the read errors returned above stay
    // errors.
    if (!text->has_value()) return std::optional<Key>{};
    Wipe wipe_text{**text};
    auto bytes = base64_decode_strict(**text);
    if (!bytes) return fail(CryptoError::invalid_key_material());
    Wipe wipe_bytes{*bytes};
    // For example, 44 Base64 characters ending in one "=" decode to 32 bytes. Any other decoded
    // length is invalid key material.
    if (bytes->size() != kKeyLength) return fail(CryptoError::invalid_key_material());
    Key key;
    std::copy(bytes->begin(), bytes->end(), key.begin());
    return std::optional<Key>{key};
}

Status<CryptoError> store_in_keyring(const EntrySource& source, const Key& key) {
    std::string text = base64_encode(key);
    Wipe wipe_text{text};
    auto entry = source();
    if (!entry) return fail(CryptoError::secret_store(entry.error()));
    auto written = entry->write(text);
    if (!written) return fail(CryptoError::secret_store(written.error()));
    return {};
}

Result<Key, CryptoError> load_or_create_key(const EntrySource& source) {
    auto stored = try_load_from_keyring(source);
    if (!stored) return fail(std::move(stored).error());
    if (stored->has_value()) return **stored;
    Key key;
    if (RAND_bytes(key.data(), static_cast<int>(key.size())) != 1) {
        // Without a working random source no key is safe to make; this is not a key error.
        std::fputs("capture key: the system random source failed\n", stderr);
        std::abort();
    }
    auto saved = store_in_keyring(source, key);
    if (!saved) {
        // The new key never reached the store, so it is wiped and not returned; the next call
        // creates another.
        OPENSSL_cleanse(key.data(), key.size());
        return fail(std::move(saved).error());
    }
    return key;
}

KeyCell::~KeyCell() { OPENSSL_cleanse(key_.data(), key_.size()); }

Result<Key, CryptoError> KeyCell::get() {
    // The acquire load pairs with the release store below, so a thread that sees ready_ also sees
    // key_.
    if (ready_.load(std::memory_order_acquire)) return key_;
    std::lock_guard lock(init_mutex_);
    // Rechecked under the lock, so threads that waited on another's initialisation return its key
    // instead of loading again.
    if (ready_.load(std::memory_order_relaxed)) return key_;
    auto key = load_or_create_key(entry_);
    if (!key) return fail(std::move(key).error());
    key_ = *key;
    ready_.store(true, std::memory_order_release);
    return key_;
}

KeyCell KEY{secret_service_key_entry()};

}  // namespace velmor::capture::crypto
