// Capture-file encryption and the capture key, against the real Secret Service of the
// virtual desktop. A KeyCell stands for one run of the program.
#include <gtest/gtest.h>

#include <thread>

#include "common/base64.hpp"
#include "capture/crypto/cipher.hpp"
#include "test_support.hpp"

namespace velmor::capture::testing {
namespace {

using crypto::CryptoError;

std::vector<std::uint8_t> bytes_of(const std::string& s) { return {s.begin(), s.end()}; }

class CaptureKey : public ::testing::Test {
protected:
    void SetUp() override {
        auto removed = real_key_entry().remove();
        ASSERT_TRUE(removed) << removed.error();
    }
    void TearDown() override { (void)real_key_entry().remove(); }

    static std::optional<std::string> stored_text() {
        auto r = real_key_entry().read();
        EXPECT_TRUE(r) << r.error();
        return r ? *r : std::nullopt;
    }
    static void store_text(const std::string& t) {
        auto w = real_key_entry().write(t);
        ASSERT_TRUE(w) << w.error();
    }
};

TEST_F(CaptureKey, IsCreatedOnceAndLoadedByTheNextRun) {
    auto first_run = real_key_cell();
    auto sealed = crypto::encrypt_bytes(bytes_of("screen pixels"), *first_run);
    ASSERT_TRUE(sealed) << sealed.error().display();

    auto text = stored_text();
    ASSERT_TRUE(text);
    EXPECT_EQ(text->size(), 44u);
    EXPECT_EQ(text->back(), '=');
    auto key_bytes = velmor::base64_decode_strict(*text);
    ASSERT_TRUE(key_bytes);
    EXPECT_EQ(key_bytes->size(), 32u);

    // Within the run the entry is not consulted again.
    (void)real_key_entry().remove();
    ASSERT_TRUE(crypto::encrypt_bytes(bytes_of("more"), *first_run));
    EXPECT_FALSE(stored_text());
    store_text(*text);

    auto second_run = real_key_cell();
    auto opened = crypto::decrypt_bytes(sealed->nonce, sealed->ciphertext, *second_run);
    ASSERT_TRUE(opened) << opened.error().display();
    EXPECT_EQ(*opened, bytes_of("screen pixels"));
    EXPECT_EQ(stored_text(), text) << "the second run must not replace the key";
}

TEST_F(CaptureKey, StoredTextThatIsNotAKeyIsRefusedAndKept) {
    const crypto::Key key = [] { crypto::Key k; for (int i = 0; i < 32; ++i) k[i] = static_cast<std::uint8_t>(i * 7); return k; }();
    const std::string good = velmor::base64_encode(key);
    struct Case {
        const char* name;
        std::string text;
    };
    const Case cases[] = {
        {"43 characters, padding dropped", good.substr(0, 43)},
        {"decodes to 16 bytes", velmor::base64_encode(std::vector<std::uint8_t>(16, 0x5a))},
        {"decodes to 48 bytes", velmor::base64_encode(std::vector<std::uint8_t>(48, 0x5a))},
        {"line break after the key", good + "\n"},
        {"url-safe alphabet", [&] { auto t = good; t[0] = '-'; return t; }()},
    };
    for (const auto& c : cases) {
        store_text(c.text);
        auto cell = real_key_cell();
        auto sealed = crypto::encrypt_bytes(bytes_of("x"), *cell);
        ASSERT_FALSE(sealed) << c.name;
        EXPECT_EQ(sealed.error(), CryptoError::invalid_key_material()) << c.name;
        EXPECT_EQ(sealed.error().display(), "invalid key material");
        EXPECT_EQ(stored_text(), c.text) << c.name << ": the entry must stay as it was";
    }
}

TEST_F(CaptureKey, EachEncryptionDrawsItsOwnNonce) {
    auto cell = real_key_cell();
    const auto plain = bytes_of("the same plaintext, twice");
    auto a = crypto::encrypt_bytes(plain, *cell);
    auto b = crypto::encrypt_bytes(plain, *cell);
    ASSERT_TRUE(a && b);
    EXPECT_NE(a->nonce, b->nonce);
    EXPECT_NE(a->ciphertext, b->ciphertext);
    EXPECT_EQ(a->ciphertext.size(), plain.size() + 16);
    auto empty = crypto::encrypt_bytes({}, *cell);
    ASSERT_TRUE(empty);
    EXPECT_EQ(empty->ciphertext.size(), 16u);
    EXPECT_TRUE(crypto::decrypt_bytes(empty->nonce, empty->ciphertext, *cell));
}

TEST_F(CaptureKey, AnyChangedByteFailsToAuthenticate) {
    auto cell = real_key_cell();
    const auto plain = bytes_of("0123456789abcdefghijklmnopqrstuvwxyz");
    auto sealed = crypto::encrypt_bytes(plain, *cell);
    ASSERT_TRUE(sealed);
    const std::size_t body = plain.size();
    struct Case {
        const char* name;
        bool in_nonce;
        std::size_t at;
    };
    const Case cases[] = {
        {"first nonce byte", true, 0},   {"last nonce byte", true, 11},   {"first ciphertext byte", false, 0},
        {"middle ciphertext byte", false, body / 2}, {"first tag byte", false, body}, {"last tag byte", false, body + 15},
    };
    for (const auto& c : cases) {
        auto nonce = sealed->nonce;
        auto text = sealed->ciphertext;
        (c.in_nonce ? nonce[c.at] : text[c.at]) ^= 0x01;
        auto opened = crypto::decrypt_bytes(nonce, text, *cell);
        ASSERT_FALSE(opened) << c.name;
        EXPECT_EQ(opened.error().kind(), CryptoError::Kind::Decryption) << c.name;
        EXPECT_EQ(opened.error().display().rfind("decryption error: ", 0), 0u) << opened.error().display();
    }
    auto cut = sealed->ciphertext;
    cut.pop_back();
    EXPECT_FALSE(crypto::decrypt_bytes(sealed->nonce, cut, *cell));
    auto intact = crypto::decrypt_bytes(sealed->nonce, sealed->ciphertext, *cell);
    ASSERT_TRUE(intact);
    EXPECT_EQ(*intact, plain);
}

TEST_F(CaptureKey, ReadFailureNeverLeadsToANewKey) {
    auto writer = real_key_cell();
    ASSERT_TRUE(crypto::encrypt_bytes(bytes_of("x"), *writer));
    const auto before = stored_text();
    ASSERT_TRUE(before);

    auto store = std::make_shared<SwitchableStore>(real_store());
    store->fail_reads = true;
    crypto::KeyCell cell(entry_source(store));
    auto sealed = crypto::encrypt_bytes(bytes_of("x"), cell);
    ASSERT_FALSE(sealed);
    EXPECT_EQ(sealed.error(), CryptoError::secret_store("the keyring is locked"));
    EXPECT_EQ(sealed.error().display(), "keyring error: the keyring is locked");
    EXPECT_EQ(store->writes, 0);
    EXPECT_EQ(stored_text(), before);

    // Once the store answers again the stored key is used.
    store->fail_reads = false;
    auto later = crypto::encrypt_bytes(bytes_of("x"), cell);
    ASSERT_TRUE(later);
    EXPECT_TRUE(crypto::decrypt_bytes(later->nonce, later->ciphertext, *writer));
    EXPECT_EQ(store->writes, 0);
}

TEST_F(CaptureKey, FailedStoreOfANewKeyIsRetriedWithAnotherKey) {
    auto store = std::make_shared<SwitchableStore>(real_store());
    store->fail_writes = true;
    crypto::KeyCell cell(entry_source(store));
    auto first = crypto::encrypt_bytes(bytes_of("x"), cell);
    ASSERT_FALSE(first);
    EXPECT_EQ(first.error().kind(), CryptoError::Kind::SecretStore);
    EXPECT_FALSE(stored_text());

    store->fail_writes = false;
    auto second = crypto::encrypt_bytes(bytes_of("x"), cell);
    ASSERT_TRUE(second) << second.error().display();
    ASSERT_EQ(store->written.size(), 2u);
    EXPECT_NE(store->written[0], store->written[1]);
    EXPECT_EQ(stored_text(), store->written[1]);
}

TEST_F(CaptureKey, RemovedEntryGivesANewKeyAndOldDataNoLongerOpens) {
    auto old_run = real_key_cell();
    auto sealed = crypto::encrypt_bytes(bytes_of("old capture"), *old_run);
    ASSERT_TRUE(sealed);
    const auto old_text = stored_text();

    ASSERT_TRUE(real_key_entry().remove());
    auto new_run = real_key_cell();
    auto opened = crypto::decrypt_bytes(sealed->nonce, sealed->ciphertext, *new_run);
    ASSERT_FALSE(opened);
    EXPECT_EQ(opened.error().kind(), CryptoError::Kind::Decryption);
    const auto new_text = stored_text();
    ASSERT_TRUE(new_text);
    EXPECT_NE(new_text, old_text);
}

TEST_F(CaptureKey, ConcurrentFirstAccessSharesOneKey) {
    auto store = std::make_shared<SwitchableStore>(real_store());
    crypto::KeyCell cell(entry_source(store));
    std::vector<crypto::EncryptedPayload> sealed(6);
    {
        std::vector<std::jthread> threads;
        for (auto& s : sealed)
            threads.emplace_back([&cell, &s] { s = *crypto::encrypt_bytes(bytes_of("x"), cell); });
    }
    EXPECT_EQ(store->writes, 1);
    auto reader = real_key_cell();
    for (const auto& s : sealed) EXPECT_TRUE(crypto::decrypt_bytes(s.nonce, s.ciphertext, *reader));
}

}  // namespace
}  // namespace velmor::capture::testing
