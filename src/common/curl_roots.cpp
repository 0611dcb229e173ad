#include "common/curl_roots.hpp"

#include "common/ca_bundle.hpp"

namespace velmor {

void use_compiled_in_roots(CURL* curl) {
    const std::string_view pem = ca_bundle_pem();
    curl_blob roots{};
    roots.data = const_cast<char*>(pem.data());
    roots.len = pem.size();
    roots.flags = CURL_BLOB_NOCOPY;  // the text lives as long as the program
    curl_easy_setopt(curl, CURLOPT_CAINFO_BLOB, &roots);
    curl_easy_setopt(curl, CURLOPT_CAPATH, nullptr);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
}

}  // namespace velmor
