/*
 * Replaces an executable with a verified download by copying it to a locked file beside the target
 * and renaming that file into place, and removes copies that earlier installs left behind.
 * replace_file_atomically first sweeps leftovers, then makes and locks a copy, fills it with pread
 * from the source, sets its mode, flushes it and renames it. After the copy is made, each failure
 * unlinks it. Both functions share the copy name pattern and the flock convention: a locked copy
 * belongs to a live install and is not removed. Fd closes descriptors on scope exit, so early
 * returns close every descriptor opened here.
 */
#include "shell/extensions/update_install.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

namespace velmor::shell {

namespace {

UpdateError install_error(std::string what) { return UpdateError{UpdateError::Kind::Install, std::move(what)}; }

std::string os_error(int code) { return std::strerror(code); }

// The copy buffer is never larger than this, so a large artefact does not need memory equal to its
// size.
constexpr std::uint64_t kCopyPiece = 1024 * 1024;
constexpr std::string_view kCopyMark = ".update-";
constexpr std::size_t kCopySuffix = 6;  // what mkostemp puts in place of "XXXXXX"

// For a target "app" the prefix is ".app.update-", and a copy is named like ".app.update-a1B2c3".
std::string copy_prefix(const std::filesystem::path& target) { return "." + target.filename().string() + std::string(kCopyMark); }

// The length must be exactly the prefix plus six, and the tail only ASCII letters or digits, so
// ".app.update-old" or ".app.update-abc_12" never count as copies.
bool names_a_copy(std::string_view name, std::string_view prefix) {
    if (name.size() != prefix.size() + kCopySuffix || name.substr(0, prefix.size()) != prefix) return false;
    for (char c : name.substr(prefix.size())) {
        const bool letter_or_digit = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
        if (!letter_or_digit) return false;
    }
    return true;
}

// Files are compared by device and inode, so two names for one file match and a reused name for
// another file does not.
bool same_file(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

class Fd {
public:
    explicit Fd(int fd) : fd_(fd) {}
    ~Fd() { reset(); }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    Fd& operator=(Fd&& other) noexcept {
        if (this != &other) {
            reset();
            fd_ = other.fd_;
            other.fd_ = -1;
        }
        return *this;
    }
    int get() const { return fd_; }
    // The result of close is returned because close can report delayed write errors; the
    // descriptor is forgotten either way, with no retry.
    int release_close() {
        const int rc = ::close(fd_);
        fd_ = -1;
        return rc;
    }
    void reset() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }

private:
    int fd_;
};

}  // namespace

Result<std::filesystem::path, UpdateError> running_executable() {
    std::error_code ec;
    // On Linux this link names the file the process was started from.
    std::string path = std::filesystem::read_symlink("/proc/self/exe", ec).string();
    if (ec) return fail(install_error("cannot find the running executable: " + ec.message()));
    // Replaced once already in this run: the link names the new file with this mark.
    constexpr std::string_view kDeleted = " (deleted)";
    // "/opt/app/app (deleted)" becomes "/opt/app/app", the path where the new file now lies.
    if (path.size() > kDeleted.size() && path.compare(path.size() - kDeleted.size(), kDeleted.size(), kDeleted) == 0)
        path.resize(path.size() - kDeleted.size());
    return std::filesystem::path(path);
}

Status<UpdateError> replace_file_atomically(const std::filesystem::path& target, int source, std::uint64_t size) {
    struct stat current {};
    // stat follows symbolic links, so a link to a regular file passes this check.
    if (::stat(target.c_str(), &current) != 0) return fail(install_error(target.string() + ": " + os_error(errno)));
    if (!S_ISREG(current.st_mode)) return fail(install_error(target.string() + " is not a regular file"));

    // A bare file name has an empty parent, which means the current directory.
    const std::filesystem::path dir = target.parent_path().empty() ? "." : target.parent_path();
    // The sweep runs before this install's copy exists, so it cannot take it for a leftover.
    remove_install_leftovers(target);
    // The copy is locked from its first moment to its rename, which tells it apart from a
    // leftover (a lock ends with its process). A sweep of another process may take a fresh
    // copy in the instant before the lock: one that no longer bears its name is made anew.
    std::string temp;
    Fd fd(-1);
    // Up to eight names are tried; each attempt that cannot hold its copy moves on to a new name.
    for (int attempt = 0; attempt < 8 && fd.get() < 0; ++attempt) {
        std::string pattern = (dir / (copy_prefix(target) + "XXXXXX")).string();
        std::vector<char> name(pattern.begin(), pattern.end());
        name.push_back('\0');
        Fd made(::mkostemp(name.data(), O_CLOEXEC));
        if (made.get() < 0) return fail(install_error(dir.string() + " is not writable: " + os_error(errno)));
        // LOCK_NB returns EWOULDBLOCK at once instead of waiting on a lock someone else holds.
        if (::flock(made.get(), LOCK_EX | LOCK_NB) != 0) {
            // Only another process's sweep can hold a file this new, and it is about to remove it,
            // so this name is given up.
            if (errno == EWOULDBLOCK) {
                ::unlink(name.data());
                continue;
            }
            // A file system without locks: the copy goes unheld.
        } else {
            struct stat opened {}, named {};
            // The lock came after a sweep may have unlinked the name; when the name no longer
            // leads to this inode, the copy is dropped and another is made.
            if (::fstat(made.get(), &opened) != 0 || ::lstat(name.data(), &named) != 0 || !same_file(opened, named))
                continue;
        }
        temp.assign(name.data());
        fd = std::move(made);
    }
    if (fd.get() < 0) return fail(install_error("cannot hold a copy beside " + target.string()));
    // Closes the copy before unlinking it, so nothing of it stays behind on failure.
    auto abandon = [&](std::string what) {
        fd.reset();
        ::unlink(temp.c_str());
        return fail(install_error(std::move(what)));
    };

    // For size 2.5 MiB the buffer is 1 MiB and the loop reads 1, 1 and 0.5 MiB; size 0 gives an
    // empty buffer and an empty copy.
    std::vector<std::uint8_t> buffer(std::min<std::uint64_t>(size, kCopyPiece));
    std::uint64_t done = 0;
    while (done < size) {
        // pread reads at an explicit offset, so the source's file position is never used or moved.
        const ssize_t got = ::pread(source, buffer.data(), std::min<std::uint64_t>(buffer.size(), size - done),
                                    static_cast<off_t>(done));
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return abandon("cannot read the download: " + os_error(errno));
        // End of file before size bytes means the source shrank since it was verified.
        if (got == 0) return abandon("the download is shorter than it was");
        std::size_t written = 0;
        while (written < static_cast<std::size_t>(got)) {
            const ssize_t n = ::write(fd.get(), buffer.data() + written, static_cast<std::size_t>(got) - written);
            if (n < 0) {
                if (errno == EINTR) continue;
                return abandon("cannot write " + temp + ": " + os_error(errno));
            }
            written += static_cast<std::size_t>(n);
        }
        done += static_cast<std::uint64_t>(got);
    }
    // 07777 keeps the target's permission, setuid, setgid and sticky bits and drops the file type
    // bits.
    if (::fchmod(fd.get(), current.st_mode & 07777) != 0) return abandon("cannot set the mode of " + temp + ": " + os_error(errno));
    // The data must be on disk before the rename, or a crash could leave the target name on an
    // empty or partial file.
    if (::fsync(fd.get()) != 0) return abandon("cannot flush " + temp + ": " + os_error(errno));
    // The lock outlives the close, which reports the last write errors, until the rename.
    Fd lock(::dup(fd.get()));
    if (lock.get() < 0) return abandon("cannot hold " + temp + ": " + os_error(errno));
    // When close fails the copy is unlinked; the lock is released when the duplicate is closed on
    // return.
    if (fd.release_close() != 0) {
        ::unlink(temp.c_str());
        return fail(install_error("cannot close " + temp + ": " + os_error(errno)));
    }
    // rename replaces the target in one step within the same directory; when it fails the target
    // is untouched.
    if (::rename(temp.c_str(), target.c_str()) != 0) {
        const int code = errno;
        ::unlink(temp.c_str());
        return fail(install_error("cannot replace " + target.string() + ": " + os_error(code)));
    }
    // The rename itself reaches the disk with the directory.
    lock.reset();
    Fd dirfd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    // Flushing the directory makes the rename durable; a failure here is ignored because the
    // replacement has already happened.
    if (dirfd.get() >= 0) ::fsync(dirfd.get());
    return {};
}

void remove_install_leftovers(const std::filesystem::path& target) {
    const std::filesystem::path dir = target.parent_path().empty() ? "." : target.parent_path();
    // Nothing can be left where this user cannot create files (an installed /usr/bin).
    if (::access(dir.c_str(), W_OK | X_OK) != 0) return;
    Fd dirfd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dirfd.get() < 0) return;
    // The program is never taken for a leftover, even under a leftover's name.
    std::vector<struct stat> kept;
    struct stat st {};
    // The target and the running executable are recorded by identity so they are never removed,
    // whatever they are named.
    if (::stat(target.c_str(), &st) == 0) kept.push_back(st);
    if (auto exe = running_executable(); exe && ::stat(exe->c_str(), &st) == 0) kept.push_back(st);

