// Capture on the real X server of the virtual desktop: a known picture is drawn onto the
// root window, captured through capture_screens, decrypted here with the key read back from
// the Secret Service, decoded with libpng and compared pixel by pixel.
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <xcb/xcb.h>

#include <fstream>
#include <string>

#include "capture/capture_files.hpp"
#include "common/base64.hpp"
#include "capture/x11_backend.hpp"
#include "test_support.hpp"

namespace velmor::capture::testing {
namespace {

// R, G, B of the test picture at (x, y): all three channels vary differently, so a swapped
// channel order or a shifted row shows.
std::array<std::uint8_t, 3> picture(std::uint32_t x, std::uint32_t y) {
    return {static_cast<std::uint8_t>(x * 3 + y), static_cast<std::uint8_t>(y * 5 + (x >> 4)),
            static_cast<std::uint8_t>((x ^ y) * 7 + 40)};
}

class XServer {
public:
    XServer() {
        conn_ = xcb_connect(nullptr, nullptr);
        if (xcb_connection_has_error(conn_)) throw std::runtime_error("no X server");
        screen_ = xcb_setup_roots_iterator(xcb_get_setup(conn_)).data;
    }
    ~XServer() { xcb_disconnect(conn_); }
    xcb_connection_t* conn() const { return conn_; }
    xcb_window_t root() const { return screen_->root; }
    std::uint32_t width() const { return screen_->width_in_pixels; }
    std::uint32_t height() const { return screen_->height_in_pixels; }

    // Puts the picture on the root window, in strips that fit a request.
    void draw_picture() {
        const std::uint32_t w = width(), h = height();
        xcb_gcontext_t gc = xcb_generate_id(conn_);
        xcb_create_gc(conn_, gc, root(), 0, nullptr);
        const std::size_t max_bytes = std::size_t{xcb_get_maximum_request_length(conn_)} * 4 - 64;
        const std::uint32_t rows_per_strip = static_cast<std::uint32_t>(std::min<std::size_t>(h, max_bytes / (w * 4)));
        std::vector<std::uint8_t> strip(std::size_t{w} * rows_per_strip * 4);
        for (std::uint32_t y0 = 0; y0 < h; y0 += rows_per_strip) {
            const std::uint32_t rows = std::min(rows_per_strip, h - y0);
            for (std::uint32_t y = 0; y < rows; ++y)
                for (std::uint32_t x = 0; x < w; ++x) {
                    const auto c = picture(x, y0 + y);
                    std::uint8_t* p = &strip[(std::size_t{y} * w + x) * 4];
                    p[0] = c[2], p[1] = c[1], p[2] = c[0], p[3] = 0;  // the server's B, G, R, pad
                }
            xcb_put_image(conn_, XCB_IMAGE_FORMAT_Z_PIXMAP, root(), gc, static_cast<std::uint16_t>(w),
                          static_cast<std::uint16_t>(rows), 0, static_cast<std::int16_t>(y0), 0, screen_->root_depth,
                          static_cast<std::uint32_t>(std::size_t{w} * rows * 4), strip.data());
        }
        xcb_free_gc(conn_, gc);
        free(xcb_get_input_focus_reply(conn_, xcb_get_input_focus(conn_), nullptr));  // round trip: all drawn
    }

