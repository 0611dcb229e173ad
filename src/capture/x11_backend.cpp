#include "capture/x11_backend.hpp"

#include <sys/ipc.h>
#include <sys/shm.h>
#include <xcb/randr.h>
#include <xcb/shm.h>
#include <xcb/xcb.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "capture/pixels.hpp"

namespace velmor::capture {

namespace {

// Shared so that a segment still held by an image keeps its connection open.
using Connection = std::shared_ptr<xcb_connection_t>;
Connection open_connection(const char* display, int* screen_number) {
    xcb_connection_t* c = xcb_connect(display, screen_number);
    return c ? Connection(c, xcb_disconnect) : nullptr;
}

template <class T>
struct Reply {
    T* p = nullptr;
    ~Reply() { std::free(p); }
    T* operator->() const { return p; }
    explicit operator bool() const { return p != nullptr; }
};

struct ErrorFree {
    void operator()(xcb_generic_error_t* e) const { std::free(e); }
};
using XError = std::unique_ptr<xcb_generic_error_t, ErrorFree>;

std::string atom_name(xcb_connection_t* c, xcb_atom_t atom) {
    Reply<xcb_get_atom_name_reply_t> r{xcb_get_atom_name_reply(c, xcb_get_atom_name(c, atom), nullptr)};
    if (!r) return {};
    return std::string(xcb_get_atom_name_name(r.p), static_cast<std::size_t>(xcb_get_atom_name_name_length(r.p)));
}

// A System V shared-memory segment attached here and in the X server. It is marked for
// removal as soon as both sides hold it, so it cannot outlive the process.
class ShmSegment {
public:
    static std::shared_ptr<ShmSegment> create(const Connection& conn, std::size_t size) {
        xcb_connection_t* c = conn.get();
        const int id = shmget(IPC_PRIVATE, size, IPC_CREAT | 0600);
        if (id < 0) return nullptr;
        void* addr = shmat(id, nullptr, 0);
        if (addr == reinterpret_cast<void*>(-1)) {
            shmctl(id, IPC_RMID, nullptr);
            return nullptr;
        }
        auto seg = std::shared_ptr<ShmSegment>(new ShmSegment(conn, static_cast<std::uint8_t*>(addr), size));
        seg->xid_ = xcb_generate_id(c);
        XError err(xcb_request_check(c, xcb_shm_attach_checked(c, seg->xid_, static_cast<std::uint32_t>(id), 0)));
        shmctl(id, IPC_RMID, nullptr);
        if (err) return nullptr;
        seg->attached_ = true;
        return seg;
    }
    ~ShmSegment() {
        if (attached_) {
            xcb_shm_detach(conn_.get(), xid_);
            xcb_flush(conn_.get());
        }
        shmdt(addr_);
    }
    std::uint8_t* data() const { return addr_; }
    std::size_t size() const { return size_; }
    xcb_shm_seg_t xid() const { return xid_; }

private:
    ShmSegment(Connection c, std::uint8_t* addr, std::size_t size) : conn_(std::move(c)), addr_(addr), size_(size) {}
    Connection conn_;
    std::uint8_t* addr_;
    std::size_t size_;
    xcb_shm_seg_t xid_ = 0;
    bool attached_ = false;
};

class X11Backend final : public CaptureBackend {
public:
    X11Backend(std::optional<std::string> display, bool use_shm) : display_(std::move(display)), use_shm_(use_shm) {}
    ~X11Backend() override {
        segment_.reset();  // detaches while the connection is still open
    }

