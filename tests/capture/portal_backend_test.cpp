// The Wayland path: the screenshot portal backend against a stand-in portal on the private
// session bus (the virtual desktop has no compositor, so no real portal can run there).
// The stand-in speaks the portal's protocol: a request object named after the caller and
// the token, a Response signal with the image's URI.
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <png.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "capture/portal_backend.hpp"
#include "test_support.hpp"

namespace velmor::capture::testing {
namespace {

constexpr const char* kIntrospection = R"(
<node>
  <interface name="org.freedesktop.portal.Screenshot">
    <method name="Screenshot">
      <arg type="s" name="parent_window" direction="in"/>
      <arg type="a{sv}" name="options" direction="in"/>
      <arg type="o" name="handle" direction="out"/>
    </method>
    <property name="version" type="u" access="read"/>
  </interface>
  <interface name="org.freedesktop.portal.Request">
    <method name="Close"/>
  </interface>
</node>)";

std::array<std::uint8_t, 3> portal_picture(std::uint32_t x, std::uint32_t y) {
    return {static_cast<std::uint8_t>(x * 9), static_cast<std::uint8_t>(200 - y), static_cast<std::uint8_t>(x ^ y)};
}

class FakePortal {
public:
    // Image: a picture; Cancelled and Failed: the portal's responses 1 and 2; Silent: the
    // request is taken and never answered.
    enum class Answer { Image, Cancelled, Failed, Silent };
    std::atomic<Answer> answer{Answer::Image};
    std::atomic<int> requests{0};
    std::atomic<int> closed{0};
    std::string last_file;

    explicit FakePortal(fs::path folder) : folder_(std::move(folder)) {
        thread_ = std::thread([this] { run(); });
        std::unique_lock lock(mutex_);
        ready_cv_.wait(lock, [this] { return ready_; });
    }
    ~FakePortal() {
        g_main_loop_quit(loop_);
        thread_.join();
    }

private:
    void run() {
        GMainContext* ctx = g_main_context_new();
        g_main_context_push_thread_default(ctx);
        loop_ = g_main_loop_new(ctx, FALSE);
        gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
        conn_ = g_dbus_connection_new_for_address_sync(
            address,
            GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                 G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, nullptr, nullptr);
        g_free(address);
        GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kIntrospection, nullptr);
        static const GDBusInterfaceVTable vtable = {&FakePortal::on_call, &FakePortal::on_get, nullptr, {}};
        g_dbus_connection_register_object(conn_, "/org/freedesktop/portal/desktop", node->interfaces[0], &vtable,
                                          this, nullptr, nullptr);
        request_interface_ = node->interfaces[1];
        GVariant* owned = g_dbus_connection_call_sync(
            conn_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
            g_variant_new("(su)", "org.freedesktop.portal.Desktop", 4u /* do not queue */), nullptr,
            G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
        if (owned) g_variant_unref(owned);
        {
            std::lock_guard lock(mutex_);
            ready_ = true;
        }
        ready_cv_.notify_all();
        g_main_loop_run(loop_);
        g_dbus_node_info_unref(node);
        g_object_unref(conn_);
        g_main_loop_unref(loop_);
        g_main_context_pop_thread_default(ctx);
        g_main_context_unref(ctx);
    }

    static GVariant* on_get(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GError**,
                            gpointer) {
        return g_variant_new_uint32(2);
    }

    static void on_call(GDBusConnection* conn, const gchar* sender, const gchar*, const gchar*, const gchar*,
                        GVariant* params, GDBusMethodInvocation* invocation, gpointer self_ptr) {
        auto* self = static_cast<FakePortal*>(self_ptr);
        ++self->requests;
        GVariant* options = nullptr;
        const gchar* parent = nullptr;
        g_variant_get(params, "(&s@a{sv})", &parent, &options);
        const gchar* token = "none";
        g_variant_lookup(options, "handle_token", "&s", &token);
        std::string name = sender + 1;
        for (char& c : name)
            if (c == '.') c = '_';
        const std::string handle = "/org/freedesktop/portal/desktop/request/" + name + "/" + token;
        g_variant_unref(options);
        if (self->answer == Answer::Silent) {
            static const GDBusInterfaceVTable request_vtable = {&FakePortal::on_request_call, nullptr, nullptr, {}};
            g_dbus_connection_register_object(conn, handle.c_str(), self->request_interface_, &request_vtable, self,
                                              nullptr, nullptr);
            g_dbus_method_invocation_return_value(invocation, g_variant_new("(o)", handle.c_str()));
            return;
        }
        g_dbus_method_invocation_return_value(invocation, g_variant_new("(o)", handle.c_str()));

        GVariantBuilder results;
        g_variant_builder_init(&results, G_VARIANT_TYPE_VARDICT);
        guint32 response = self->answer == Answer::Failed ? 2 : 1;
        if (self->answer == Answer::Image) {
            response = 0;
            self->last_file = (self->folder_ / ("Screenshot-" + std::to_string(self->requests) + ".png")).string();
            write_picture(self->last_file);
            gchar* uri = g_filename_to_uri(self->last_file.c_str(), nullptr, nullptr);
            g_variant_builder_add(&results, "{sv}", "uri", g_variant_new_string(uri));
            g_free(uri);
        }
        g_dbus_connection_emit_signal(conn, sender, handle.c_str(), "org.freedesktop.portal.Request", "Response",
                                      g_variant_new("(ua{sv})", response, &results), nullptr);
    }

