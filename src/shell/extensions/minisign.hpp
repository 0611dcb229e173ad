#pragma once
// minisign public keys and signatures (Ed25519), and their verification.
//
// A key is written as its key line (Base64 of "Ed", the 8-byte key id and the 32-byte
// key), as the two-line key file ("untrusted comment: ..." then the key line), or as
// Base64 of that file. A signature is the four-line signature file or Base64 of it:
//   untrusted comment: ...
//   Base64("Ed" or "ED", key id, 64-byte signature)
//   trusted comment: ...
//   Base64(64-byte signature of the first signature followed by the trusted comment)
// "Ed" signs the file's bytes, "ED" their BLAKE2b-512 digest.
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"
#include "shell/extensions/update_error.hpp"

namespace velmor::shell::minisign {

using KeyId = std::array<std::uint8_t, 8>;

struct PublicKey {
    KeyId key_id{};
    std::array<std::uint8_t, 32> key{};
};

struct Signature {
    bool prehashed = false;  // "ED"
    KeyId key_id{};
    std::array<std::uint8_t, 64> signature{};
    std::string trusted_comment;  // the text after "trusted comment: "
    std::array<std::uint8_t, 64> global_signature{};
};


Result<PublicKey, UpdateError> parse_public_key(std::string_view text);
Result<Signature, UpdateError> parse_signature(std::string_view text);

// Holds when the trusted comment is the one `key` signed with this signature. Needs no
// data: what the comment says can be trusted before anything is downloaded.
Status<UpdateError> verify_trusted_comment(const PublicKey& key, const Signature& signature);

// Holds when the signature was made by `key` over `data` and its trusted comment is intact.
Status<UpdateError> verify(const PublicKey& key, const Signature& signature, std::span<const std::uint8_t> data);

// "ED" signatures sign this digest (BLAKE2b-512) of the data, so data that arrives in
// pieces can be checked without being held: feed every piece, then verify the digest.
class Prehash {
public:
    Prehash();
    ~Prehash();
    Prehash(const Prehash&) = delete;
    Prehash& operator=(const Prehash&) = delete;
    // False when this build's crypto library has no BLAKE2b-512.
    bool ok() const;
    void update(std::span<const std::uint8_t> piece);
    // The digest of every piece fed so far; false when hashing failed.
    bool finish(std::array<std::uint8_t, 64>& digest);

private:
    struct State;
    State* state_;
};

// Holds when a prehashed ("ED") signature was made by `key` over data of this digest and its
// trusted comment is intact.
Status<UpdateError> verify_prehashed(const PublicKey& key, const Signature& signature,
                                     const std::array<std::uint8_t, 64>& digest);

// Whether this build's crypto library can check "ED" (prehashed) signatures.
bool prehashed_supported();

}  // namespace velmor::shell::minisign
