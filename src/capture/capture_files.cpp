#include "capture/capture_files.hpp"

#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <system_error>

#include "capture/crypto/cipher.hpp"
#include "capture/pixels.hpp"
#include "capture/png_encoder.hpp"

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

// Paths are bytes; the JSON answer needs UTF-8, so invalid sequences become U+FFFD.
std::string lossy_utf8(const std::string& in) {
    std::string out;
    out.reserve(in.size());
    const auto* s = reinterpret_cast<const unsigned char*>(in.data());
    const std::size_t n = in.size();
    std::size_t i = 0;
    while (i < n) {
        const unsigned char c = s[i];
        std::size_t len = 0;
        std::uint32_t min = 0;
        if (c < 0x80) len = 1;
        else if (c >= 0xC2 && c <= 0xDF) len = 2, min = 0x80;
        else if (c >= 0xE0 && c <= 0xEF) len = 3, min = 0x800;
        else if (c >= 0xF0 && c <= 0xF4) len = 4, min = 0x10000;
        bool valid = len > 0 && i + len <= n;
        std::uint32_t cp = len == 1 ? c : (c & (0x7F >> len));
        for (std::size_t k = 1; valid && k < len; ++k) {
            if ((s[i + k] & 0xC0) != 0x80) valid = false;
            cp = (cp << 6) | (s[i + k] & 0x3F);
        }
        if (valid && len > 1 && (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))) valid = false;
        if (valid) {
            out.append(in, i, len);
            i += len;
        } else {
            out += "\xEF\xBF\xBD";
            // Skip the longest prefix of a sequence that could still have been valid.
            std::size_t skip = 1;
            if (len > 1)
                while (skip < len && i + skip < n && (s[i + skip] & 0xC0) == 0x80) ++skip;
            i += skip;
        }
    }
    return out;
}

Status<CaptureError> write_capture_file(const fs::path& path, const crypto::EncryptedPayload& payload) {
    Fd file{::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666)};
    if (file.fd < 0) return fail(CaptureError::io_errno(errno));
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

Result<std::vector<std::uint8_t>, CaptureError> read_whole_file(const std::string& path) {
    Fd file{::open(path.c_str(), O_RDONLY | O_CLOEXEC)};
    if (file.fd < 0) return fail(CaptureError::io_errno(errno));
    std::vector<std::uint8_t> bytes;
    struct stat st {};
    if (::fstat(file.fd, &st) == 0 && S_ISREG(st.st_mode)) bytes.reserve(static_cast<std::size_t>(st.st_size) + 1);
    std::size_t used = 0;
    for (;;) {
        if (bytes.size() == used) bytes.resize(std::max<std::size_t>(used * 2, std::max<std::size_t>(bytes.capacity(), 64 * 1024)));
        const ssize_t n = ::read(file.fd, bytes.data() + used, bytes.size() - used);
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

// Whether `candidate` equals `base` or lies below it, compared by whole path components.
bool starts_with_components(const fs::path& candidate, const fs::path& base) {
    auto c = candidate.begin();
    for (auto b = base.begin(); b != base.end(); ++b, ++c) {
        if (b->empty()) continue;  // a trailing separator on the base
        if (c == candidate.end() || *c != *b) return false;
    }
    return true;
}

}  // namespace

Status<CaptureError> ensure_app_data_path(const shell::ShellHandle& app, const std::string& path) {
    auto dir = app.data_directory();
    if (!dir) return fail(CaptureError::io(dir.error()));
    std::error_code ec;
    fs::path base = fs::canonical(*dir, ec);
    if (ec) base = *dir;
    fs::path candidate = fs::canonical(fs::path(path), ec);
    if (ec) candidate = fs::path(path);
    if (!starts_with_components(candidate, base)) return fail(CaptureError::not_supported(kOutsideDataDir));
    return {};
}

Result<CaptureResponse, CaptureError> capture_screens(const shell::ShellHandle& app, bool capture_all,
                                                      CaptureBackend& backend, crypto::KeyCell& key) {
    auto screens = backend.list_screens();
    if (!screens) return fail(CaptureError::capture_failed(screens.error()));
    if (screens->empty()) return fail(CaptureError::not_supported(kNoDisplays));

    auto dir = app.data_directory();
    if (!dir) return fail(CaptureError::io(dir.error()));
    const fs::path folder = *dir / kCapturesFolder;
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec) return fail(CaptureError::io_errno(ec.value()));

    CaptureResponse response;
    const std::size_t count = capture_all ? screens->size() : 1;
    for (std::size_t i = 0; i < count; ++i) {
        auto image = backend.capture_screen((*screens)[i]);
        if (!image) {
            std::fprintf(stderr, "monitor %zu capture failed: %s\n", i, image.error().c_str());
            continue;
        }
        swap_red_blue(image->pixels.get(), std::size_t{image->width} * image->height);
        auto png = encode_png(image->pixels.get(), image->width, image->height);
        const std::uint32_t width = image->width, height = image->height;
        image->pixels.reset();  // the screen buffer is free for the next screen
        if (!png) return fail(CaptureError::capture_failed(png.error()));
        const std::string digest = sha256_hex(*png);
        auto payload = crypto::encrypt_bytes(*png, key);
        if (!payload) return fail(CaptureError::crypto(std::move(payload).error()));
        png->clear();
        png->shrink_to_fit();
        const fs::path file = folder / ("capture-" + digest + "-" + std::to_string(i) + ".bin");
        if (auto written = write_capture_file(file, *payload); !written) return fail(std::move(written).error());
        response.captures.push_back(
            {lossy_utf8(file.string()), digest, width, height, static_cast<std::uint32_t>(i), true});
    }
    return response;
}

Result<CaptureResponse, CaptureError> capture_screens(const shell::ShellHandle& app, bool capture_all) {
    return capture_screens(app, capture_all, default_backend(), crypto::KEY);
}

Result<std::vector<std::uint8_t>, CaptureError> read_capture(const shell::ShellHandle& app, const std::string& path,
                                                             crypto::KeyCell& key) {
    if (auto inside = ensure_app_data_path(app, path); !inside) return fail(std::move(inside).error());
    auto bytes = read_whole_file(path);
    if (!bytes) return fail(std::move(bytes).error());
    if (bytes->size() <= crypto::kNonceLength) return fail(CaptureError::not_supported(kCorruptedFile));
    const std::span<const std::uint8_t> all(*bytes);
    auto plain = crypto::decrypt_bytes(all.first<crypto::kNonceLength>(), all.subspan(crypto::kNonceLength), key);
    if (!plain) return fail(CaptureError::crypto(std::move(plain).error()));
    return std::move(plain).value();
}

Result<std::vector<std::uint8_t>, CaptureError> read_capture(const shell::ShellHandle& app, const std::string& path) {
    return read_capture(app, path, crypto::KEY);
}

Status<CaptureError> delete_capture_file(const shell::ShellHandle& app, const std::string& path) {
    if (auto inside = ensure_app_data_path(app, path); !inside) return fail(std::move(inside).error());
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return {};
    if (::unlink(path.c_str()) != 0) return fail(CaptureError::io_errno(errno));
    return {};
}

}  // namespace velmor::capture
