#include "common/secret_store.hpp"

#include <libsecret/secret.h>

namespace velmor {

namespace {

// Items are found by two attributes; the schema name is not matched so that entries
// written by other tools with the same attributes are found too.
const SecretSchema* entry_schema() {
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

std::string error_text(const GError* e) {
    return e != nullptr && e->message != nullptr ? std::string(e->message) : std::string("unknown error");
}

class SecretServiceStore final : public SecretStore {
public:
    Result<std::optional<std::string>, std::string> read(const std::string& service,
                                                         const std::string& entry) override {
        GError* raw = nullptr;
        gchar* secret = secret_password_lookup_sync(entry_schema(), nullptr, &raw, "service",
                                                    service.c_str(), "username", entry.c_str(), nullptr);
        ErrorPtr err(raw);
        if (err) return fail(error_text(err.get()));
        if (secret == nullptr) return std::optional<std::string>();
        std::string text(secret);
        secret_password_free(secret);
        return std::optional<std::string>(std::move(text));
    }

    Status<std::string> write(const std::string& service, const std::string& entry,
                              const std::string& secret) override {
        GError* raw = nullptr;
        const std::string label = service + " " + entry;
        gboolean ok = secret_password_store_sync(entry_schema(), SECRET_COLLECTION_DEFAULT, label.c_str(),
                                                 secret.c_str(), nullptr, &raw, "service", service.c_str(),
                                                 "username", entry.c_str(), nullptr);
        ErrorPtr err(raw);
        if (err) return fail(error_text(err.get()));
        if (!ok) return fail(std::string("the secret could not be stored"));
        return {};
    }

    Result<bool, std::string> remove(const std::string& service, const std::string& entry) override {
        GError* raw = nullptr;
        gboolean removed = secret_password_clear_sync(entry_schema(), nullptr, &raw, "service", service.c_str(),
                                                      "username", entry.c_str(), nullptr);
        ErrorPtr err(raw);
        if (err) return fail(error_text(err.get()));
        return removed != FALSE;
    }
};

}  // namespace

std::shared_ptr<SecretStore> secret_service_store() {
    static const std::shared_ptr<SecretStore> store = std::make_shared<SecretServiceStore>();
    return store;
}

}  // namespace velmor
