#pragma once
#include <string_view>

namespace velmor {

// The PEM root certificates that HTTPS answers are checked against, compiled in at build time.
std::string_view ca_bundle_pem();

}  // namespace velmor
