#pragma once
#include <span>

namespace velmor {

// Fills `out` from the kernel's cryptographically secure source. The process stops when
// the source fails: no secret may ever be made from weaker bytes.
void secure_random_bytes(std::span<unsigned char> out);

}  // namespace velmor
