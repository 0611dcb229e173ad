// Writes the program's icon as a PNG file: velmor-draw-icon OUT.png SIZE. The build draws
// the tray image and the packaging icons with it.
#include <charconv>
#include <cstdio>
#include <cstring>
#include <fstream>

#include "config/app_icon.hpp"
#include "png/png_encoder.hpp"

int main(int argc, char** argv) {
    int size = 0;
    if (argc != 3 || std::from_chars(argv[2], argv[2] + std::strlen(argv[2]), size).ec != std::errc() || size < 1 ||
        size > 4096) {
        std::fprintf(stderr, "usage: velmor-draw-icon OUT.png SIZE (1 to 4096)\n");
        return 2;
    }
    const auto pixels = velmor::config::draw_app_icon(size);
    auto png = velmor::png::encode_png(pixels.data(), static_cast<std::uint32_t>(size),
                                       static_cast<std::uint32_t>(size));
    if (!png) {
        std::fprintf(stderr, "velmor-draw-icon: %s\n", png.error().c_str());
        return 1;
    }
    std::ofstream out(argv[1], std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(png->data()), static_cast<std::streamsize>(png->size()));
    if (!out.flush()) {
        std::fprintf(stderr, "velmor-draw-icon: cannot write %s\n", argv[1]);
        return 1;
    }
    return 0;
}
