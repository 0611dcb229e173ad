// minisign keys and signatures: both modes, every written form, and what breaks them.
#include <gtest/gtest.h>

#include "shell/extensions/minisign.hpp"
#include "test_signer.hpp"

namespace velmor::shell {
namespace {

using testing::base64;
using testing::bytes_of;
using testing::TestSigner;

// The explicit length of 22 keeps the zero byte and the two bytes after it, which building from a
// plain C string would cut off at the first zero; every signature below covers all 22 bytes.
const std::vector<std::uint8_t> kRelease = bytes_of(std::string("\x7f" "ELF release bytes \x00\x01\x02", 22));

// Crosses three key forms with two signature forms in each mode, 3 × 2 × 2 = 12 combinations, and
// each must parse, report its mode and verify the same release bytes.
TEST(Minisign, EveryWrittenFormVerifiesInBothModes) {
    const TestSigner signer;
    // The skip comes before either mode runs, so without prehash support the "Ed" mode goes
    // untested here as well.
    if (!minisign::prehashed_supported()) GTEST_SKIP() << "no BLAKE2b-512 in this OpenSSL";
    const std::pair<const char*, std::string> keys[] = {
        {"key line", signer.key_line()},
        {"key file", signer.key_file()},
        {"Base64 of the key file", signer.key_setting()},
    };
    for (bool prehashed : {false, true}) {
        const std::pair<const char*, std::string> signatures[] = {
            {"signature file", signer.signature_file(kRelease, prehashed)},
            {"Base64 of the signature file", signer.signature_setting(kRelease, prehashed)},
        };
        for (const auto& [key_form, key_text] : keys) {
            for (const auto& [sig_form, sig_text] : signatures) {
                // The trace names the combination, since a failure among twelve iterations would
                // otherwise not say which one it was.
                SCOPED_TRACE(std::string(prehashed ? "ED, " : "Ed, ") + key_form + ", " + sig_form);
                auto key = minisign::parse_public_key(key_text);
                ASSERT_TRUE(key.ok()) << key.error().display();
                auto sig = minisign::parse_signature(sig_text);
                ASSERT_TRUE(sig.ok()) << sig.error().display();
                // The mode is read from the signature line's algorithm bytes, which TestSigner
                // writes as "ED" when prehashed and "Ed" otherwise.
                EXPECT_EQ(sig->prehashed, prehashed);
                auto verified = minisign::verify(*key, *sig, kRelease);
                EXPECT_TRUE(verified.ok()) << verified.error().display();
            }
        }
    }
}

TEST(Minisign, RefusesWhatWasNotSignedByTheKey) {
    const TestSigner signer;
    const TestSigner stranger;
    // The impostor carries the signer's key id but not its key, so the id check passes and only
    // the signature check can tell them apart; the stranger's different id is refused as another
    // key.
    const TestSigner impostor = stranger.impostor_of(signer);
    auto key = minisign::parse_public_key(signer.key_setting());
    ASSERT_TRUE(key.ok());

    std::vector<std::uint8_t> altered = kRelease;
    altered.back() ^= 1;
    std::string comment_changed = signer.signature_file(kRelease, false);
    // The data signature stays valid; only the 20-character timestamp field of the trusted comment
    // changes, and the global signature over the signature plus the comment covers that field.
    comment_changed.replace(comment_changed.find("timestamp:1767225600"), 20, "timestamp:1767225601");

    struct Case {
        const char* name;
        std::string signature;
        std::vector<std::uint8_t> data;
        std::string error;
    };
    // Each case expects one exact message, so the wording separates a data mismatch, an altered
    // comment and a foreign key id; the impostor and the empty download both yield the data
    // mismatch.
    const Case cases[] = {
        {"one byte changed", signer.signature_file(kRelease, false), altered,
         "signature verification failed: the signature does not match the download"},
        {"one byte changed, prehashed", signer.signature_file(kRelease, true), altered,
         "signature verification failed: the signature does not match the download"},
        {"trusted comment changed", comment_changed, kRelease,
         "signature verification failed: the trusted comment was altered"},
        {"another key", stranger.signature_file(kRelease, false), kRelease,
         "signature verification failed: the release was signed with another key"},
        {"another key with our key id", impostor.signature_file(kRelease, false), kRelease,
         "signature verification failed: the signature does not match the download"},
        {"empty download", signer.signature_file(kRelease, false), {},
         "signature verification failed: the signature does not match the download"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto sig = minisign::parse_signature(c.signature);
        ASSERT_TRUE(sig.ok()) << sig.error().display();
        auto verified = minisign::verify(*key, *sig, c.data);
        ASSERT_FALSE(verified.ok());
        EXPECT_EQ(verified.error().display(), c.error);
    }
}

TEST(Minisign, MalformedKeysAndSignaturesAreRefusedWithTheirReason) {
    const TestSigner signer;
    const std::string good = signer.signature_file(kRelease, false);
    // line(n) returns the text after the n-th newline up to the next one: 0 is the untrusted
    // comment, 1 the signature line, 2 the trusted comment and 3 its global signature, which the
    // cases below put back together.
    auto line = [&](int n) {
        std::size_t start = 0;
        for (int i = 0; i < n; ++i) start = good.find('\n', start) + 1;
        return good.substr(start, good.find('\n', start) - start);
    };
    // 74 bytes follows the signature line's layout of 2 algorithm bytes, an 8-byte key id and a
    // 64-byte signature, so only the algorithm is wrong.
    std::vector<std::uint8_t> wrong_alg(74, 0);
    wrong_alg[0] = 'X';
    wrong_alg[1] = 'x';
    // 42 bytes matches a key line of 2 algorithm bytes, an 8-byte key id and a 32-byte key, so
    // this key is refused for its algorithm alone, unlike the 6 bytes of "too short".
    std::vector<std::uint8_t> curve_key = {'C', 'v'};
    curve_key.resize(42, 7);

    struct Case {
        const char* name;
        std::string text;
        std::string error;
    };
    const Case keys[] = {
        {"empty", "  \n", "invalid updater public key: no key given"},
        {"not Base64", "RWQ*not-base64*", "invalid updater public key: the key is not Base64 text"},
        {"too short", base64(bytes_of("Ed0123")), "invalid updater public key: the key line is not a minisign key"},
        {"not Ed25519", base64(curve_key), "invalid updater public key: the key is not an Ed25519 key"},
        {"file without key line", base64(bytes_of("untrusted comment: x\n")),
         "invalid updater public key: the key file has no key line"},
    };
    for (const Case& c : keys) {
        SCOPED_TRACE(c.name);
        auto key = minisign::parse_public_key(c.text);
        ASSERT_FALSE(key.ok());
        EXPECT_EQ(key.error().display(), c.error);
    }
    const Case signatures[] = {
        {"not Base64", "%%%%", "invalid release signature: the signature is not Base64 text"},
        {"no trusted comment", "untrusted comment: x\n" + line(1) + "\n" + line(3) + "\n",
         "invalid release signature: not a minisign signature file"},
        {"signature line cut", "untrusted comment: x\n" + line(1).substr(0, 40) + "\n" + line(2) + "\n" + line(3) + "\n",
         "invalid release signature: the signature line is malformed"},
        {"unknown algorithm", "untrusted comment: x\n" + base64(wrong_alg) + "\n" + line(2) + "\n" + line(3) + "\n",
         "invalid release signature: unknown signature algorithm"},
        {"global signature cut", "untrusted comment: x\n" + line(1) + "\n" + line(2) + "\n" + line(3).substr(0, 20) + "\n",
         "invalid release signature: the trusted comment's signature is malformed"},
    };
    for (const Case& c : signatures) {
        SCOPED_TRACE(c.name);
        auto sig = minisign::parse_signature(c.text);
        ASSERT_FALSE(sig.ok());
        EXPECT_EQ(sig.error().display(), c.error);
    }
    // Windows line ends in a signature file are read as well.
    std::string crlf;
    // Each newline becomes CRLF, so every line the parser reads ends with an extra carriage return
    // that it has to drop.
    for (char ch : good) crlf += ch == '\n' ? std::string("\r\n") : std::string(1, ch);
    auto sig = minisign::parse_signature(crlf);
    ASSERT_TRUE(sig.ok());
    EXPECT_TRUE(minisign::verify(*minisign::parse_public_key(signer.key_line()), *sig, kRelease).ok());
}

}  // namespace
}  // namespace velmor::shell
