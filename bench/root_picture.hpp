#pragma once
// Puts a PNG picture on the root window of the display, for benchmarks that capture the
// screen: a black screen would flatter any encoder. Start Xvfb with -noreset, so the picture
// outlives this connection.
#include <png.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

// Puts the picture on the root window (B, G, R, pad as the server stores 24-bit pixels).
inline bool set_root_picture(const char* file) {
    png_image img;
    std::memset(&img, 0, sizeof img);
    img.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&img, file)) return false;
    img.format = PNG_FORMAT_BGRA;
    std::vector<std::uint8_t> px(PNG_IMAGE_SIZE(img));
    if (!png_image_finish_read(&img, nullptr, px.data(), 0, nullptr)) return false;

    xcb_connection_t* c = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(c)) return false;
    xcb_screen_t* s = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    const std::uint32_t w = std::min<std::uint32_t>(img.width, s->width_in_pixels);
    const std::uint32_t h = std::min<std::uint32_t>(img.height, s->height_in_pixels);
    xcb_gcontext_t gc = xcb_generate_id(c);
    xcb_create_gc(c, gc, s->root, 0, nullptr);
    const std::size_t max_bytes = std::size_t{xcb_get_maximum_request_length(c)} * 4 - 64;
    const std::uint32_t rows_per = static_cast<std::uint32_t>(std::min<std::size_t>(h, max_bytes / (w * 4)));
    std::vector<std::uint8_t> strip(std::size_t{w} * rows_per * 4);
    for (std::uint32_t y0 = 0; y0 < h; y0 += rows_per) {
        const std::uint32_t rows = std::min(rows_per, h - y0);
        for (std::uint32_t y = 0; y < rows; ++y)
            std::memcpy(&strip[std::size_t{y} * w * 4], &px[(std::size_t{y0 + y} * img.width) * 4], w * 4);
        xcb_put_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, s->root, gc, static_cast<std::uint16_t>(w),
                      static_cast<std::uint16_t>(rows), 0, static_cast<std::int16_t>(y0), 0, s->root_depth,
                      static_cast<std::uint32_t>(std::size_t{w} * rows * 4), strip.data());
    }
    free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
    xcb_disconnect(c);
    return true;
}

