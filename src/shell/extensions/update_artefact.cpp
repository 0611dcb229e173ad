/*
 * Downloads a release artefact into a temporary file with no name and checks its signature before
 * handing it out as an Artefact. download_verified_artefact makes the file, then streams the fetch
 * through a sink that writes each piece and, for prehashed signatures, feeds the running hash.
 * After the fetch it records the size and checks either the digest or the whole mapped file.
 * Artefact owns the descriptor: a move leaves the source at -1 and the destructor closes it, so
 * every early return closes the file and the unnamed file goes with it.
 */
#include "shell/extensions/update_artefact.hpp"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <utility>
#include <vector>

namespace velmor::shell {

namespace {

using Kind = UpdateError::Kind;

// Every failure to make or fill the temporary file is reported as Kind::Network, the same kind as
// the fetch's own failures.
UpdateError download_error(std::string what) { return UpdateError{Kind::Network, std::move(what)}; }

// A file with no name in the temporary directory, 0600. Where the file system cannot make
// one, a named file is made and unlinked at once.
Result<int, UpdateError> unnamed_temporary_file() {
    std::error_code ec;
    std::filesystem::path dir = std::filesystem::temp_directory_path(ec);
    // When no temporary directory can be found in the environment, /tmp is used rather than
    // failing the update.
    if (ec) dir = "/tmp";
    // O_TMPFILE makes an inode that is never linked, and O_EXCL also keeps linkat from giving it a
    // name later; where the file system refuses, the named path below is used.
    int fd = ::open(dir.c_str(), O_TMPFILE | O_RDWR | O_EXCL | O_CLOEXEC, 0600);
    if (fd >= 0) return fd;
    std::string name = (dir / "velmor-update-XXXXXX").string();
    // mkostemp writes the chosen name into the buffer in place, which is why the unlink below uses
    // the same string.
    fd = ::mkostemp(name.data(), O_CLOEXEC);  // 0600
    if (fd < 0) return fail(download_error("cannot make a temporary file in " + dir.string() + ": " +
                                           std::strerror(errno)));
    ::unlink(name.c_str());
    // The descriptor stays usable after the unlink; the file is freed when it is closed.
    return fd;
}

// write may take fewer bytes than asked, so the span is advanced by what was written and the rest
// retried; EINTR retries without progress.
Status<UpdateError> write_all(int fd, std::span<const std::uint8_t> piece) {
    while (!piece.empty()) {
        const ssize_t n = ::write(fd, piece.data(), piece.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return fail(download_error(std::string("cannot keep the download: ") + std::strerror(errno)));
        }
        piece = piece.subspan(static_cast<std::size_t>(n));
    }
    return {};
}

// "Ed" signatures sign the bytes themselves, which the crypto library checks in one piece:
// the file is mapped, not read into memory.
Status<UpdateError> verify_whole_file(int fd, std::uint64_t size, const minisign::PublicKey& key,
                                      const minisign::Signature& signature) {
    // mmap refuses a zero length, so an empty download is checked against an empty span without
    // mapping.
    if (size == 0) return minisign::verify(key, signature, {});
    void* map = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
    if (map == MAP_FAILED)
        return fail(UpdateError{Kind::Verification, std::string("cannot read the download: ") + std::strerror(errno)});
    auto verified = minisign::verify(key, signature, std::span(static_cast<const std::uint8_t*>(map), size));
    ::munmap(map, size);
    return verified;
}

}  // namespace

Artefact::Artefact(Artefact&& other) noexcept : fd_(std::exchange(other.fd_, -1)), size_(other.size_) {}

Artefact& Artefact::operator=(Artefact&& other) noexcept {
    if (this != &other) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = std::exchange(other.fd_, -1);
        size_ = other.size_;
    }
    return *this;
}

Artefact::~Artefact() {
    if (fd_ >= 0) ::close(fd_);
}

Result<Artefact, UpdateError> download_verified_artefact(const std::string& url, const std::string& user_agent,
                                                         FetchLimits limits, bool loopback_allowed,
                                                         const minisign::PublicKey& key,
                                                         const minisign::Signature& signature) {
    // The hash state is built every time, but its ok() only matters for a prehashed signature.
    minisign::Prehash prehash;
    if (signature.prehashed && !prehash.ok())
        return fail(UpdateError{Kind::Verification, "prehashed signatures are not supported"});
    auto fd = unnamed_temporary_file();
    if (!fd) return fail(std::move(fd).error());
    // Wrapping the descriptor at once means each return below closes it; the size stays 0 until
    // the body is complete.
    Artefact file(*fd, 0);

    std::uint64_t size = 0;
    // Each piece is written first, then hashed, then counted, so the hash and the size only cover
    // bytes that reached the file.
    auto fetched = http_fetch(url, user_agent, limits, loopback_allowed, [&](std::span<const std::uint8_t> piece) {
        if (auto kept = write_all(file.fd_, piece); !kept) return kept;
        if (signature.prehashed) prehash.update(piece);
        size += piece.size();
        return Status<UpdateError>{};
    });
    if (!fetched) return fail(std::move(fetched).error());
    file.size_ = size;

    // A prehashed signature is checked against the 64-byte digest built during the stream, with no
    // rereading; any other signature needs the whole file mapped.
    if (signature.prehashed) {
        std::array<std::uint8_t, 64> digest{};
        if (!prehash.finish(digest)) return fail(UpdateError{Kind::Verification, "cannot hash the download"});
        if (auto verified = minisign::verify_prehashed(key, signature, digest); !verified)
            return fail(std::move(verified).error());
    } else if (auto verified = verify_whole_file(file.fd_, size, key, signature); !verified) {
        return fail(std::move(verified).error());
    }
    // The Artefact is moved into the Result, so the descriptor passes to the caller.
    return file;
}

}  // namespace velmor::shell
