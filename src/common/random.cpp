/*
 * Fills the span with repeated getrandom calls, since one call may return fewer bytes than asked;
 * an EINTR interruption retries, and any other error aborts.
 */
#include "common/random.hpp"

#include <sys/random.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

namespace velmor {

void secure_random_bytes(std::span<unsigned char> out) {
    std::size_t done = 0;
    while (done < out.size()) {
        ssize_t n = getrandom(out.data() + done, out.size() - done, 0);
        if (n < 0) {
            if (errno == EINTR) continue;
            std::fputs("secure random source failed\n", stderr);
            std::abort();
        }
        done += static_cast<std::size_t>(n);
    }
}

}  // namespace velmor
