#pragma once
// The capture key: 32 random bytes kept in the secret store under "capture-key" and held in
// memory once loaded. A key is only ever created when the store says the entry does not
// exist; any other read failure is an error, so a stored key is never overwritten.
#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "capture/crypto/crypto_error.hpp"
#include "common/result.hpp"
#include "common/secret_store.hpp"

namespace velmor::capture::crypto {

inline constexpr const char* kCaptureKeyEntry = "capture-key";
inline constexpr std::size_t kKeyLength = 32;
using Key = std::array<std::uint8_t, kKeyLength>;

// Makes the handle on the key's entry; the error text is the store's.
using EntrySource = std::function<Result<SecretStoreEntry, std::string>()>;

// The production source: the Secret Service entry (application identifier, "capture-key").
EntrySource secret_service_key_entry();

// The stored key; no key when the entry does not exist.
Result<std::optional<Key>, CryptoError> try_load_from_keyring(const EntrySource& entry);
Status<CryptoError> store_in_keyring(const EntrySource& entry, const Key& key);
// Loads the stored key, or creates and stores a new one when there is none.
Result<Key, CryptoError> load_or_create_key(const EntrySource& entry);

// A once-initialised cell: filled by the first successful load_or_create_key and never
// replaced; a failed initialisation leaves it empty, so the next access tries again.
class KeyCell {
public:
    explicit KeyCell(EntrySource entry) : entry_(std::move(entry)) {}
    KeyCell(const KeyCell&) = delete;
    KeyCell& operator=(const KeyCell&) = delete;
    ~KeyCell();

    Result<Key, CryptoError> get();

private:
    EntrySource entry_;
    std::mutex init_mutex_;
    std::atomic<bool> ready_{false};
    Key key_{};
};

// The process-wide cell behind every capture file.
extern KeyCell KEY;

}  // namespace velmor::capture::crypto
