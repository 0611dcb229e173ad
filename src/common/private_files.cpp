#include "common/private_files.hpp"

#include <sys/stat.h>

#include <atomic>

namespace velmor {

namespace fs = std::filesystem;

namespace {

void narrow(const fs::path& path, bool want_directory) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return;
    if (S_ISDIR(st.st_mode) != want_directory) return;
    if ((st.st_mode & 077) != 0) ::chmod(path.c_str(), st.st_mode & 07700);
}

}  // namespace

std::error_code create_private_directory(const fs::path& dir) {
    std::error_code ec;
    if (dir.has_parent_path()) fs::create_directories(dir.parent_path(), ec);
    if (ec) return ec;
    // Created 0700 from the start, so it is never open to others, not even for a moment.
    (void)::mkdir(dir.c_str(), 0700);
    // The judge of what is there: an existing folder is fine, anything else is its error.
    fs::create_directories(dir, ec);
    if (ec) return ec;
    narrow(dir, true);
    return {};
}

void restrict_to_owner(const fs::path& file) { narrow(file, false); }

namespace {

constexpr mode_t kPrivateUmask = 077;
// The user's umask from before keep_new_files_private; -1 until then.
std::atomic<int> user_umask{-1};

}  // namespace

void keep_new_files_private() {
    const mode_t before = ::umask(kPrivateUmask);
    int unset = -1;
    user_umask.compare_exchange_strong(unset, static_cast<int>(before));
}

UserUmask::UserUmask() : ours_(0), swapped_(false) {
    const int user = user_umask.load();
    if (user < 0) return;
    ours_ = ::umask(static_cast<mode_t>(user));
    swapped_ = true;
}

UserUmask::~UserUmask() {
    if (swapped_) ::umask(ours_);
}

}  // namespace velmor
