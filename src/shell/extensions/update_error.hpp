#pragma once
// The self-update extension's error, as the page sees it.
#include <string>

namespace velmor::shell {

struct UpdateError {
    enum class Kind {
        Inactive,       // the settings switch the updater off
        NoEndpoint,     // no manifest URL in the settings
        Network,        // a request failed or was answered with an error status
        InsecureUrl,    // a release URL or a redirect that is not https
        Manifest,       // the release manifest is not what it must be
        PublicKey,      // the configured public key does not parse
        Signature,      // a release signature does not parse or names another key
        Verification,   // the signature does not hold for the downloaded bytes
        NoUpdate,       // nothing newer than the running version
        NotDownloaded,  // install without a verified download
        Install,        // the executable cannot be replaced
    };
    Kind kind;
    std::string detail;

    std::string display() const;
};

}  // namespace velmor::shell
