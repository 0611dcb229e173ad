// Against the real Secret Service (gnome-keyring) of the virtual desktop.
#include "auth/session_storage.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>

#include "auth/commands.hpp"

namespace velmor::auth {
namespace {

// Builds a handle straight onto a named entry of the secret store, going around the session code,
// so a test can plant raw text or inspect exactly what the session code wrote.
SecretStoreEntry raw_entry(const char* name) { return SecretStoreEntry(secret_service_store(), kSecretService, name); }

// A failing read is recorded as a test failure and also yields nullopt, so callers can compare
// against an expected optional string where nullopt means absent.
std::optional<std::string> raw_text(const char* name) {
    auto text = raw_entry(name).read();
    EXPECT_TRUE(text.ok()) << text.error();
    return text.ok() ? *text : std::nullopt;
}

// Fields in order: access token, refresh token, expiry in milliseconds, token type, client id,
// scope and user. The user name has non-ASCII text, so UTF-8 has to survive encoding and storage.
AuthSession sample_session() {
    return {"access-1", "refresh-secret-1", 1700000000123, "Bearer", "velmor-desktop", "tracker:read tracker:write",
            {42, "منى Mona", "mona@example.com"}};
}

class SessionStorage : public ::testing::Test {
protected:
    // Both entries are deleted before each test so it starts signed out and with no device id. The
    // remove results are dropped because a missing entry is the usual case here.
    void SetUp() override {
        (void)raw_entry(kSessionEntry).remove();
        (void)raw_entry(kDeviceIdEntry).remove();
    }
};

// Having nothing stored is not an error: both loaders answer ok with an empty value, and clearing
// with nothing stored also succeeds.
TEST_F(SessionStorage, NothingStoredMeansSignedOut) {
    auto loaded = try_load_session();
    ASSERT_TRUE(loaded.ok()) << loaded.error().display();
    EXPECT_FALSE(*loaded);
    auto page = get_public_session();
    ASSERT_TRUE(page.ok());
    EXPECT_FALSE(*page);
    EXPECT_TRUE(clear_session().ok());
}

TEST_F(SessionStorage, StoredSessionRoundTripsKeyForKey) {
    AuthSession s = sample_session();
    ASSERT_TRUE(store_session(s).ok());
    // Pins the exact stored text: key order, expires_at as a bare number, and the name kept as raw
    // UTF-8 rather than escaped.
    EXPECT_EQ(raw_text(kSessionEntry),
              R"({"access_token":"access-1","refresh_token":"refresh-secret-1","expires_at":1700000000123,)"
              R"("token_type":"Bearer","client_id":"velmor-desktop","scope":"tracker:read tracker:write",)"
              R"("user":{"id":42,"name":"منى Mona","email":"mona@example.com"}})");
    auto loaded = try_load_session();
    ASSERT_TRUE(loaded.ok());
    ASSERT_TRUE(*loaded);
    EXPECT_EQ(**loaded, s);

    // A second round trip with no expiry checks that an absent expires_at loads back as absent.
    s.expires_at.reset();
    ASSERT_TRUE(store_session(s).ok());
    EXPECT_EQ(**try_load_session(), s);
}

TEST_F(SessionStorage, UnreadableStoredTextFailsAndStaysInPlace) {
    // Each text fails differently: an object missing every key, JSON cut short, text that is not
    // JSON, and the wrong top-level type. All four give the same generic error, and reading never
    // deletes or rewrites the entry.
    for (const char* text : {"{}", R"({"access_token":"a","refresh_token":)", "not json", "[]"}) {
        ASSERT_TRUE(raw_entry(kSessionEntry).write(text).ok());
        auto loaded = try_load_session();
        ASSERT_FALSE(loaded.ok()) << text;
        EXPECT_EQ(loaded.error().display(), "tracker authentication failed") << text;
        auto page = get_public_session();
        ASSERT_FALSE(page.ok());
        EXPECT_EQ(page.error().display(), "tracker authentication failed");
        EXPECT_EQ(raw_text(kSessionEntry), text) << "the entry must be left as it was";
    }
}

// Only whitespace may surround the encoded session. A stray " x" after the closing brace is
// refused, while a leading space and a trailing newline still load.
TEST_F(SessionStorage, TrailingGarbageAfterTheSessionIsRefused) {
    ASSERT_TRUE(raw_entry(kSessionEntry).write(encode_session(sample_session()) + " x").ok());
    EXPECT_FALSE(try_load_session().ok());
    ASSERT_TRUE(raw_entry(kSessionEntry).write(" " + encode_session(sample_session()) + "\n").ok());
    EXPECT_TRUE(try_load_session().ok());
}

// The input leaves out expires_in, token_type and scope, so set_session fills in "Bearer", an
// empty scope and a null expiry. The answer drops the refresh token, but the store keeps it.
TEST_F(SessionStorage, SetSessionFillsDefaultsAndNeverAnswersTheRefreshToken) {
    auto input = json::read<AuthSessionInput>(*json::parse(
        R"({"access_token":"acc","refresh_token":"refresh-secret-2","client_id":"c","user":{"id":1,"name":"n","email":"e"}})"));
    ASSERT_TRUE(input.ok()) << input.error();
    auto answer = set_session(*input);
    ASSERT_TRUE(answer.ok()) << answer.error().display();
    std::string answered = json::to_json(*answer);
    EXPECT_EQ(answered,
              R"({"access_token":"acc","expires_at":null,"token_type":"Bearer","client_id":"c","scope":"",)"
              R"("user":{"id":1,"name":"n","email":"e"}})");
    // Searching for the bare word "refresh" catches both a refresh_token key and any value that
    // holds that text.
    EXPECT_EQ(answered.find("refresh"), std::string::npos);

    auto stored = try_load_session();
    ASSERT_TRUE(stored.ok() && *stored);
    EXPECT_EQ((*stored)->refresh_token, "refresh-secret-2");
    EXPECT_EQ((*stored)->token_type, "Bearer");
    EXPECT_EQ((*stored)->scope, "");
    EXPECT_FALSE((*stored)->expires_at);

    auto page = get_public_session();
    ASSERT_TRUE(page.ok() && *page);
    EXPECT_EQ(json::to_json(**page).find("refresh-secret-2"), std::string::npos);
}

// The device id is kept in its own entry. clear_session removes only the session entry, and a
// second clear with nothing left still succeeds.
TEST_F(SessionStorage, ClearSessionDeletesOnlyTheSession) {
    ASSERT_TRUE(store_session(sample_session()).ok());
    auto id = get_or_create_device_id();
    ASSERT_TRUE(id.ok());
    ASSERT_TRUE(clear_session().ok());
    EXPECT_FALSE(raw_text(kSessionEntry));
    EXPECT_TRUE(clear_session().ok()) << "nothing to delete is success too";
    EXPECT_EQ(*get_or_create_device_id(), *id);
}

TEST_F(SessionStorage, DeviceIdIsCreatedOnceAndKept) {
    auto first = get_or_create_device_id();
    ASSERT_TRUE(first.ok()) << first.error().display();
    // A canonical UUID is 36 characters in 8-4-4-4-12 groups; index 14 is the first character of
    // the third group, the version digit, which is '4' for a random UUID.
    EXPECT_EQ(first->size(), 36u);
    EXPECT_EQ((*first)[14], '4');
    EXPECT_EQ(raw_text(kDeviceIdEntry), *first);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(*get_or_create_device_id(), *first);
}

// The helper binary is a separate process that prints the device id it reads. Running it twice
// checks that the value stays stable and that no new one is created.
TEST_F(SessionStorage, DeviceIdIsKeptAcrossProcesses) {
    auto mine = get_or_create_device_id();
    ASSERT_TRUE(mine.ok());
    // Another process of the program reads the same identifier.
    std::string tool = std::string(VELMOR_BINARY_DIR) + "/tests/auth/auth_device_id_tool";
    for (int i = 0; i < 2; ++i) {
        // pclose is the deleter, so the pipe is closed and the child is waited for when each loop
        // pass ends. The 128-byte buffer fits the 36-character id plus its newline.
        std::unique_ptr<FILE, int (*)(FILE*)> p(popen(tool.c_str(), "r"), pclose);
        ASSERT_TRUE(p);
        char buf[128] = {0};
        ASSERT_NE(fgets(buf, sizeof buf, p.get()), nullptr);
        EXPECT_EQ(std::string(buf), *mine + "\n");
    }
}

// A stored id is answered as it is, without checking its format, and it is never replaced.
TEST_F(SessionStorage, StoredDeviceIdIsAnsweredWhateverItHolds) {
    ASSERT_TRUE(raw_entry(kDeviceIdEntry).write("not a uuid ✓").ok());
    EXPECT_EQ(*get_or_create_device_id(), "not a uuid ✓");
    EXPECT_EQ(raw_text(kDeviceIdEntry), "not a uuid ✓");
}

}  // namespace
}  // namespace velmor::auth