    xcb_atom_t atom(const char* name) {
        auto* r = xcb_intern_atom_reply(conn_, xcb_intern_atom(conn_, 0, static_cast<std::uint16_t>(strlen(name)), name),
                                        nullptr);
        const xcb_atom_t a = r ? r->atom : xcb_atom_t{XCB_ATOM_NONE};
        free(r);
        return a;
    }

private:
    xcb_connection_t* conn_;
    xcb_screen_t* screen_;
};

// Opens a capture file the way a reader outside this module would: the key from the
// Secret Service entry, the nonce from the first 12 bytes, the tag from the last 16.
std::vector<std::uint8_t> open_capture_file(const std::string& path) {
    auto text = real_key_entry().read();
    EXPECT_TRUE(text && text->has_value());
    if (!text || !text->has_value()) return {};
    auto key = velmor::base64_decode_strict(**text);
    EXPECT_TRUE(key && key->size() == 32);
    const auto file = read_file(path);
    EXPECT_GT(file.size(), 28u);
    if (!key || file.size() <= 28) return {};
    std::vector<std::uint8_t> plain(file.size() - 28);
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    int n = 0, tail = 0;
    EVP_DecryptInit_ex(ctx, EVP_aes_256_gcm(), nullptr, key->data(), file.data());
    EVP_DecryptUpdate(ctx, plain.data(), &n, file.data() + 12, static_cast<int>(plain.size()));
    EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_TAG, 16, const_cast<std::uint8_t*>(file.data() + file.size() - 16));
    const bool ok = EVP_DecryptFinal_ex(ctx, plain.data() + n, &tail) == 1;
    EVP_CIPHER_CTX_free(ctx);
    EXPECT_TRUE(ok) << "the file must authenticate under the stored key";
    return ok ? plain : std::vector<std::uint8_t>{};
}

// Counts the pixels of the decoded capture that differ from the picture at (x0 + x, y0 + y).
std::size_t mismatches(const DecodedPng& png, std::uint32_t x0, std::uint32_t y0) {
    std::size_t bad = 0;
    for (std::uint32_t y = 0; y < png.height; ++y)
        for (std::uint32_t x = 0; x < png.width; ++x) {
            const std::uint8_t* p = &png.rgba[(std::size_t{y} * png.width + x) * 4];
            const auto want = picture(x0 + x, y0 + y);
            if (p[0] != want[0] || p[1] != want[1] || p[2] != want[2] || p[3] != 255) ++bad;
        }
    return bad;
}

// System V segments mapped in this process: the shared-memory read's screen buffer.
std::size_t attached_segments() {
    std::ifstream maps("/proc/self/maps");
    std::size_t n = 0;
    for (std::string line; std::getline(maps, line);) n += line.find("/SYSV") != std::string::npos;
    return n;
}

class X11Capture : public ::testing::TestWithParam<bool> {
protected:
    TempDir dir;
    AppData app = dir.app();
    std::unique_ptr<crypto::KeyCell> key = real_key_cell();
    XServer x;
};

TEST_P(X11Capture, CapturesWhatIsOnTheScreen) {
    x.draw_picture();
    auto backend = make_x11_backend(std::nullopt, /*use_shm=*/GetParam());
    const std::size_t segments = attached_segments();
    auto response = capture_screens(app, false, *backend, *key);
    ASSERT_TRUE(response) << response.error().display();
    ASSERT_EQ(response->captures.size(), 1u);
    const auto& r = response->captures[0];
    EXPECT_EQ(r.width, x.width());
    EXPECT_EQ(r.height, x.height());

    const auto png = open_capture_file(r.path);
    auto decoded = decode_png(png);
    ASSERT_TRUE(decoded);
    EXPECT_EQ(mismatches(*decoded, 0, 0), 0u);

    // A capture keeps no screen-sized buffer until the next one, minutes later.
    EXPECT_EQ(attached_segments(), segments);

    // A second capture reuses the connection and still sees the screen as it is now.
    auto again = capture_screens(app, false, *backend, *key);
    ASSERT_TRUE(again);
    EXPECT_EQ(again->captures[0].sha256, r.sha256);
    EXPECT_EQ(attached_segments(), segments);
}

INSTANTIATE_TEST_SUITE_P(ReadPath, X11Capture, ::testing::Values(true, false),
                         [](const auto& info) { return info.param ? "SharedMemory" : "PlainGetImage"; });

TEST_F(X11Capture, EveryRandrMonitorIsAScreen) {
    x.draw_picture();
    const std::uint32_t w = x.width(), h = x.height();
    // Two monitors splitting the screen beside the primary one of the output, which must come first.
    // (xrandr defines them; libxcb's own encoding of this request is broken.)
    const std::string half = std::to_string(w / 2) + "/100x" + std::to_string(h) + "/100";
    ASSERT_EQ(std::system(("xrandr --setmonitor VELMOR-LEFT " + half + "+0+0 none").c_str()), 0);
    ASSERT_EQ(std::system(("xrandr --setmonitor VELMOR-RIGHT " + half + "+" + std::to_string(w / 2) + "+0 none").c_str()), 0);
    ASSERT_EQ(std::system("xrandr --output screen --primary 2>/dev/null; true"), 0);
    struct Restore {
        ~Restore() {
            (void)std::system("xrandr --delmonitor VELMOR-LEFT >/dev/null 2>&1");
            (void)std::system("xrandr --delmonitor VELMOR-RIGHT >/dev/null 2>&1");
        }
    } restore;

    auto backend = make_x11_backend();
    auto screens = backend->list_screens();
    ASSERT_TRUE(screens) << screens.error();
    std::vector<std::string> names;
    for (const auto& s : *screens) names.push_back(s.name);
    ASSERT_EQ(names.size(), 3u);
    EXPECT_EQ(names[0], "screen") << "the primary monitor comes first";
    EXPECT_EQ((std::vector<std::string>(names.begin() + 1, names.end())),
              (std::vector<std::string>{"VELMOR-LEFT", "VELMOR-RIGHT"}));

    auto response = capture_screens(app, true, *backend, *key);
    ASSERT_TRUE(response) << response.error().display();
    ASSERT_EQ(response->captures.size(), screens->size());
    for (const auto& r : response->captures) {
        const ScreenInfo& s = (*screens)[r.monitor_index];
        EXPECT_EQ(r.width, s.width);
        auto decoded = decode_png(open_capture_file(r.path));
        ASSERT_TRUE(decoded);
        EXPECT_EQ(mismatches(*decoded, static_cast<std::uint32_t>(s.x), static_cast<std::uint32_t>(s.y)), 0u) << s.name;
    }
}

}  // namespace
}  // namespace velmor::capture::testing
