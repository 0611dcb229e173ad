#pragma once
// What the program keeps on disk (memos, contract and session ids, screenshots) is the
// user's alone: its folders are 0700 and its files 0600, whatever the umask allows.
#include <sys/types.h>

#include <filesystem>
#include <system_error>

namespace velmor {

inline constexpr mode_t kPrivateFileMode = 0600;

// Creates `dir` with every missing parent (parents get the default permissions: they are
// not the program's). `dir` itself ends up 0700, also when it existed with wider bits.
// The error is the file system's, as std::filesystem::create_directories reports it.
std::error_code create_private_directory(const std::filesystem::path& dir);

// Drops the group and other bits of `file` when it exists; nothing when it does not.
void restrict_to_owner(const std::filesystem::path& file);

// From the call on, whatever this process and the helper processes it starts create (the
// web view's cache of the service's images, its storage) is the owner's alone: the umask
// becomes 077. Called once, before any helper process starts; the user's own umask is kept
// for the desktop's programs the process starts (a browser opening a link).
void keep_new_files_private();

// While it lives, the umask is the user's own again, for starting a program of the
// desktop that is not ours. Nothing when keep_new_files_private was not called.
class UserUmask {
public:
    UserUmask();
    ~UserUmask();
    UserUmask(const UserUmask&) = delete;
    UserUmask& operator=(const UserUmask&) = delete;

private:
    mode_t ours_;
    bool swapped_;
};

}  // namespace velmor