    Result<std::vector<ScreenInfo>, std::string> list_screens() override {
        if (auto err = connect(); !err.empty()) return fail(err);
        xcb_connection_t* c = conn_.get();
        // The root grows and shrinks with the monitor layout while the program runs.
        Reply<xcb_get_geometry_reply_t> geometry{xcb_get_geometry_reply(c, xcb_get_geometry(c, root_), nullptr)};
        if (!geometry) return fail(lost_connection());
        root_width_ = geometry->width;
        root_height_ = geometry->height;
        std::vector<ScreenInfo> screens;
        if (has_monitors_) {
            Reply<xcb_randr_get_monitors_reply_t> r{
                xcb_randr_get_monitors_reply(c, xcb_randr_get_monitors(c, root_, 1), nullptr)};
            if (r) {
                std::vector<ScreenInfo> others;
                for (auto it = xcb_randr_get_monitors_monitors_iterator(r.p); it.rem; xcb_randr_monitor_info_next(&it)) {
                    const xcb_randr_monitor_info_t* m = it.data;
                    ScreenInfo s{atom_name(c, m->name), m->x, m->y, m->width, m->height};
                    (m->primary ? screens : others).push_back(std::move(s));
                }
                screens.insert(screens.end(), others.begin(), others.end());
                return screens;
            }
            if (xcb_connection_has_error(c)) return fail(lost_connection());
        }
        // No monitor list: the root window is the one screen.
        screens.push_back({"root", 0, 0, root_width_, root_height_});
        return screens;
    }

    Result<Image, std::string> capture_screen(const ScreenInfo& screen) override {
        if (auto err = connect(); !err.empty()) return fail(err);
        if (screen.width == 0 || screen.height == 0) return fail(std::string("screen has no pixels"));
        if (screen.x < 0 || screen.y < 0 || std::uint64_t(screen.x) + screen.width > root_width_ ||
            std::uint64_t(screen.y) + screen.height > root_height_)
            return fail(std::string("screen lies outside the root window"));
        if (screen.width > 0xFFFF || screen.height > 0xFFFF) return fail(std::string("screen is too large"));
        if (bits_per_pixel_ != 32) return fail("unsupported pixel format: depth " + std::to_string(depth_));

        auto image = has_shm_ ? capture_shm(screen) : Result<Image, std::string>(fail(std::string()));
        if (!image && image.error().empty()) image = capture_plain(screen);
        if (!image) return image;
        if (msb_first_) {
            // X, R, G, B in memory: reverse each pixel to B, G, R, X.
            std::uint8_t* p = image->pixels.get();
            for (std::size_t i = 0; i < image->size(); i += 4) {
                std::swap(p[i], p[i + 3]);
                std::swap(p[i + 1], p[i + 2]);
            }
        }
        make_opaque(image->pixels.get(), std::size_t{image->width} * image->height);
        return image;
    }

    // The segment goes once no image holds it; the connection stays for the next capture.
    void release_buffers() override { segment_.reset(); }

private:
    std::string lost_connection() {
        conn_.reset();
        segment_.reset();
        return "lost the connection to the X server";
    }

    // Empty on success; reconnects after a broken connection.
    std::string connect() {
        if (conn_ && !xcb_connection_has_error(conn_.get())) return {};
        segment_.reset();
        conn_.reset();
        int screen_number = 0;
        Connection c = open_connection(display_ ? display_->c_str() : nullptr, &screen_number);
        if (!c || xcb_connection_has_error(c.get())) return "cannot connect to the X server";
        const xcb_setup_t* setup = xcb_get_setup(c.get());
        auto it = xcb_setup_roots_iterator(setup);
        for (int i = 0; i < screen_number && it.rem; ++i) xcb_screen_next(&it);
        if (!it.rem) return "the X server has no such screen";
        const xcb_screen_t* s = it.data;
        root_ = s->root;
        root_width_ = s->width_in_pixels;
        root_height_ = s->height_in_pixels;
        depth_ = s->root_depth;
        bits_per_pixel_ = 0;
        for (auto f = xcb_setup_pixmap_formats_iterator(setup); f.rem; xcb_format_next(&f))
            if (f.data->depth == depth_) bits_per_pixel_ = f.data->bits_per_pixel;
        msb_first_ = setup->image_byte_order == XCB_IMAGE_ORDER_MSB_FIRST;

        has_monitors_ = false;
        if (const auto* ext = xcb_get_extension_data(c.get(), &xcb_randr_id); ext && ext->present) {
            Reply<xcb_randr_query_version_reply_t> v{
                xcb_randr_query_version_reply(c.get(), xcb_randr_query_version(c.get(), 1, 5), nullptr)};
            has_monitors_ = v && (v->major_version > 1 || (v->major_version == 1 && v->minor_version >= 5));
        }
        has_shm_ = false;
        if (const auto* ext = use_shm_ ? xcb_get_extension_data(c.get(), &xcb_shm_id) : nullptr; ext && ext->present) {
            Reply<xcb_shm_query_version_reply_t> v{
                xcb_shm_query_version_reply(c.get(), xcb_shm_query_version(c.get()), nullptr)};
            has_shm_ = static_cast<bool>(v);
        }
        conn_ = std::move(c);
        return {};
    }

