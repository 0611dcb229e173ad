#include "capture/capture_files.hpp"

#include <fcntl.h>
#include <malloc.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <system_error>

#include "capture/capture_path.hpp"
#include "capture/crypto/cipher.hpp"
#include "capture/pixels.hpp"
#include "png/png_encoder.hpp"
#include "common/private_files.hpp"
#include "common/utf8_text.hpp"

namespace velmor::capture {

namespace fs = std::filesystem;

namespace {

struct Fd {
    int fd = -1;
    ~Fd() {
        if (fd >= 0) ::close(fd);
    }
};

std::string sha256_hex(std::span<const std::uint8_t> bytes) {
    unsigned char digest[32];
    unsigned int length = 0;
    EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr);
    static constexpr char kHex[] = "0123456789abcdef";
    std::string hex(64, '0');
    for (int i = 0; i < 32; ++i) {
        hex[2 * i] = kHex[digest[i] >> 4];
        hex[2 * i + 1] = kHex[digest[i] & 15];
    }
    return hex;
}

// The captures folder of the data directory, made 0700 when missing, as an open handle.
// The data directory may be reached through a link (the user's choice); the captures
// folder is the program's own: a link in its place is refused, never written through, and
// the mode is narrowed through the handle, so no other folder's mode is changed.
Status<CaptureError> open_captures_folder(const fs::path& data_dir, Fd& folder) {
    if (std::error_code ec = create_private_directory(data_dir)) return fail(CaptureError::io_errno(ec.value()));
    Fd data{::open(data_dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
    if (data.fd < 0) return fail(CaptureError::io_errno(errno));
    if (::mkdirat(data.fd, kCapturesFolder, 0700) != 0 && errno != EEXIST) return fail(CaptureError::io_errno(errno));
    folder.fd = ::openat(data.fd, kCapturesFolder, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (folder.fd < 0) return fail(CaptureError::io_errno(errno));
    struct stat st {};
    if (::fstat(folder.fd, &st) != 0) return fail(CaptureError::io_errno(errno));
    if ((st.st_mode & 077) != 0 && ::fchmod(folder.fd, st.st_mode & 07700) != 0)
        return fail(CaptureError::io_errno(errno));
    return {};
}

Status<CaptureError> write_capture_file(const Fd& folder, const std::string& name,
                                        const crypto::EncryptedPayload& payload) {
    // Never through a link planted under a capture's name.
    Fd file{::openat(folder.fd, name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, kPrivateFileMode)};
    if (file.fd < 0) return fail(CaptureError::io_errno(errno));
    (void)::fchmod(file.fd, kPrivateFileMode);  // a file of that name made before stays no wider
    iovec parts[2] = {
        {const_cast<std::uint8_t*>(payload.nonce.data()), payload.nonce.size()},
        {const_cast<std::uint8_t*>(payload.ciphertext.data()), payload.ciphertext.size()},
    };
    int first = 0;
    while (first < 2) {
        const ssize_t n = ::writev(file.fd, parts + first, 2 - first);
        if (n < 0) {
            if (errno == EINTR) continue;
            return fail(CaptureError::io_errno(errno));
        }
        std::size_t left = static_cast<std::size_t>(n);
        while (first < 2 && left >= parts[first].iov_len) left -= parts[first++].iov_len;
        if (first < 2) {
            parts[first].iov_base = static_cast<std::uint8_t*>(parts[first].iov_base) + left;
            parts[first].iov_len -= left;
        }
    }
    const int fd = file.fd;
    file.fd = -1;
    if (::close(fd) != 0 && errno != EINTR) return fail(CaptureError::io_errno(errno));
    return {};
}

}  // namespace

Result<CaptureResponse, CaptureError> capture_screens(const AppData& app, bool capture_all,
                                                      CaptureBackend& backend, crypto::KeyCell& key) {
    struct Release {
        CaptureBackend& backend;
        ~Release() { backend.release_buffers(); }
    } release{backend};
    auto screens = backend.list_screens();
    if (!screens) return fail(CaptureError::capture_failed(screens.error()));
    if (screens->empty()) return fail(CaptureError::not_supported(kNoDisplays));

    auto dir = app.data_directory();
    if (!dir) return fail(CaptureError::io(dir.error()));
    const fs::path folder_path = *dir / kCapturesFolder;
    Fd folder;
    if (auto opened = open_captures_folder(*dir, folder); !opened) return fail(std::move(opened).error());

    CaptureResponse response;
    const std::size_t count = capture_all ? screens->size() : 1;
    for (std::size_t i = 0; i < count; ++i) {
        auto image = backend.capture_screen((*screens)[i]);
        if (!image) {
            std::fprintf(stderr, "monitor %zu capture failed: %s\n", i, image.error().c_str());
            continue;
        }
        swap_red_blue(image->pixels.get(), std::size_t{image->width} * image->height);
        auto png = png::encode_png(image->pixels.get(), image->width, image->height);
        const std::uint32_t width = image->width, height = image->height;
        image->pixels.reset();  // the screen buffer is free for the next screen
        // The encoder's bands ran on threads of their own, each allocating from a heap of its
        // own that keeps what it freed: without this, a band's rows stayed in memory until the
        // next capture, minutes later (about 5 MB at 1080p, four times that per 4K screen).
        malloc_trim(0);
        if (!png) return fail(CaptureError::capture_failed(png.error()));
        const std::string digest = sha256_hex(*png);
        auto payload = crypto::encrypt_bytes(*png, key);
        if (!payload) return fail(CaptureError::crypto(std::move(payload).error()));
        OPENSSL_cleanse(png->data(), png->size());  // encrypted now: the clear copy goes
        png->clear();
        png->shrink_to_fit();
        const std::string name = "capture-" + digest + "-" + std::to_string(i) + ".bin";
        if (auto written = write_capture_file(folder, name, *payload); !written) return fail(std::move(written).error());
        response.captures.push_back(
            {utf8_lossy((folder_path / name).string()), digest, width, height, static_cast<std::uint32_t>(i), true});
    }
    return response;
}

Result<CaptureResponse, CaptureError> capture_screens(const AppData& app, bool capture_all) {
    return capture_screens(app, capture_all, default_backend(), crypto::KEY);
}

Result<std::vector<std::uint8_t>, CaptureError> read_capture(const AppData& app, const std::string& path,
                                                             crypto::KeyCell& key) {
    auto file = ensure_app_data_path(app, path);
    if (!file) return fail(std::move(file).error());
    auto bytes = read_capture_bytes(*file);
    if (!bytes) return fail(std::move(bytes).error());
    if (bytes->size() <= crypto::kNonceLength) return fail(CaptureError::not_supported(kCorruptedFile));
    const std::span<const std::uint8_t> all(*bytes);
    auto plain = crypto::decrypt_bytes(all.first<crypto::kNonceLength>(), all.subspan(crypto::kNonceLength), key);
    if (!plain) return fail(CaptureError::crypto(std::move(plain).error()));
    return std::move(plain).value();
}

Result<std::vector<std::uint8_t>, CaptureError> read_capture(const AppData& app, const std::string& path) {
    return read_capture(app, path, crypto::KEY);
}

Status<CaptureError> delete_capture_file(const AppData& app, const std::string& path) {
    auto file = ensure_app_data_path(app, path);
    if (!file) return fail(std::move(file).error());
    return remove_capture(*file);
}

}  // namespace velmor::capture
