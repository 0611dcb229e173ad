/*
 * Serves the org.freedesktop.Notifications interface on a session-bus connection of its own,
 * driven by a main loop on a dedicated thread, and records each Notify call it receives. The
 * constructor starts the thread and blocks until run() reports whether it connected, registered
 * the object and took the bus name; on failure it joins the thread and throws. While the loop
 * runs, on_method answers calls on that thread and appends to received_ under mutex_, which
 * received() copies out for the test's thread. The destructor queues a quit onto the thread's
 * context and joins, after which run() unregisters, releases the name and closes the connection.
 */
#pragma once
// A freedesktop Notifications service for tests: owns org.freedesktop.Notifications on
// the session bus (the test desktop's private one) on a connection and thread of its
// own, and records every notification it is given.
#include <gio/gio.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <future>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace velmor::shell::testing {

class FakeNotificationService {
public:
    // Fields of a notification's image-data hint in the hint's own order, with data holding the
    // pixel bytes as sent.
    struct Image {
        int width = 0, height = 0, rowstride = 0, bits = 0, channels = 0;
        bool has_alpha = false;
        std::vector<std::uint8_t> data;
    };
    // One entry per Notify call; image stays empty when the hint is absent or of another type.
    struct Received {
        std::string app_name, app_icon, summary, body;
        std::optional<Image> image;
    };

    explicit FakeNotificationService(std::vector<std::string> capabilities) : capabilities_(std::move(capabilities)) {
        std::promise<std::string> started;
        auto ready = started.get_future();
        // started lives in this frame; run() uses it only up to set_value, which ready.get() waits
        // for.
        thread_ = std::thread([this, &started] { run(started); });
        // An empty string means the service is up; anything else is the reason it is not. run()
        // sets context_ and loop_ before answering, so the destructor can rely on them.
        const std::string error = ready.get();
        if (!error.empty()) {
            thread_.join();
            throw std::runtime_error("fake notification service: " + error);
        }
    }
    // Runs only after a successful construction; the quit is dispatched on the service thread, and
    // join waits for run()'s cleanup.
    ~FakeNotificationService() {
        g_main_context_invoke(context_, [](gpointer loop) -> gboolean {
            g_main_loop_quit(static_cast<GMainLoop*>(loop));
            return G_SOURCE_REMOVE;
        }, loop_);
        thread_.join();
    }

