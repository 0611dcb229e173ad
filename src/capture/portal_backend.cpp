#include "capture/portal_backend.hpp"

#include <gio/gio.h>
#include <unistd.h>
#include <png.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <limits>
#include <optional>

#include "capture/pixels.hpp"

namespace velmor::capture {

namespace {

constexpr const char* kPortalName = "org.freedesktop.portal.Desktop";
constexpr const char* kPortalPath = "/org/freedesktop/portal/desktop";
constexpr const char* kScreenshotInterface = "org.freedesktop.portal.Screenshot";
constexpr const char* kRequestInterface = "org.freedesktop.portal.Request";

template <class T, void (*Free)(T*)>
struct GFree {
    void operator()(T* p) const {
        if (p) Free(p);
    }
};
void unref_object(GDBusConnection* p) { g_object_unref(p); }
void unref_file(GFile* p) { g_object_unref(p); }
using Bus = std::unique_ptr<GDBusConnection, GFree<GDBusConnection, unref_object>>;
using File = std::unique_ptr<GFile, GFree<GFile, unref_file>>;
using Variant = std::unique_ptr<GVariant, GFree<GVariant, g_variant_unref>>;
using Error = std::unique_ptr<GError, GFree<GError, g_error_free>>;
using Context = std::unique_ptr<GMainContext, GFree<GMainContext, g_main_context_unref>>;
using Source = std::unique_ptr<GSource, GFree<GSource, g_source_unref>>;
struct GCharFree {
    void operator()(gchar* p) const { g_free(p); }
};
using Text = std::unique_ptr<gchar, GCharFree>;

Result<Bus, std::string> session_bus() {
    GError* raw = nullptr;
    Bus bus(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &raw));
    Error error(raw);
    if (!bus) return fail(std::string("no session bus: ") + (error ? error->message : "unknown error"));
    return bus;
}

// What is left of a bound, as a D-Bus call timeout (at least 1 ms: 0 would mean the default).
int milliseconds_left(std::chrono::steady_clock::time_point deadline) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
    return static_cast<int>(std::clamp<long long>(left, 1, std::numeric_limits<int>::max()));
}

// The portal's answer to one request.
struct Outcome {
    bool done = false;
    guint32 response = 2;
    std::string uri;
};

void on_response(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* parameters,
                 gpointer user_data) {
    auto* out = static_cast<Outcome*>(user_data);
    GVariant* results = nullptr;
    g_variant_get(parameters, "(u@a{sv})", &out->response, &results);
    Variant owned(results);
    const gchar* uri = nullptr;
    if (results && g_variant_lookup(results, "uri", "&s", &uri) && uri) out->uri = uri;
    out->done = true;
}

// The portal names a request object after our unique bus name (":1.42" becomes "1_42").
std::string request_path(GDBusConnection* bus, const std::string& token) {
    std::string sender = g_dbus_connection_get_unique_name(bus);
    if (!sender.empty() && sender[0] == ':') sender.erase(0, 1);
    for (char& ch : sender)
        if (ch == '.') ch = '_';
    return std::string(kPortalPath) + "/request/" + sender + "/" + token;
}

// Reads a PNG file as B, G, R, A pixels.
Result<Image, std::string> load_png(const std::string& file) {
    png_image png;
    std::memset(&png, 0, sizeof png);
    png.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&png, file.c_str()))
        return fail(std::string("cannot read the portal's image: ") + png.message);
    png.format = PNG_FORMAT_BGRA;
    const std::size_t size = PNG_IMAGE_SIZE(png);
    std::shared_ptr<std::uint8_t[]> pixels(new std::uint8_t[size]);
    if (!png_image_finish_read(&png, nullptr, pixels.get(), 0, nullptr)) {
        png_image_free(&png);
        return fail(std::string("cannot read the portal's image: ") + png.message);
    }
    Image image{png.width, png.height, std::move(pixels)};
    make_opaque(image.pixels.get(), std::size_t{image.width} * image.height);
    return image;
}

class PortalBackend final : public CaptureBackend {
public:
    explicit PortalBackend(std::chrono::milliseconds timeout) : timeout_(timeout) {}

    Result<std::vector<ScreenInfo>, std::string> list_screens() override {
        auto bus = session_bus();
        if (!bus) return fail(bus.error());
        // Asking for the interface's version tells whether a portal with screenshots runs.
        // The bus starts a portal that is not running yet on this call; a cold start with its
        // backends takes seconds, so this waits as long as a request may.
        GError* raw = nullptr;
        Variant reply(g_dbus_connection_call_sync(
            bus->get(), kPortalName, kPortalPath, "org.freedesktop.DBus.Properties", "Get",
            g_variant_new("(ss)", kScreenshotInterface, "version"), G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NONE,
            static_cast<int>(timeout_.count()), nullptr, &raw));
        Error error(raw);
        if (!reply) return fail(std::string("no screenshot portal: ") + (error ? error->message : "unknown error"));
        std::vector<ScreenInfo> screens;
        screens.push_back({"desktop", 0, 0, 0, 0});
        return screens;
    }

