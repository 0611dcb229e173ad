/*
 * Turns each UpdateError kind into the sentence shown to the page; kinds with a cause add detail
 * after a colon, and the rest ignore it.
 */
#include "shell/extensions/update_error.hpp"

namespace velmor::shell {

std::string UpdateError::display() const {
    switch (kind) {
        case Kind::Inactive: return "the updater is not active";
        case Kind::NoEndpoint: return "the updater has no release endpoint";
        case Kind::Network: return "network request failed: " + detail;
        case Kind::InsecureUrl: return "refused a release URL that is not https: " + detail;
        case Kind::Manifest: return "invalid release manifest: " + detail;
        case Kind::PublicKey: return "invalid updater public key: " + detail;
        case Kind::Signature: return "invalid release signature: " + detail;
        case Kind::Verification: return "signature verification failed: " + detail;
        case Kind::NoUpdate: return "no update available";
        case Kind::NotDownloaded: return "no verified update has been downloaded";
        case Kind::Install: return "failed to install the update: " + detail;
    }
    // Reached only for a kind value outside the listed enumerators, which then shows detail alone.
    return detail;
}

}  // namespace velmor::shell