    // fdopendir takes over the descriptor it is given and closedir closes it, so a duplicate is
    // listed while dirfd stays open for openat and unlinkat.
    const int listed = ::dup(dirfd.get());
    DIR* listing = listed < 0 ? nullptr : ::fdopendir(listed);
    if (listing == nullptr) {
        if (listed >= 0) ::close(listed);
        return;
    }
    const std::string prefix = copy_prefix(target);
    std::vector<std::string> found;
    // Names are collected first and removed afterwards, so no entry is removed while the directory
    // is still being read.
    while (const dirent* entry = ::readdir(listing)) {
        if (names_a_copy(entry->d_name, prefix)) found.emplace_back(entry->d_name);
    }
    ::closedir(listing);

    for (const std::string& name : found) {
        // O_NOFOLLOW refuses a symbolic link under the name, and O_NONBLOCK keeps the open from
        // blocking when the name is a FIFO.
        Fd file(::openat(dirfd.get(), name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
        if (file.get() < 0) continue;
        struct stat opened {};
        // Only regular files owned by the effective user are candidates.
        if (::fstat(file.get(), &opened) != 0 || !S_ISREG(opened.st_mode) || opened.st_uid != ::geteuid()) continue;
        if (std::any_of(kept.begin(), kept.end(), [&](const struct stat& k) { return same_file(k, opened); })) continue;
        // Held: an install of a running process is writing it.
        if (::flock(file.get(), LOCK_EX | LOCK_NB) != 0) continue;
        struct stat named {};
        // The name must still lead to the locked inode; if it was renamed over or replaced in the
        // meantime, it is left alone.
        if (::fstatat(dirfd.get(), name.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0 || !same_file(named, opened)) continue;
        ::unlinkat(dirfd.get(), name.c_str(), 0);
    }
}

}  // namespace velmor::shell
