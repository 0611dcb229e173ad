#pragma once
// A release artefact on its way to being installed. It is streamed to a temporary file
// that has no name (no other program can open or swap it), hashed as it arrives, and
// verified against the release's signature before anything can install it; the process
// never holds it in memory.
#include <cstdint>
#include <string>

#include "common/result.hpp"
#include "shell/extensions/minisign.hpp"
#include "shell/extensions/update_error.hpp"
#include "shell/extensions/update_fetch.hpp"

namespace velmor::shell {

class Artefact {
public:
    Artefact(Artefact&& other) noexcept;
    Artefact& operator=(Artefact&& other) noexcept;
    Artefact(const Artefact&) = delete;
    Artefact& operator=(const Artefact&) = delete;
    ~Artefact();

    // Open for reading from offset 0 on (pread); owned by this object.
    int fd() const { return fd_; }
    std::uint64_t size() const { return size_; }

private:
    friend Result<Artefact, UpdateError> download_verified_artefact(const std::string&, const std::string&,
                                                                    FetchLimits, bool, const minisign::PublicKey&,
                                                                    const minisign::Signature&);
    Artefact(int fd, std::uint64_t size) : fd_(fd), size_(size) {}
    int fd_;
    std::uint64_t size_;
};

// The artefact at `url`, once `signature` holds for it under `key`. The temporary file is
// made in the user's temporary directory (TMPDIR, else /tmp), readable by its owner only.
Result<Artefact, UpdateError> download_verified_artefact(const std::string& url, const std::string& user_agent,
                                                         FetchLimits limits, bool loopback_allowed,
                                                         const minisign::PublicKey& key,
                                                         const minisign::Signature& signature);

}  // namespace velmor::shell