    Result<Image, std::string> capture_screen(const ScreenInfo&) override {
        // One bound for the whole request: the call, and the wait for its answer.
        const auto deadline = std::chrono::steady_clock::now() + timeout_;
        auto bus_result = session_bus();
        if (!bus_result) return fail(bus_result.error());
        GDBusConnection* bus = bus_result->get();

        // Signals are delivered to the context that was the thread default when subscribing;
        // a private one keeps this wait from running anything else of the program.
        Context ctx(g_main_context_new());
        g_main_context_push_thread_default(ctx.get());
        struct PopContext {
            GMainContext* c;
            ~PopContext() { g_main_context_pop_thread_default(c); }
        } pop{ctx.get()};

        static std::atomic<unsigned> counter{0};
        const std::string token = "velmor" + std::to_string(::getpid()) + "_" + std::to_string(++counter);
        Outcome outcome;
        std::string path = request_path(bus, token);
        auto subscribe = [&](const std::string& p) {
            return g_dbus_connection_signal_subscribe(bus, kPortalName, kRequestInterface, "Response", p.c_str(),
                                                      nullptr, G_DBUS_SIGNAL_FLAGS_NONE, on_response,
                                                      &outcome, nullptr);
        };
        guint subscription = subscribe(path);
        struct Unsubscribe {
            GDBusConnection* bus;
            guint& id;
            ~Unsubscribe() {
                if (id) g_dbus_connection_signal_unsubscribe(bus, id);
            }
        } unsubscribe{bus, subscription};
        // Subscribing first sends the match rule ahead of the call, so the answer cannot be missed.

        GVariantBuilder options;
        g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
        g_variant_builder_add(&options, "{sv}", "handle_token", g_variant_new_string(token.c_str()));
        g_variant_builder_add(&options, "{sv}", "interactive", g_variant_new_boolean(FALSE));
        GError* raw = nullptr;
        Variant reply(g_dbus_connection_call_sync(bus, kPortalName, kPortalPath, kScreenshotInterface, "Screenshot",
                                                  g_variant_new("(sa{sv})", "", &options), G_VARIANT_TYPE("(o)"),
                                                  G_DBUS_CALL_FLAGS_NONE, milliseconds_left(deadline), nullptr,
                                                  &raw));
        Error error(raw);
        if (!reply)
            return fail(std::string("screenshot portal call failed: ") + (error ? error->message : "unknown error"));
        const gchar* handle = nullptr;
        g_variant_get(reply.get(), "(&o)", &handle);
        if (handle && path != handle) {
            // An older portal picks its own request path.
            g_dbus_connection_signal_unsubscribe(bus, subscription);
            path = handle;
            subscription = subscribe(path);
        }

        bool timed_out = false;
        Source timer(g_timeout_source_new(static_cast<guint>(milliseconds_left(deadline))));
        g_source_set_callback(
            timer.get(), [](gpointer flag) -> gboolean { *static_cast<bool*>(flag) = true; return G_SOURCE_REMOVE; },
            &timed_out, nullptr);
        g_source_attach(timer.get(), ctx.get());
        while (!outcome.done && !timed_out) g_main_context_iteration(ctx.get(), TRUE);
        g_source_destroy(timer.get());

        if (!outcome.done) {
            // Withdrawn, so that a portal that answers later does not leave a screenshot on
            // disk that nobody reads, encrypts or deletes.
            g_dbus_connection_call(bus, kPortalName, path.c_str(), kRequestInterface, "Close", nullptr, nullptr,
                                   G_DBUS_CALL_FLAGS_NO_AUTO_START, 1000, nullptr, nullptr, nullptr);
            g_dbus_connection_flush_sync(bus, nullptr, nullptr);
            return fail(std::string("the screenshot portal did not answer"));
        }
        if (outcome.response == 1) return fail(std::string("the screenshot was cancelled"));
        if (outcome.response != 0 || outcome.uri.empty()) return fail(std::string("the screenshot portal failed"));

        File file(g_file_new_for_uri(outcome.uri.c_str()));
        Text local(g_file_get_path(file.get()));
        if (!local) return fail(std::string("the screenshot portal gave no local file"));
        auto image = load_png(local.get());
        g_file_delete(file.get(), nullptr, nullptr);
        return image;
    }

private:
    std::chrono::milliseconds timeout_;
};

}  // namespace

std::unique_ptr<CaptureBackend> make_portal_backend(std::chrono::milliseconds timeout) {
    return std::make_unique<PortalBackend>(timeout);
}

}  // namespace velmor::capture
