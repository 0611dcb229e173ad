/*
 * Implements SecretStore on the freedesktop Secret Service through libsecret's synchronous calls,
 * keying every item by the attributes "service" and "username", with the entry name passed as
 * "username". read searches with unlocking and secret loading and turns a locked item, a missing
 * secret or non-text data into an error text; write stores into the default collection; remove
 * clears matching items. GError and GList results are wrapped in unique_ptr deleters so each
 * return path frees them. secret_service_store hands every caller the same instance.
 */
#include "common/secret_store.hpp"

#include <libsecret/secret.h>

namespace velmor {

namespace {

// Items are found by two attributes; the schema name is not matched so that entries
// written by other tools with the same attributes are found too.
const SecretSchema* entry_schema() {
    // The attribute list ends with a null-named entry, which is how libsecret finds its end; the
    // trailing nulls fill the schema's reserved fields.
    static const SecretSchema schema = {
        "com.velmor.tracker.pro.Entry",
        SECRET_SCHEMA_DONT_MATCH_NAME,
        {
            {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
            {"username", SECRET_SCHEMA_ATTRIBUTE_STRING},
            {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
        },
        0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
    };
    return &schema;
}

struct GErrorFree {
    void operator()(GError* e) const { g_error_free(e); }
};
using ErrorPtr = std::unique_ptr<GError, GErrorFree>;

// Frees the list and drops one reference on each SecretItem in it.
struct ItemListFree {
    void operator()(GList* items) const { g_list_free_full(items, g_object_unref); }
};

std::string error_text(const GError* e) {
    // Used for every libsecret error, so callers always get a non-empty message.
    return e != nullptr && e->message != nullptr ? std::string(e->message) : std::string("unknown error");
}

class SecretServiceStore final : public SecretStore {
public:
    Result<std::optional<std::string>, std::string> read(const std::string& service,
                                                         const std::string& entry) override {
        // A plain lookup answers "nothing" for an item that stays locked (unlock refused or
        // no prompt possible); that must read as a failure, not as a missing entry, or a
        // caller would create a new value over the stored one.
        GHashTable* attributes = secret_attributes_build(entry_schema(), "service", service.c_str(), "username",
                                                         entry.c_str(), nullptr);
        GError* raw = nullptr;
        GList* items = secret_service_search_sync(
            nullptr, entry_schema(), attributes,
            static_cast<SecretSearchFlags>(SECRET_SEARCH_UNLOCK | SECRET_SEARCH_LOAD_SECRETS), nullptr, &raw);
        // The search holds its own reference to the attributes, so they are released right away
        // and no later return leaks them.
        g_hash_table_unref(attributes);
        ErrorPtr err(raw);
        // Owned from here, so the item list is released on each return below, including the
        // failure returns.
        std::unique_ptr<GList, ItemListFree> owned(items);
        if (err) return fail(error_text(err.get()));
        if (items == nullptr) return std::optional<std::string>();
        // Only the first found item is read.
        auto* item = static_cast<SecretItem*>(items->data);
        // An item the unlock step left locked is a failure, for the reason given above.
        if (secret_item_get_locked(item)) return fail(std::string("the secret store is locked"));
        SecretValue* value = secret_item_get_secret(item);
        if (value == nullptr) return fail(std::string("the secret could not be loaded"));
        const gchar* text = secret_value_get_text(value);
        std::optional<std::string> out;
        if (text != nullptr) out = std::string(text);
        // The text was copied into `out` first, so releasing the value here does not invalidate
        // it.
        secret_value_unref(value);
        if (!out) return fail(std::string("the secret is not text"));
        return out;
    }

    Status<std::string> write(const std::string& service, const std::string& entry,
                              const std::string& secret) override {
        GError* raw = nullptr;
        // The label is "service entry".
        const std::string label = service + " " + entry;
        gboolean ok = secret_password_store_sync(entry_schema(), SECRET_COLLECTION_DEFAULT, label.c_str(),
                                                 secret.c_str(), nullptr, &raw, "service", service.c_str(),
                                                 "username", entry.c_str(), nullptr);
        ErrorPtr err(raw);
        if (err) return fail(error_text(err.get()));
        // A false result with no GError still counts as a failure.
        if (!ok) return fail(std::string("the secret could not be stored"));
        return {};
    }

    Result<bool, std::string> remove(const std::string& service, const std::string& entry) override {
        GError* raw = nullptr;
        gboolean removed = secret_password_clear_sync(entry_schema(), nullptr, &raw, "service", service.c_str(),
                                                      "username", entry.c_str(), nullptr);
        ErrorPtr err(raw);
        if (err) return fail(error_text(err.get()));
        // False when no item matched, which the interface reports as "there was none".
        return removed != FALSE;
    }
};

}  // namespace

std::shared_ptr<SecretStore> secret_service_store() {
    // A function-local static is built once, thread-safely, on the first call; every later call
    // returns another shared_ptr to the same store.
    static const std::shared_ptr<SecretStore> store = std::make_shared<SecretServiceStore>();
    return store;
}

}  // namespace velmor