    static void on_request_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                                GVariant*, GDBusMethodInvocation* invocation, gpointer self_ptr) {
        if (std::string_view(method) == "Close") ++static_cast<FakePortal*>(self_ptr)->closed;
        g_dbus_method_invocation_return_value(invocation, nullptr);
    }

    static void write_picture(const std::string& file) {
        png_image img;
        std::memset(&img, 0, sizeof img);
        img.version = PNG_IMAGE_VERSION;
        img.width = 64;
        img.height = 40;
        img.format = PNG_FORMAT_RGB;
        std::vector<std::uint8_t> px(64 * 40 * 3);
        for (std::uint32_t y = 0; y < 40; ++y)
            for (std::uint32_t x = 0; x < 64; ++x) {
                const auto c = portal_picture(x, y);
                std::memcpy(&px[(y * 64 + x) * 3], c.data(), 3);
            }
        png_image_write_to_file(&img, file.c_str(), 0, px.data(), 0, nullptr);
    }

    fs::path folder_;
    std::thread thread_;
    GMainLoop* loop_ = nullptr;
    GDBusConnection* conn_ = nullptr;
    GDBusInterfaceInfo* request_interface_ = nullptr;
    std::mutex mutex_;
    std::condition_variable ready_cv_;
    bool ready_ = false;
};

TEST(PortalBackend, WithoutAPortalTheListFails) {
    auto backend = make_portal_backend(std::chrono::seconds(2));
    auto screens = backend->list_screens();
    ASSERT_FALSE(screens);
    EXPECT_EQ(screens.error().rfind("no screenshot portal: ", 0), 0u) << screens.error();
}

TEST(PortalBackend, TakesTheDesktopThroughThePortal) {
    TempDir dir;
    FakePortal portal(dir.root());
    auto backend = make_portal_backend(std::chrono::seconds(10));
    auto screens = backend->list_screens();
    ASSERT_TRUE(screens) << screens.error();
    ASSERT_EQ(screens->size(), 1u);

    auto image = backend->capture_screen((*screens)[0]);
    ASSERT_TRUE(image) << image.error();
    EXPECT_EQ(image->width, 64u);
    EXPECT_EQ(image->height, 40u);
    std::size_t bad = 0;
    for (std::uint32_t y = 0; y < 40; ++y)
        for (std::uint32_t x = 0; x < 64; ++x) {
            const std::uint8_t* p = image->pixels.get() + (y * 64 + x) * 4;
            const auto c = portal_picture(x, y);
            if (p[0] != c[2] || p[1] != c[1] || p[2] != c[0] || p[3] != 255) ++bad;  // B, G, R, A
        }
    EXPECT_EQ(bad, 0u);
    EXPECT_FALSE(fs::exists(portal.last_file)) << "the portal's unencrypted file must not stay behind";

    EXPECT_EQ(portal.requests, 1);
}

// Every way a request can end without a picture is a failure with its own text, and none
// waits longer than the bound: a portal that never answers has its request withdrawn.
TEST(PortalBackend, RequestsThatGiveNoPictureFailWithinTheBound) {
    struct Case {
        const char* name;
        FakePortal::Answer answer;
        const char* error;
        int closed;
    };
    const Case cases[] = {
        {"the user cancelled", FakePortal::Answer::Cancelled, "the screenshot was cancelled", 0},
        {"the portal refused or failed", FakePortal::Answer::Failed, "the screenshot portal failed", 0},
        {"the portal never answers", FakePortal::Answer::Silent, "the screenshot portal did not answer", 1},
    };
    TempDir dir;
    FakePortal portal(dir.root());
    const auto bound = std::chrono::milliseconds(1500);
    auto backend = make_portal_backend(bound);
    auto screens = backend->list_screens();
    ASSERT_TRUE(screens) << screens.error();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        portal.answer = c.answer;
        const int closed_before = portal.closed;
        const auto t0 = std::chrono::steady_clock::now();
        auto image = backend->capture_screen((*screens)[0]);
        const auto took = std::chrono::steady_clock::now() - t0;
        ASSERT_FALSE(image);
        EXPECT_EQ(image.error(), c.error);
        EXPECT_LT(took, bound + std::chrono::milliseconds(500));
        for (int i = 0; i < 100 && portal.closed - closed_before < c.closed; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        EXPECT_EQ(portal.closed - closed_before, c.closed);
    }
    EXPECT_EQ(portal.requests, 3);
}

}  // namespace
}  // namespace velmor::capture::testing
