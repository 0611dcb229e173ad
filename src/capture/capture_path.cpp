#include "capture/capture_path.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>

namespace velmor::capture {

namespace fs = std::filesystem;

namespace {

struct Fd {
    int fd = -1;
    explicit Fd(int f) : fd(f) {}
    Fd(const Fd&) = delete;
    ~Fd() {
        if (fd >= 0) ::close(fd);
    }
    int release() { return std::exchange(fd, -1); }
};

bool is_lower_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

CaptureError outside() { return CaptureError::not_supported(kOutsideDataDir); }

// The monitor index has at most ten digits: it is an unsigned 32-bit number.
constexpr std::size_t kMaxIndexDigits = 10;

}  // namespace

bool is_capture_file_name(std::string_view name) {
    constexpr std::string_view prefix = "capture-", suffix = ".bin";
    constexpr std::size_t digest = 64;
    if (name.size() < prefix.size() + digest + 2 + suffix.size()) return false;
    if (!name.starts_with(prefix) || !name.ends_with(suffix)) return false;
    const std::string_view hex = name.substr(prefix.size(), digest);
    if (!std::all_of(hex.begin(), hex.end(), is_lower_hex)) return false;
    if (name[prefix.size() + digest] != '-') return false;
    const std::string_view index =
        name.substr(prefix.size() + digest + 1, name.size() - prefix.size() - digest - 1 - suffix.size());
    if (index.empty() || index.size() > kMaxIndexDigits) return false;
    if (!std::all_of(index.begin(), index.end(), is_digit)) return false;
    return index.size() == 1 || index[0] != '0';  // written as the program writes numbers
}

CapturePath::CapturePath(CapturePath&& other) noexcept
    : folder_(std::exchange(other.folder_, -1)), name_(std::move(other.name_)) {}

CapturePath::~CapturePath() {
    if (folder_ >= 0) ::close(folder_);
}

Result<CapturePath, CaptureError> ensure_app_data_path(const AppData& app, const std::string& path) {
    auto dir = app.data_directory();
    if (!dir) return fail(CaptureError::io(dir.error()));
    const fs::path given(path);
    std::string name = given.filename().string();
    if (!is_capture_file_name(name)) return fail(outside());
    const fs::path parent = given.has_parent_path() ? given.parent_path() : fs::path(".");

    // The data directory may itself be reached through a link (the user's choice); the
    // captures folder inside it is the program's and must be a real folder.
    Fd data(::open(dir->c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    Fd folder(data.fd >= 0 ? ::openat(data.fd, kCapturesFolder, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC) : -1);
    if (folder.fd < 0) {
        if (errno != ENOENT) return fail(errno == ELOOP || errno == ENOTDIR ? outside() : CaptureError::io_errno(errno));
        // No captures folder, so no capture file: only the path it would have is accepted.
        std::error_code ec1, ec2;
        const fs::path would_be = fs::weakly_canonical(*dir / kCapturesFolder, ec1);
        const fs::path asked = fs::weakly_canonical(fs::absolute(parent, ec2), ec2);
        if (ec1 || ec2 || would_be != asked) return fail(outside());
        return CapturePath(-1, std::move(name));
    }
    struct stat pinned {}, named {};
    if (::fstat(folder.fd, &pinned) != 0) return fail(CaptureError::io_errno(errno));
    if (::stat(parent.c_str(), &named) != 0 || named.st_dev != pinned.st_dev || named.st_ino != pinned.st_ino)
        return fail(outside());
    return CapturePath(folder.release(), std::move(name));
}

Result<std::vector<std::uint8_t>, CaptureError> read_capture_bytes(const CapturePath& file) {
    if (file.folder() < 0) return fail(CaptureError::io_errno(ENOENT));
    // O_NONBLOCK: a pipe of that name must not hold the command thread.
    Fd fd(::openat(file.folder(), file.name().c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (fd.fd < 0) return fail(errno == ELOOP ? outside() : CaptureError::io_errno(errno));
    struct stat st {};
    if (::fstat(fd.fd, &st) != 0) return fail(CaptureError::io_errno(errno));
    if (S_ISDIR(st.st_mode)) return fail(CaptureError::io_errno(EISDIR));
    if (!S_ISREG(st.st_mode)) return fail(outside());
    std::vector<std::uint8_t> bytes;
    bytes.reserve(static_cast<std::size_t>(st.st_size) + 1);
    std::size_t used = 0;
    for (;;) {
        if (bytes.size() == used) bytes.resize(std::max<std::size_t>(used * 2, std::max<std::size_t>(bytes.capacity(), 64 * 1024)));
        const ssize_t n = ::read(fd.fd, bytes.data() + used, bytes.size() - used);
        if (n < 0) {
            if (errno == EINTR) continue;
            return fail(CaptureError::io_errno(errno));
        }
        if (n == 0) break;
        used += static_cast<std::size_t>(n);
    }
    bytes.resize(used);
    return bytes;
}

Status<CaptureError> remove_capture(const CapturePath& file) {
    if (file.folder() < 0) return {};
    struct stat st {};
    if (::fstatat(file.folder(), file.name().c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
        return errno == ENOENT ? Status<CaptureError>{} : fail(CaptureError::io_errno(errno));
    if (S_ISDIR(st.st_mode)) return fail(CaptureError::io_errno(EISDIR));
    if (!S_ISREG(st.st_mode)) return fail(outside());
    // Removes the entry in the pinned folder; should it have been swapped for a link since
    // the look above, the link goes, never what it points to.
    if (::unlinkat(file.folder(), file.name().c_str(), 0) != 0 && errno != ENOENT)
        return fail(CaptureError::io_errno(errno));
    return {};
}

}  // namespace velmor::capture
