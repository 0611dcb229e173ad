/*
 * Parses minisign public keys and signature files and checks their Ed25519 signatures with
 * OpenSSL. parse_public_key and parse_signature accept the plain text or its Base64 and reduce it
 * to fixed-size arrays. verify checks that the key ids match, then the signature over the data or
 * over its BLAKE2b-512 digest, then the global signature over the trusted comment. Prehash lets a
 * caller digest data in pieces and hand the digest to verify_prehashed, which verify also uses for
 * "ED" signatures.
 */
#include "shell/extensions/minisign.hpp"

#include <cstring>
#include <memory>

#include <openssl/evp.h>

#include "common/base64.hpp"

namespace velmor::shell::minisign {

namespace {

using Kind = UpdateError::Kind;

constexpr std::string_view kUntrusted = "untrusted comment:";
constexpr std::string_view kTrusted = "trusted comment: ";

struct PkeyFree {
    void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
};
struct MdCtxFree {
    void operator()(EVP_MD_CTX* p) const { EVP_MD_CTX_free(p); }
};
struct MdFree {
    void operator()(EVP_MD* p) const { EVP_MD_free(p); }
};

// All-whitespace input gives an empty view; otherwise the span from the first to the last
// non-whitespace character, so "  ab \n" gives "ab".
std::string_view trim(std::string_view s) {
    const char* ws = " \t\r\n";
    const auto b = s.find_first_not_of(ws);
    if (b == std::string_view::npos) return {};
    return s.substr(b, s.find_last_not_of(ws) - b + 1);
}

// Splits on '\n' and drops one trailing '\r', so CRLF files read the same. A final newline adds no
// empty last line because the loop stops on empty text: "a\r\nb\n" gives {"a", "b"}.
std::vector<std::string_view> lines_of(std::string_view text) {
    std::vector<std::string_view> out;
    while (!text.empty()) {
        const auto nl = text.find('\n');
        std::string_view line = text.substr(0, nl);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        out.push_back(line);
        if (nl == std::string_view::npos) break;
        text.remove_prefix(nl + 1);
    }
    return out;
}

// substr clamps to the length of s, so a shorter s compares unequal instead of throwing.
bool starts_with(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

std::string as_text(const std::vector<std::uint8_t>& bytes) { return std::string(bytes.begin(), bytes.end()); }

Result<PublicKey, UpdateError> key_from_line(std::string_view line) {
    auto bytes = base64_decode_strict(trim(line));
    // 42 bytes are the two-byte algorithm tag, the 8-byte key id at offset 2 and the 32-byte key
    // at offset 10, matching the copies below.
    if (!bytes || bytes->size() != 42) return fail(UpdateError{Kind::PublicKey, "the key line is not a minisign key"});
    if ((*bytes)[0] != 'E' || (*bytes)[1] != 'd')
        return fail(UpdateError{Kind::PublicKey, "the key is not an Ed25519 key"});
    PublicKey key;
    std::memcpy(key.key_id.data(), bytes->data() + 2, 8);
    std::memcpy(key.key.data(), bytes->data() + 10, 32);
    return key;
}

Result<PublicKey, UpdateError> key_from_file(std::string_view text) {
    const auto lines = lines_of(text);
    // The key is always read from the second line; any later lines are ignored.
    if (lines.size() < 2 || !starts_with(lines[0], kUntrusted))
        return fail(UpdateError{Kind::PublicKey, "the key file has no key line"});
    return key_from_line(lines[1]);
}

// Builds a raw Ed25519 key on each call, and sig must point at 64 bytes. Init with no digest
// selects the one-shot mode Ed25519 needs, so the whole message goes through a single
// EVP_DigestVerify.
bool ed25519_verify(const PublicKey& key, const std::uint8_t* sig, const std::uint8_t* msg, std::size_t len) {
    std::unique_ptr<EVP_PKEY, PkeyFree> pkey(
        EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, key.key.data(), key.key.size()));
    std::unique_ptr<EVP_MD_CTX, MdCtxFree> ctx(EVP_MD_CTX_new());
    if (!pkey || !ctx) return false;
    if (EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, pkey.get()) != 1) return false;
    return EVP_DigestVerify(ctx.get(), sig, 64, msg, len) == 1;
}

// Null when the crypto library has no BLAKE2B-512; prehashed_supported and Prehash::State both
// test that.
std::unique_ptr<EVP_MD, MdFree> blake2b512() {
    return std::unique_ptr<EVP_MD, MdFree>(EVP_MD_fetch(nullptr, "BLAKE2B-512", nullptr));
}

}  // namespace

Result<PublicKey, UpdateError> parse_public_key(std::string_view text) {
    text = trim(text);
    if (text.empty()) return fail(UpdateError{Kind::PublicKey, "no key given"});
    // Order matters. Text starting with the untrusted-comment prefix is a key file. Otherwise it
    // must decode as Base64, and its decoding is used only if that is itself a key file; if not,
    // the original text is read as the key line.
    if (starts_with(text, kUntrusted)) return key_from_file(text);
    auto decoded = base64_decode_strict(text);
    if (!decoded) return fail(UpdateError{Kind::PublicKey, "the key is not Base64 text"});
    const std::string inner = as_text(*decoded);
    if (starts_with(inner, kUntrusted)) return key_from_file(inner);
    return key_from_line(text);
}

