// The whole capture_screenshot work (grab, PNG, SHA-256, encryption, file write) against
// scrot and maim writing a PNG of the same screen, measured side by side in one run, plus
// each stage and each PNG encoder on the same pixels. On a Wayland desktop the grab goes
// through the screenshot portal and the tool beside it is grim; the picture is then the
// compositor's background, set by the caller.
//   capture_bench PICTURE.png [ROUNDS]     (inside the virtual desktop; see run-capture-bench)
#include <libdeflate.h>
#include <openssl/evp.h>
#include <png.h>
#include <spawn.h>
#include <spng.h>
#include <sys/wait.h>
#include <xcb/xcb.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "capture/backend.hpp"
#include "capture/byte_array_json.hpp"
#include "capture/capture_files.hpp"
#include "capture/crypto/cipher.hpp"
#include "capture/pixels.hpp"
#include "png/png_encoder.hpp"
#include "root_picture.hpp"

extern char** environ;

namespace fs = std::filesystem;
using namespace velmor::capture;
using velmor::png::encode_png;
using velmor::png::PngOptions;
namespace detail = velmor::png::detail;
using Clock = std::chrono::steady_clock;

namespace {

double ms_since(Clock::time_point t0) { return std::chrono::duration<double, std::milli>(Clock::now() - t0).count(); }

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

// Runs a command and waits for it; the whole process is what the user pays for.
double run_process(const std::vector<std::string>& args) {
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    const auto t0 = Clock::now();
    pid_t pid;
    if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return -1;
    int status = 0;
    waitpid(pid, &status, 0);
    const double t = ms_since(t0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? t : -1;
}

std::vector<std::uint8_t> libpng_encode(const std::uint8_t* rgba, std::uint32_t w, std::uint32_t h, int filters) {
    std::vector<std::uint8_t> out;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return {};
    }
    png_set_write_fn(
        png, &out,
        [](png_structp p, png_bytep data, png_size_t n) {
            auto* o = static_cast<std::vector<std::uint8_t>*>(png_get_io_ptr(p));
            o->insert(o->end(), data, data + n);
        },
        nullptr);
    png_set_IHDR(png, info, w, h, 8, PNG_COLOR_TYPE_RGBA, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    png_set_compression_level(png, 1);
    png_set_filter(png, 0, filters);
    png_write_info(png, info);
    for (std::uint32_t y = 0; y < h; ++y) png_write_row(png, rgba + std::size_t{y} * w * 4);
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    return out;
}

std::vector<std::uint8_t> spng_encode(const std::uint8_t* rgba, std::uint32_t w, std::uint32_t h) {
    spng_ctx* ctx = spng_ctx_new(SPNG_CTX_ENCODER);
    spng_set_option(ctx, SPNG_ENCODE_TO_BUFFER, 1);
    spng_set_option(ctx, SPNG_IMG_COMPRESSION_LEVEL, 1);
    spng_set_option(ctx, SPNG_FILTER_CHOICE, SPNG_FILTER_CHOICE_ALL);
    spng_ihdr ihdr{};
    ihdr.width = w;
    ihdr.height = h;
    ihdr.bit_depth = 8;
    ihdr.color_type = SPNG_COLOR_TYPE_TRUECOLOR_ALPHA;
    spng_set_ihdr(ctx, &ihdr);
    std::vector<std::uint8_t> out;
    if (spng_encode_image(ctx, rgba, std::size_t{w} * h * 4, SPNG_FMT_PNG, SPNG_ENCODE_FINALIZE) == 0) {
        std::size_t len = 0;
        int err = 0;
        void* buf = spng_get_png_buffer(ctx, &len, &err);
        if (buf) out.assign(static_cast<std::uint8_t*>(buf), static_cast<std::uint8_t*>(buf) + len);
        free(buf);
    }
    spng_ctx_free(ctx);
    return out;
}

void put_chunk(std::vector<std::uint8_t>& out, const char* type, const std::uint8_t* data, std::size_t n) {
    auto u32 = [&](std::uint32_t v) {
        for (int s = 24; s >= 0; s -= 8) out.push_back(static_cast<std::uint8_t>(v >> s));
    };
    u32(static_cast<std::uint32_t>(n));
    const std::size_t at = out.size();
    out.insert(out.end(), type, type + 4);
    if (n) out.insert(out.end(), data, data + n);
    u32(libdeflate_crc32(0, out.data() + at, out.size() - at));
}

// Our filters on every core, then one libdeflate zlib stream on one core (libdeflate has no
// flush, so its output cannot be split into joinable pieces).
std::vector<std::uint8_t> libdeflate_encode(const std::uint8_t* rgba, std::uint32_t w, std::uint32_t h, int level) {
    const std::size_t line = std::size_t{w} * 4 + 1;
    std::vector<std::uint8_t> filtered(line * h);
    const unsigned n = std::min(8u, std::max(1u, std::thread::hardware_concurrency()));
    {
        std::vector<std::jthread> workers;
        for (unsigned b = 0; b < n; ++b) {
            const auto first = static_cast<std::uint32_t>(std::uint64_t{h} * b / n);
            const auto end = static_cast<std::uint32_t>(std::uint64_t{h} * (b + 1) / n);
            workers.emplace_back([=, &filtered] { detail::filter_rows(rgba, w, first, end, &filtered[first * line]); });
        }
    }
    libdeflate_compressor* comp = libdeflate_alloc_compressor(level);
    std::vector<std::uint8_t> z(libdeflate_zlib_compress_bound(comp, filtered.size()));
    z.resize(libdeflate_zlib_compress(comp, filtered.data(), filtered.size(), z.data(), z.size()));
    libdeflate_free_compressor(comp);
    std::vector<std::uint8_t> out = {137, 80, 78, 71, 13, 10, 26, 10};
    const std::uint8_t ihdr[13] = {static_cast<std::uint8_t>(w >> 24), static_cast<std::uint8_t>(w >> 16),
                                   static_cast<std::uint8_t>(w >> 8),  static_cast<std::uint8_t>(w),
                                   static_cast<std::uint8_t>(h >> 24), static_cast<std::uint8_t>(h >> 16),
                                   static_cast<std::uint8_t>(h >> 8),  static_cast<std::uint8_t>(h),
                                   8, 6, 0, 0, 0};
    put_chunk(out, "IHDR", ihdr, 13);
    put_chunk(out, "IDAT", z.data(), z.size());
    put_chunk(out, "IEND", nullptr, 0);
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: capture_bench PICTURE.png [ROUNDS]\n");
        return 2;
    }
    const int rounds = argc > 2 ? std::atoi(argv[2]) : 11;
    const char* wayland_display = std::getenv("WAYLAND_DISPLAY");
    const bool wayland = wayland_display != nullptr && *wayland_display != '\0';
    if (!wayland && !set_root_picture(argv[1])) {
        std::fprintf(stderr, "cannot put %s on the root window\n", argv[1]);
        return 1;
    }
    const fs::path work = fs::temp_directory_path() / ("velmor-capture-bench-" + std::to_string(getpid()));
    fs::create_directories(work / "data");
    velmor::AppData app(work / "data");

    // Warm-up: the key is created or loaded once per process, as in the program.
    auto warm = capture_screens(app, false);
    if (!warm || warm->captures.empty()) {
        std::fprintf(stderr, "capture failed: %s\n", warm ? "no capture" : warm.error().display().c_str());
        return 1;
    }
    const auto w = warm->captures[0].width, h = warm->captures[0].height;
    // The PNG size is that of the last round: a compositor may still be drawing its
    // background at the warm-up.
    std::size_t our_png = fs::file_size(warm->captures[0].path) - 28;
    fs::remove(warm->captures[0].path);

    struct Tool {
        const char* name;
        std::vector<std::string> command;  // writes the PNG to its last argument
        std::vector<double> times;
    };
    const std::string shot = (work / "tool.png").string();
    std::vector<Tool> tools;
    if (wayland)
        tools.push_back({"grim", {"grim", shot}, {}});
    else
        tools = {{"scrot", {"scrot", "-o", shot}, {}}, {"maim", {"maim", shot}, {}}};
    std::vector<double> ours;
    std::vector<std::size_t> tool_png(tools.size(), 0);
    for (int r = 0; r < rounds; ++r) {
        const auto t0 = Clock::now();
        auto resp = capture_screens(app, false);
        ours.push_back(ms_since(t0));
        if (resp)
            for (const auto& c : resp->captures) {
                our_png = fs::file_size(c.path) - 28;
                fs::remove(c.path);
            }
        for (std::size_t i = 0; i < tools.size(); ++i) {
            tools[i].times.push_back(run_process(tools[i].command));
            tool_png[i] = fs::exists(shot) ? fs::file_size(shot) : 0;
        }
    }
    const double t_ours = median(ours);
    double faster = 1e300;
    for (const auto& t : tools) faster = std::min(faster, median(t.times));

    std::printf("screen %ux%u (%s), %d rounds, medians, %u hardware threads\n", w, h,
                wayland ? "Wayland, screenshot portal" : "X11", rounds, std::thread::hardware_concurrency());
    std::printf("  %-34s %9s %11s\n", "whole capture", "time ms", "PNG bytes");
    std::printf("  %-34s %9.1f %11zu\n", "capture_screenshot (ours)", t_ours, our_png);
    for (std::size_t i = 0; i < tools.size(); ++i)
        std::printf("  %-34s %9.1f %11zu\n", tools[i].name, median(tools[i].times), tool_png[i]);
    // The goals are X11's; through the portal our capture contains a grim run of its own.
    std::printf("  time ours / faster tool: %.2f%s   PNG ours / %s: %.2f%s\n", t_ours / faster,
                wayland ? "" : " (goal <= 0.50)", tools.back().name,
                tool_png.back() ? double(our_png) / tool_png.back() : 0.0, wayland ? "" : " (goal <= 1.30)");

    // Stages of one capture.
    auto& backend = default_backend();
    auto screens = backend.list_screens();
    std::vector<double> grab, swap, encode, sha, seal, write;
    std::vector<std::uint8_t> rgba;
    for (int r = 0; r < rounds; ++r) {
        auto t0 = Clock::now();
        auto image = backend.capture_screen((*screens)[0]);
        grab.push_back(ms_since(t0));
        t0 = Clock::now();
        swap_red_blue(image->pixels.get(), std::size_t{image->width} * image->height);
        swap.push_back(ms_since(t0));
        t0 = Clock::now();
        auto png = encode_png(image->pixels.get(), image->width, image->height);
        encode.push_back(ms_since(t0));
        t0 = Clock::now();
        unsigned char d[32];
        unsigned int dn = 0;
        EVP_Digest(png->data(), png->size(), d, &dn, EVP_sha256(), nullptr);
        sha.push_back(ms_since(t0));
        t0 = Clock::now();
        auto payload = velmor::capture::crypto::encrypt_bytes(*png);
        seal.push_back(ms_since(t0));
        t0 = Clock::now();
        FILE* f = std::fopen((work / "stage.bin").c_str(), "wb");
        std::fwrite(payload->nonce.data(), 1, 12, f);
        std::fwrite(payload->ciphertext.data(), 1, payload->ciphertext.size(), f);
        std::fclose(f);
        write.push_back(ms_since(t0));
        if (r == 0) rgba.assign(image->pixels.get(), image->pixels.get() + image->size());
    }
    std::printf("  stages (ms): grab %.1f, B/R swap %.1f, PNG %.1f, SHA-256 %.1f, AES-GCM %.1f, write %.1f\n",
                median(grab), median(swap), median(encode), median(sha), median(seal), median(write));

    // Encoders on the same pixels.
    struct Encoder {
        std::string name;
        std::function<std::vector<std::uint8_t>()> run;
    };
    std::vector<Encoder> encoders;
    for (unsigned t : {8u, 4u, 2u, 1u})
        encoders.push_back({"ours, libdeflate-1 bands x" + std::to_string(t),
                            [&, t] { return *encode_png(rgba.data(), w, h, {t, PngOptions::Deflate::Libdeflate}); }});
    for (unsigned t : {8u, 1u})
        encoders.push_back({"ours, zlib-1 bands x" + std::to_string(t),
                            [&, t] { return *encode_png(rgba.data(), w, h, {t, PngOptions::Deflate::Zlib}); }});
    encoders.push_back({"libdeflate-1, one stream", [&] { return libdeflate_encode(rgba.data(), w, h, 1); }});
    encoders.push_back({"libpng zlib-1, all filters", [&] { return libpng_encode(rgba.data(), w, h, PNG_ALL_FILTERS); }});
    encoders.push_back({"libpng zlib-1, up filter", [&] { return libpng_encode(rgba.data(), w, h, PNG_FILTER_UP); }});
    encoders.push_back({"libspng zlib-1, all filters", [&] { return spng_encode(rgba.data(), w, h); }});
    std::printf("  %-34s %9s %11s\n", "PNG encoder", "time ms", "bytes");
    const int enc_rounds = std::max(3, rounds / 2);
    for (const auto& e : encoders) {
        std::vector<double> times;
        std::size_t size = 0;
        for (int r = 0; r < enc_rounds; ++r) {
            const auto t0 = Clock::now();
            size = e.run().size();
            times.push_back(ms_since(t0));
        }
        std::printf("  %-34s %9.1f %11zu\n", e.name.c_str(), median(times), size);
    }
    // read_capture_file's answer: the PNG as a JSON array of numbers.
    {
        const auto png = *encode_png(rgba.data(), w, h);
        std::vector<double> direct, tree;
        std::size_t length = 0;
        for (int r = 0; r < enc_rounds; ++r) {
            auto t0 = Clock::now();
            length = byte_array_json(png).size();
            direct.push_back(ms_since(t0));
            t0 = Clock::now();
            (void)nlohmann::json(png).dump();
            tree.push_back(ms_since(t0));
        }
        std::printf("  PNG as JSON array (%zu chars): direct writer %.1f ms, through nlohmann::json %.1f ms\n", length,
                    median(direct), median(tree));
    }
    fs::remove_all(work);
    return 0;
}