    // An empty error text means "shared memory did not work here; read it the plain way".
    Result<Image, std::string> capture_shm(const ScreenInfo& screen) {
        xcb_connection_t* c = conn_.get();
        const std::size_t size = std::size_t{screen.width} * screen.height * 4;
        // The segment is reused while no earlier image still holds it.
        if (!segment_ || segment_.use_count() > 1 || segment_->size() < size) {
            segment_.reset();
            segment_ = ShmSegment::create(conn_, size);
            if (!segment_) {
                has_shm_ = false;  // e.g. a server on another machine
                return fail(std::string());
            }
        }
        xcb_generic_error_t* raw_error = nullptr;
        Reply<xcb_shm_get_image_reply_t> r{xcb_shm_get_image_reply(
            c,
            xcb_shm_get_image(c, root_, static_cast<std::int16_t>(screen.x), static_cast<std::int16_t>(screen.y),
                              static_cast<std::uint16_t>(screen.width), static_cast<std::uint16_t>(screen.height),
                              ~0u, XCB_IMAGE_FORMAT_Z_PIXMAP, segment_->xid(), 0),
            &raw_error)};
        XError error(raw_error);
        if (!r) {
            if (xcb_connection_has_error(c)) return fail(lost_connection());
            return fail("the X server refused the image (error " + std::to_string(error ? error->error_code : 0) + ")");
        }
        if (r->size < size) return fail(std::string("the X server sent a short image"));
        Image image{screen.width, screen.height, std::shared_ptr<std::uint8_t[]>(segment_, segment_->data())};
        return image;
    }

    Result<Image, std::string> capture_plain(const ScreenInfo& screen) {
        xcb_connection_t* c = conn_.get();
        xcb_generic_error_t* raw_error = nullptr;
        Reply<xcb_get_image_reply_t> r{xcb_get_image_reply(
            c,
            xcb_get_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, root_, static_cast<std::int16_t>(screen.x),
                          static_cast<std::int16_t>(screen.y), static_cast<std::uint16_t>(screen.width),
                          static_cast<std::uint16_t>(screen.height), ~0u),
            &raw_error)};
        XError error(raw_error);
        if (!r) {
            if (xcb_connection_has_error(c)) return fail(lost_connection());
            return fail("the X server refused the image (error " + std::to_string(error ? error->error_code : 0) + ")");
        }
        const std::size_t size = std::size_t{screen.width} * screen.height * 4;
        if (static_cast<std::size_t>(xcb_get_image_data_length(r.p)) < size)
            return fail(std::string("the X server sent a short image"));
        // The reply is one malloc'd block; the pixels live inside it.
        std::uint8_t* data = xcb_get_image_data(r.p);
        std::shared_ptr<xcb_get_image_reply_t> holder(r.p, [](xcb_get_image_reply_t* p) { std::free(p); });
        r.p = nullptr;
        return Image{screen.width, screen.height, std::shared_ptr<std::uint8_t[]>(holder, data)};
    }

    std::optional<std::string> display_;
    bool use_shm_;
    Connection conn_;
    xcb_window_t root_ = 0;
    std::uint32_t root_width_ = 0, root_height_ = 0;
    std::uint8_t depth_ = 0, bits_per_pixel_ = 0;
    bool msb_first_ = false;
    bool has_monitors_ = false;
    bool has_shm_ = false;
    std::shared_ptr<ShmSegment> segment_;
};

}  // namespace

std::unique_ptr<CaptureBackend> make_x11_backend(std::optional<std::string> display, bool use_shm) {
    return std::make_unique<X11Backend>(std::move(display), use_shm);
}

}  // namespace velmor::capture