Result<Signature, UpdateError> parse_signature(std::string_view text) {
    text = trim(text);
    std::string file;
    if (starts_with(text, kUntrusted)) {
        file = std::string(text);
    } else {
        auto decoded = base64_decode_strict(text);
        if (!decoded) return fail(UpdateError{Kind::Signature, "the signature is not Base64 text"});
        file = as_text(*decoded);
    }
    const auto lines = lines_of(file);
    // Needs at least four lines (untrusted comment, signature line, trusted comment, global
    // signature); extra lines are ignored.
    if (lines.size() < 4 || !starts_with(lines[0], kUntrusted) || !starts_with(lines[2], kTrusted))
        return fail(UpdateError{Kind::Signature, "not a minisign signature file"});
    auto sig = base64_decode_strict(trim(lines[1]));
    // 74 bytes are the two-byte tag, the 8-byte key id at offset 2 and the 64-byte signature at
    // offset 10.
    if (!sig || sig->size() != 74) return fail(UpdateError{Kind::Signature, "the signature line is malformed"});
    Signature out;
    // The case of the second tag byte picks the mode. "Ed" signs the data and "ED" its BLAKE2b-512
    // digest; any other tag is refused here rather than at verification.
    if ((*sig)[0] == 'E' && (*sig)[1] == 'd') {
        out.prehashed = false;
    } else if ((*sig)[0] == 'E' && (*sig)[1] == 'D') {
        out.prehashed = true;
    } else {
        return fail(UpdateError{Kind::Signature, "unknown signature algorithm"});
    }
    std::memcpy(out.key_id.data(), sig->data() + 2, 8);
    std::memcpy(out.signature.data(), sig->data() + 10, 64);
    // The text after the prefix is kept untrimmed, because the global signature covers exactly
    // these bytes.
    out.trusted_comment = std::string(lines[2].substr(kTrusted.size()));
    auto global = base64_decode_strict(trim(lines[3]));
    if (!global || global->size() != 64)
        return fail(UpdateError{Kind::Signature, "the trusted comment's signature is malformed"});
    std::memcpy(out.global_signature.data(), global->data(), 64);
    return out;
}

bool prehashed_supported() { return blake2b512() != nullptr; }

// The signed message is the 64-byte signature followed by the comment's bytes: a 20-character
// comment gives an 84-byte message checked against the global signature.
Status<UpdateError> verify_trusted_comment(const PublicKey& key, const Signature& signature) {
    if (signature.key_id != key.key_id)
        return fail(UpdateError{Kind::Verification, "the release was signed with another key"});
    std::vector<std::uint8_t> global(signature.signature.begin(), signature.signature.end());
    global.insert(global.end(), signature.trusted_comment.begin(), signature.trusted_comment.end());
    if (!ed25519_verify(key, signature.global_signature.data(), global.data(), global.size()))
        return fail(UpdateError{Kind::Verification, "the trusted comment was altered"});
    return {};
}

// Fetches BLAKE2b-512 and starts the digest at construction; ok records whether all three steps
// succeeded, and any later failure clears it.
struct Prehash::State {
    std::unique_ptr<EVP_MD, MdFree> md = blake2b512();
    std::unique_ptr<EVP_MD_CTX, MdCtxFree> ctx{EVP_MD_CTX_new()};
    bool ok = md && ctx && EVP_DigestInit_ex(ctx.get(), md.get(), nullptr) == 1;
};

// state_ is an owning raw pointer freed in the destructor; the header deletes copying, so it
// cannot be freed twice.
Prehash::Prehash() : state_(new State) {}
Prehash::~Prehash() { delete state_; }
bool Prehash::ok() const { return state_->ok; }

void Prehash::update(std::span<const std::uint8_t> piece) {
    // Once ok is false, later pieces are skipped; empty pieces never touch the context.
    if (state_->ok && !piece.empty()) state_->ok = EVP_DigestUpdate(state_->ctx.get(), piece.data(), piece.size()) == 1;
}

bool Prehash::finish(std::array<std::uint8_t, 64>& digest) {
    unsigned int size = 0;
    // False when any earlier step failed or the produced length is not 64.
    return state_->ok && EVP_DigestFinal_ex(state_->ctx.get(), digest.data(), &size) == 1 && size == digest.size();
}

namespace {

// Shared by both modes: key id first, then the main signature over the message (the data or the
// digest), then the trusted comment. A release whose comment was altered therefore fails even when
// its data matches.
Status<UpdateError> verify_message(const PublicKey& key, const Signature& signature, const std::uint8_t* message,
                                   std::size_t length) {
    if (signature.key_id != key.key_id)
        return fail(UpdateError{Kind::Verification, "the release was signed with another key"});
    if (!ed25519_verify(key, signature.signature.data(), message, length))
        return fail(UpdateError{Kind::Verification, "the signature does not match the download"});
    return verify_trusted_comment(key, signature);
}

}  // namespace

Status<UpdateError> verify_prehashed(const PublicKey& key, const Signature& signature,
                                     const std::array<std::uint8_t, 64>& digest) {
    // A plain "Ed" signature covers the data itself, so a digest cannot check it.
    if (!signature.prehashed)
        return fail(UpdateError{Kind::Verification, "the signature is not made over a digest"});
    return verify_message(key, signature, digest.data(), digest.size());
}

Status<UpdateError> verify(const PublicKey& key, const Signature& signature, std::span<const std::uint8_t> data) {
    // "ED" signatures take the streaming caller's path with one piece: update with all the data,
    // finish, then verify_prehashed.
    if (!signature.prehashed) return verify_message(key, signature, data.data(), data.size());
    Prehash hash;
    if (!hash.ok()) return fail(UpdateError{Kind::Verification, "prehashed signatures are not supported"});
    hash.update(data);
    std::array<std::uint8_t, 64> digest{};
    if (!hash.finish(digest)) return fail(UpdateError{Kind::Verification, "cannot hash the download"});
    return verify_prehashed(key, signature, digest);
}

}  // namespace velmor::shell::minisign
