// Prints the device identifier as the program knows it; lets a test see what another
// process of the program reads.
#include <cstdio>

#include "auth/session_storage.hpp"

int main() {
    auto id = velmor::auth::get_or_create_device_id();
    if (!id) {
        std::fprintf(stderr, "%s\n", id.error().display().c_str());
        return 1;
    }
    std::printf("%s\n", id->c_str());
    return 0;
}
