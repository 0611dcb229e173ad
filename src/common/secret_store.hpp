#pragma once
// One text secret per (service, entry) pair in the desktop's secret store.
// A read tells "no such entry" (an empty optional) apart from every other failure (an
// error text), so callers never write a new value over one they merely failed to read.
#include <memory>
#include <optional>
#include <string>

#include "common/result.hpp"

namespace velmor {

class SecretStore {
public:
    virtual ~SecretStore() = default;
    virtual Result<std::optional<std::string>, std::string> read(const std::string& service,
                                                                 const std::string& entry) = 0;
    // Replaces the entry's secret, or creates the entry.
    virtual Status<std::string> write(const std::string& service, const std::string& entry,
                                      const std::string& secret) = 0;
    // Deletes the entry; false when there was none.
    virtual Result<bool, std::string> remove(const std::string& service, const std::string& entry) = 0;
};

// The freedesktop Secret Service on the session bus (libsecret).
std::shared_ptr<SecretStore> secret_service_store();

// A handle on one entry of a store.
class SecretStoreEntry {
public:
    SecretStoreEntry(std::shared_ptr<SecretStore> store, std::string service, std::string entry)
        : store_(std::move(store)), service_(std::move(service)), entry_(std::move(entry)) {}

    Result<std::optional<std::string>, std::string> read() const { return store_->read(service_, entry_); }
    Status<std::string> write(const std::string& secret) const { return store_->write(service_, entry_, secret); }
    Result<bool, std::string> remove() const { return store_->remove(service_, entry_); }
    const std::string& name() const { return entry_; }

private:
    std::shared_ptr<SecretStore> store_;
    std::string service_;
    std::string entry_;
};

}  // namespace velmor
