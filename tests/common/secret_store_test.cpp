#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "common/secret_store.hpp"

namespace {

using velmor::SecretStoreEntry;

// Each run of the test lives in a fresh keyring of its own desktop, but keep entry names
// unique anyway so that a failed run leaves nothing another case could read.
std::string unique(const char* base) { return std::string(base) + "-" + std::to_string(::getpid()); }

TEST(SecretServiceStore, ReadTellsMissingFromStored) {
    SecretStoreEntry entry(velmor::secret_service_store(), "com.velmor.tracker.test", unique("entry"));
    auto missing = entry.read();
    ASSERT_TRUE(missing.ok()) << missing.error();
    EXPECT_FALSE(missing->has_value());

    ASSERT_TRUE(entry.write("first").ok());
    ASSERT_TRUE(entry.write("second ✓ ثانية").ok());  // replaces, never adds a second item
    auto stored = entry.read();
    ASSERT_TRUE(stored.ok());
    ASSERT_TRUE(stored->has_value());
    EXPECT_EQ(**stored, "second ✓ ثانية");

    auto removed = entry.remove();
    ASSERT_TRUE(removed.ok());
    EXPECT_TRUE(*removed);
    auto again = entry.remove();
    ASSERT_TRUE(again.ok());
    EXPECT_FALSE(*again);
    EXPECT_FALSE(entry.read()->has_value());
}

TEST(SecretServiceStore, EntriesAreKeyedByServiceAndName) {
    auto store = velmor::secret_service_store();
    SecretStoreEntry a(store, "com.velmor.tracker.test", unique("a"));
    SecretStoreEntry b(store, "com.velmor.tracker.test", unique("b"));
    SecretStoreEntry other_service(store, "com.velmor.tracker.other", unique("a"));
    ASSERT_TRUE(a.write("A").ok());
    ASSERT_TRUE(b.write("B").ok());
    EXPECT_EQ(**a.read(), "A");
    EXPECT_EQ(**b.read(), "B");
    EXPECT_FALSE(other_service.read()->has_value());
    ASSERT_TRUE(a.remove().ok());
    EXPECT_EQ(**b.read(), "B");
    ASSERT_TRUE(b.remove().ok());
}

}  // namespace
