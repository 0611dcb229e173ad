// Each operation with a secret store that cannot be used: absent from the bus (the test
// runs on a bus without any Secret Service), or locked with its unlock refused (the
// keyring is locked and no unlock prompt can be shown). Nothing may be written and no
// request sent with anything but a readable session.
#include <libsecret/secret.h>

#include <gtest/gtest.h>

#include <cstdlib>

#include "auth/commands.hpp"
#include "token_endpoint.hpp"

namespace velmor::auth {
namespace {

bool store_is_locked_mode() {
    const char* mode = std::getenv("VELMOR_STORE_MODE");
    return mode && std::string(mode) == "locked";
}

// Modification times of the items that hold an entry, read without unlocking anything.
std::vector<guint64> item_stamps(const char* entry) {
    GHashTable* attrs = g_hash_table_new(g_str_hash, g_str_equal);
    g_hash_table_insert(attrs, (gpointer) "service", (gpointer)kSecretService);
    g_hash_table_insert(attrs, (gpointer) "username", (gpointer)entry);
    GList* items = secret_service_search_sync(nullptr, nullptr, attrs, SECRET_SEARCH_ALL, nullptr, nullptr);
    g_hash_table_unref(attrs);
    std::vector<guint64> out;
    for (GList* l = items; l; l = l->next) out.push_back(secret_item_get_modified(SECRET_ITEM(l->data)));
    g_list_free_full(items, g_object_unref);
    return out;
}

class UnavailableStore : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        if (!store_is_locked_mode()) return;
        // A stored session and identifier, then the keyring locked with no way to prompt.
        ASSERT_TRUE(store_session({"a", "refresh-secret-9", 1, "Bearer", "velmor-desktop", "", {1, "n", "e"}}).ok());
        ASSERT_TRUE(get_or_create_device_id().ok());
        ASSERT_EQ(std::system("dbus-update-activation-environment DISPLAY=:65000 >/dev/null 2>&1"), 0);
        GError* err = nullptr;
        SecretService* service = secret_service_get_sync(SECRET_SERVICE_NONE, nullptr, &err);
        ASSERT_TRUE(service) << (err ? err->message : "");
        SecretCollection* login = secret_collection_for_alias_sync(service, "default", SECRET_COLLECTION_NONE, nullptr, &err);
        ASSERT_TRUE(login) << (err ? err->message : "");
        GList* objects = g_list_append(nullptr, login);
        ASSERT_GT(secret_service_lock_sync(service, objects, nullptr, nullptr, &err), 0) << (err ? err->message : "");
        g_list_free(objects);
        g_object_unref(login);
        g_object_unref(service);
    }

    void SetUp() override {
        session_stamps_ = item_stamps(kSessionEntry);
        device_stamps_ = item_stamps(kDeviceIdEntry);
    }
    void TearDown() override {
        EXPECT_EQ(item_stamps(kSessionEntry), session_stamps_) << "the session entry was written";
        EXPECT_EQ(item_stamps(kDeviceIdEntry), device_stamps_) << "the device-id entry was written";
    }

    std::vector<guint64> session_stamps_, device_stamps_;
};

TEST_F(UnavailableStore, ReadingTheSessionCountsAsSignedOut) {
    auto page = get_public_session();
    ASSERT_TRUE(page.ok()) << page.error().display();
    EXPECT_FALSE(*page);
}

TEST_F(UnavailableStore, StoreReadIsAFailureNotAMissingEntry) {
    // Were it "missing", the device identifier would be created anew over the stored one.
    auto text = SecretStoreEntry(secret_service_store(), kSecretService, kDeviceIdEntry).read();
    EXPECT_FALSE(text.ok());
}

TEST_F(UnavailableStore, DeviceIdFailsWithoutWriting) {
    auto id = get_or_create_device_id();
    ASSERT_FALSE(id.ok()) << *id;
    EXPECT_EQ(id.error().kind(), AuthError::Kind::SecureStorage);
    EXPECT_EQ(id.error().display().rfind("failed to access secure storage: ", 0), 0u) << id.error().display();
}

TEST_F(UnavailableStore, SetSessionFailsWithTheStoresText) {
    AuthSessionInput input{"a", "r", std::nullopt, std::nullopt, "c", std::nullopt, {1, "n", "e"}};
    auto answer = set_session(input);
    ASSERT_FALSE(answer.ok());
    EXPECT_EQ(answer.error().display().rfind("failed to access secure storage: ", 0), 0u) << answer.error().display();
}

TEST_F(UnavailableStore, ClearSessionStillSucceeds) { EXPECT_TRUE(clear_session().ok()); }

TEST_F(UnavailableStore, RefreshAndSignOutSendNothing) {
    testing::TokenEndpoint endpoint;
    auto refreshed = refresh_session(endpoint.service(), endpoint.base());
    ASSERT_FALSE(refreshed.ok());
    EXPECT_EQ(refreshed.error().display(), "tracker authentication failed");
    EXPECT_TRUE(logout(endpoint.service(), endpoint.base(), endpoint.base() + "/api/tracker/v2").ok());
    EXPECT_TRUE(endpoint.requests().empty());
}

}  // namespace
}  // namespace velmor::auth
