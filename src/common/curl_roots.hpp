#pragma once
// Every HTTPS request of the program, the self-update's included, is checked against the
// root certificates compiled into it, never against the system's store.
#include <curl/curl.h>

namespace velmor {

// Sets the compiled-in roots, and peer and host verification, on `curl`.
void use_compiled_in_roots(CURL* curl);

}  // namespace velmor
