#include "shell/extensions/update_install.hpp"

#include <fcntl.h>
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

constexpr std::uint64_t kCopyPiece = 1024 * 1024;

class Fd {
public:
    explicit Fd(int fd) : fd_(fd) {}
    ~Fd() { reset(); }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd_; }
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
    std::string path = std::filesystem::read_symlink("/proc/self/exe", ec).string();
    if (ec) return fail(install_error("cannot find the running executable: " + ec.message()));
    // Replaced once already in this run: the link names the new file with this mark.
    constexpr std::string_view kDeleted = " (deleted)";
    if (path.size() > kDeleted.size() && path.compare(path.size() - kDeleted.size(), kDeleted.size(), kDeleted) == 0)
        path.resize(path.size() - kDeleted.size());
    return std::filesystem::path(path);
}

Status<UpdateError> replace_file_atomically(const std::filesystem::path& target, int source, std::uint64_t size) {
    struct stat current {};
    if (::stat(target.c_str(), &current) != 0) return fail(install_error(target.string() + ": " + os_error(errno)));
    if (!S_ISREG(current.st_mode)) return fail(install_error(target.string() + " is not a regular file"));

    const std::filesystem::path dir = target.parent_path().empty() ? "." : target.parent_path();
    std::string temp = (dir / ("." + target.filename().string() + ".update-XXXXXX")).string();
    std::vector<char> name(temp.begin(), temp.end());
    name.push_back('\0');
    Fd fd(::mkostemp(name.data(), O_CLOEXEC));
    if (fd.get() < 0) {
        return fail(install_error(dir.string() + " is not writable: " + os_error(errno)));
    }
    temp.assign(name.data());
    auto abandon = [&](std::string what) {
        fd.reset();
        ::unlink(temp.c_str());
        return fail(install_error(std::move(what)));
    };

    std::vector<std::uint8_t> buffer(std::min<std::uint64_t>(size, kCopyPiece));
    std::uint64_t done = 0;
    while (done < size) {
        const ssize_t got = ::pread(source, buffer.data(), std::min<std::uint64_t>(buffer.size(), size - done),
                                    static_cast<off_t>(done));
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return abandon("cannot read the download: " + os_error(errno));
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
    if (::fchmod(fd.get(), current.st_mode & 07777) != 0) return abandon("cannot set the mode of " + temp + ": " + os_error(errno));
    if (::fsync(fd.get()) != 0) return abandon("cannot flush " + temp + ": " + os_error(errno));
    if (fd.release_close() != 0) {
        ::unlink(temp.c_str());
        return fail(install_error("cannot close " + temp + ": " + os_error(errno)));
    }
    if (::rename(temp.c_str(), target.c_str()) != 0) {
        const int code = errno;
        ::unlink(temp.c_str());
        return fail(install_error("cannot replace " + target.string() + ": " + os_error(code)));
    }
    // The rename itself reaches the disk with the directory.
    Fd dirfd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dirfd.get() >= 0) ::fsync(dirfd.get());
    return {};
}

}  // namespace velmor::shell