    // Returns a copy, so the caller can inspect it while the service thread keeps appending.
    std::vector<Received> received() const {
        std::lock_guard lock(mutex_);
        return received_;
    }

private:
    static constexpr const char* kXml = R"XML(<node>
  <interface name="org.freedesktop.Notifications">
    <method name="Notify">
      <arg type="s" direction="in"/><arg type="u" direction="in"/><arg type="s" direction="in"/>
      <arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="as" direction="in"/>
      <arg type="a{sv}" direction="in"/><arg type="i" direction="in"/><arg type="u" direction="out"/>
    </method>
    <method name="GetCapabilities"><arg type="as" direction="out"/></method>
    <method name="GetServerInformation">
      <arg type="s" direction="out"/><arg type="s" direction="out"/><arg type="s" direction="out"/><arg type="s" direction="out"/>
    </method>
    <method name="CloseNotification"><arg type="u" direction="in"/></method>
  </interface>
</node>)XML";

    static void on_method(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                          GVariant* params, GDBusMethodInvocation* invocation, gpointer data) {
        auto* self = static_cast<FakeNotificationService*>(data);
        const std::string name = method;
        if (name == "Notify") {
            const gchar *app, *icon, *summary, *body;
            guint32 replaces;
            gint32 timeout;
            GVariant *actions, *hints;
            // The &s strings borrow from params and are valid only during this call; the @ values
            // are new references released below.
            g_variant_get(params, "(&su&s&s&s@as@a{sv}i)", &app, &replaces, &icon, &summary, &body, &actions, &hints,
                          &timeout);
            Received r{app, icon, summary, body, std::nullopt};
            // Yields null both when the hint is missing and when its type differs, so such an
            // image is skipped without error.
            if (GVariant* image = g_variant_lookup_value(hints, "image-data", G_VARIANT_TYPE("(iiibiiay)"))) {
                Image i;
                gboolean alpha = FALSE;
                GVariant* bytes = nullptr;
                g_variant_get(image, "(iiibii@ay)", &i.width, &i.height, &i.rowstride, &alpha, &i.bits, &i.channels,
                              &bytes);
                i.has_alpha = alpha;
                gsize n = 0;
                // With element size 1, n is the byte count: a 2x2 image with four channels and
                // rowstride 8 arrives as 16 bytes.
                const auto* p = static_cast<const std::uint8_t*>(g_variant_get_fixed_array(bytes, &n, 1));
                i.data.assign(p, p + n);
                g_variant_unref(bytes);
                g_variant_unref(image);
                r.image = std::move(i);
            }
            g_variant_unref(actions);
            g_variant_unref(hints);
            guint32 id;
            {
                std::lock_guard lock(self->mutex_);
                self->received_.push_back(std::move(r));
                // The id is the 1-based position in received_: the first notification gets 1, the
                // third gets 3. replaces_id is ignored, so every call adds an entry.
                id = static_cast<guint32>(self->received_.size());
            }
            g_dbus_method_invocation_return_value(invocation, g_variant_new("(u)", id));
        } else if (name == "GetCapabilities") {
            GVariantBuilder caps;
            g_variant_builder_init(&caps, G_VARIANT_TYPE("as"));
            for (const auto& c : self->capabilities_) g_variant_builder_add(&caps, "s", c.c_str());
            // Passing the builder by address ends it, so no separate clear is needed.
            g_dbus_method_invocation_return_value(invocation, g_variant_new("(as)", &caps));
        } else if (name == "GetServerInformation") {
            g_dbus_method_invocation_return_value(invocation, g_variant_new("(ssss)", "fake", "velmor", "1", "1.2"));
        } else {
            // CloseNotification gets an empty reply and leaves received_ unchanged.
            g_dbus_method_invocation_return_value(invocation, nullptr);
        }
    }

    void run(std::promise<std::string>& started) {
        context_ = g_main_context_new();
        // Made thread default before the connection is created and the object registered, so their
        // callbacks, on_method included, are dispatched by this thread's loop.
        g_main_context_push_thread_default(context_);
        loop_ = g_main_loop_new(context_, FALSE);
        GError* error = nullptr;
        gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &error);
        // A private connection rather than a shared one, so it can be closed at the end; the
        // message-bus flag has it register with the bus before a name is requested.
        GDBusConnection* connection =
            address ? g_dbus_connection_new_for_address_sync(
                          address,
                          static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                            G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
                          nullptr, nullptr, &error)
                    : nullptr;
        g_free(address);
        std::string failure;
        guint registration = 0;
        if (connection) {
            GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kXml, nullptr);
            // Static because GDBus keeps the pointer for as long as the object stays registered.
            static const GDBusInterfaceVTable vtable = {on_method, nullptr, nullptr, {}};
            registration = g_dbus_connection_register_object(connection, "/org/freedesktop/Notifications",
                                                             node->interfaces[0], &vtable, this, nullptr, &error);
            g_dbus_node_info_unref(node);
            // Tried only when registration succeeded; each failed step leaves error set and skips
            // the later ones.
            GVariant* owned = registration ? g_dbus_connection_call_sync(
                                                 connection, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                 "org.freedesktop.DBus", "RequestName",
                                                 g_variant_new("(su)", "org.freedesktop.Notifications", 4u),
                                                 G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error)
                                           : nullptr;
            guint32 answer = 0;
            if (owned) {
                g_variant_get(owned, "(u)", &answer);
                g_variant_unref(owned);
                // Any reply other than 1 counts as failure, with a message of its own since error
                // stays unset here.
                if (answer != 1) failure = "the name is taken";
            }
        }
        // At most one step sets error, and its message takes precedence as the failure reason.
        if (error) {
            failure = error->message;
            g_error_free(error);
        }
        // The value is set before the loop starts so the constructor can return; g_main_loop_run
        // then blocks until the destructor's quit.
        if (failure.empty()) {
            started.set_value("");
            g_main_loop_run(loop_);
        } else {
            // On failure the thread falls straight through to cleanup and ends, which the
            // constructor's join waits for.
            started.set_value(failure);
        }
        if (connection) {
            if (registration) g_dbus_connection_unregister_object(connection, registration);
            // Given back before the next service of a test asks for it.
            if (GVariant* released = g_dbus_connection_call_sync(
                    connection, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "ReleaseName",
                    g_variant_new("(s)", "org.freedesktop.Notifications"), G_VARIANT_TYPE("(u)"),
                    G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr))
                g_variant_unref(released);
            // Closed explicitly so the bus drops this connection before the thread ends.
            g_dbus_connection_close_sync(connection, nullptr, nullptr);
            g_object_unref(connection);
        }
        g_main_context_pop_thread_default(context_);
        g_main_loop_unref(loop_);
        g_main_context_unref(context_);
    }

    // Fixed at construction and afterwards only read by the service thread.
    std::vector<std::string> capabilities_;
    // Mutable so the const received() can lock it.
    mutable std::mutex mutex_;
    std::vector<Received> received_;
    // Written by run() on the service thread, read by the destructor on the owning thread.
    GMainContext* context_ = nullptr;
    GMainLoop* loop_ = nullptr;
    std::thread thread_;
};

}  // namespace velmor::shell::testing
