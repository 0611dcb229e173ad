/*
 * Serves the "notification" extension: each page call becomes a job on the extension's
 * SerialWorker, which runs the chosen member and answers through the call's reply. Members talk to
 * the session bus with blocking GDBus calls on that worker. The connection is opened lazily and
 * kept, service presence is asked of the bus daemon, and notify builds a Notify call from the
 * page's title, body and icon. configure writes the product title and icon source, and the worker
 * reads them under a shared mutex.
 */
#include "shell/extensions/notifications.hpp"

#include <gio/gio.h>

#include <mutex>

#include "shell/extensions/call_args.hpp"
#include "shell/extensions/serial_worker.hpp"
#include "shell/gobject_ptr.hpp"

namespace velmor::shell {

namespace {

using nlohmann::json;

constexpr const char* kService = "org.freedesktop.Notifications";
constexpr const char* kPath = "/org/freedesktop/Notifications";
// Each bus call blocks the worker for at most five seconds before it fails.
constexpr int kCallTimeoutMs = 5000;

// Deleters for GError and GVariant, so every return path frees what GLib handed out.
struct ErrorFree {
    void operator()(GError* e) const {
        if (e) g_error_free(e);
    }
};
using ErrorPtr = std::unique_ptr<GError, ErrorFree>;

struct VariantUnref {
    void operator()(GVariant* v) const {
        if (v) g_variant_unref(v);
    }
};
using VariantPtr = std::unique_ptr<GVariant, VariantUnref>;

struct Message {
    std::string title;
    std::string body;
    std::optional<RgbaImage> image;
};

// What a page's icon names, as a path of the program's scheme ("icons/128x128.png").
std::optional<std::string> own_icon_path(std::string_view icon) {
    // A name starting with kOrigin loses that prefix, a name with any other colon is refused as
    // another scheme, and a bare path passes. Query and fragment are then cut and leading slashes
    // dropped, so "/icons/128x128.png?v=2" gives "icons/128x128.png", and a name left empty gives
    // nullopt.
    const std::string_view origin = kOrigin;
    if (icon.substr(0, origin.size()) == origin) {
        icon.remove_prefix(origin.size());
    } else if (icon.find(':') != std::string_view::npos) {
        return std::nullopt;  // another scheme
    }
    icon = icon.substr(0, icon.find_first_of("?#"));
    while (!icon.empty() && icon.front() == '/') icon.remove_prefix(1);
    if (icon.empty()) return std::nullopt;
    return std::string(icon);
}

class Notifications final : public Extension, public std::enable_shared_from_this<Notifications> {
public:
    std::string_view component() const override { return "notification"; }

    // Runs on the application's side while worker jobs may read these fields, hence the lock.
    void configure(const ExtensionContext& context) override {
        std::lock_guard lock(mutex_);
        app_name_ = context.product_title;
        icon_ = context.icon;
    }

    std::vector<ShellOperation> operations() override {
        using Run = Result<json, std::string> (Notifications::*)(const CommandCall&);
        struct Row {
            const char* name;
            Run run;
        };
        static constexpr Row kRows[] = {
            {"is_permission_granted", &Notifications::is_permission_granted},
            {"request_permission", &Notifications::permission},
            {"permission_state", &Notifications::permission},
            {"check_permissions", &Notifications::permission},
            {"notify", &Notifications::notify},
            {"show", &Notifications::notify},
            {"get_pending", &Notifications::empty_list},
            {"get_active", &Notifications::empty_list},
            {"list_channels", &Notifications::empty_list},
            {"batch", &Notifications::unsupported},
            {"cancel", &Notifications::unsupported},
            {"remove_active", &Notifications::unsupported},
            {"create_channel", &Notifications::unsupported},
            {"delete_channel", &Notifications::unsupported},
            {"register_action_types", &Notifications::unsupported},
            {"register_listener", &Notifications::unsupported},
        };
        // shared_from_this needs the object to be owned by a shared_ptr, which make_notifications
        // provides.
        std::shared_ptr<Notifications> owner = shared_from_this();
        std::vector<ShellOperation> out;
        for (const Row& row : kRows) {
            // The operation holds a strong owner, keeping the extension alive while the shell
            // keeps the operation. The queued job holds only a weak one, so if the last owner is
            // gone when it runs, it returns without replying.
            out.push_back({"notification", row.name, [owner, run = row.run](CommandCall call) {
                               std::weak_ptr<Notifications> self = owner;
                               owner->worker_.post([self, run, call = std::move(call)] {
                                   auto me = self.lock();
                                   if (!me) return;
                                   // Calls the row's member on the worker thread: a value becomes
                                   // the success reply, an error text the failure.
                                   auto answer = ((*me).*run)(call);
                                   if (answer)
                                       call.reply.success(std::move(*answer));
                                   else
                                       call.reply.failure(std::move(answer).error());
                               });
                           }});
        }
        return out;
    }

private:
    // Worker thread only.
    GDBusConnection* bus(std::string* error) {
        // Connects on first use and caches the connection. A failed connect leaves bus_ empty, so
        // the next call tries again, and the error text comes from GError when there is one.
        if (bus_) return bus_.get();
        GError* raw = nullptr;
        bus_.reset(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &raw));
        ErrorPtr e(raw);
        if (!bus_ && error) *error = e ? e->message : "no session bus";
        return bus_.get();
    }

    VariantPtr call(GDBusConnection* connection, const char* destination, const char* path, const char* interface,
                    const char* method, GVariant* params, const char* reply_type, std::string* error) {
        GError* raw = nullptr;
        // The reply must match reply_type. A mismatch, timeout or error gives null and, when asked
        // for, GError's message.
        VariantPtr reply(g_dbus_connection_call_sync(connection, destination, path, interface, method, params,
                                                     G_VARIANT_TYPE(reply_type), G_DBUS_CALL_FLAGS_NONE,
                                                     kCallTimeoutMs, nullptr, &raw));
        ErrorPtr e(raw);
        if (!reply && error) *error = e ? e->message : "no answer";
        return reply;
    }

    bool service_available() {
        // The service counts as available when its name has an owner now or, failing that, is
        // listed as activatable. Any failed bus call counts as absent.
        GDBusConnection* connection = bus(nullptr);
        if (!connection) return false;
        auto owned = call(connection, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                          "NameHasOwner", g_variant_new("(s)", kService), "(b)", nullptr);
        gboolean has_owner = FALSE;
        if (owned) g_variant_get(owned.get(), "(b)", &has_owner);
        if (has_owner) return true;
        auto names = call(connection, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                          "ListActivatableNames", nullptr, "(as)", nullptr);
        if (!names) return false;
        VariantPtr list(g_variant_get_child_value(names.get(), 0));
        // The returned array points into the variant's strings, so only the array is freed, and
        // list must outlive the loop.
        const gchar** all = g_variant_get_strv(list.get(), nullptr);
        bool found = false;
        for (const gchar** n = all; n && *n; ++n) found = found || g_strcmp0(*n, kService) == 0;
        g_free(all);
        return found;
    }

    // Asks the notification server for its capability strings; any failure reads as not having the
    // capability.
    bool server_has(GDBusConnection* connection, const char* capability) {
        auto caps = call(connection, kService, kPath, kService, "GetCapabilities", nullptr, "(as)", nullptr);
        if (!caps) return false;
        VariantPtr list(g_variant_get_child_value(caps.get(), 0));
        const gchar** all = g_variant_get_strv(list.get(), nullptr);
        bool found = false;
        for (const gchar** n = all; n && *n; ++n) found = found || g_strcmp0(*n, capability) == 0;
        g_free(all);
        return found;
    }

    // The user is never asked: the permission answers only reflect whether the service exists.
    Result<json, std::string> is_permission_granted(const CommandCall&) { return json(service_available()); }

    Result<json, std::string> permission(const CommandCall&) {
        return json(service_available() ? "granted" : "denied");
    }

    Result<json, std::string> empty_list(const CommandCall&) { return json::array(); }

    // Fails with the call's own name, e.g. "cancel is not supported by the desktop's notification
    // service".
    Result<json, std::string> unsupported(const CommandCall& call) {
        return fail(call.name + " is not supported by the desktop's notification service");
    }

    // Reads args.options: title is required, body and icon are optional strings, and a missing
    // body becomes empty text.
    Result<Message, std::string> read_message(const CommandCall& call) {
        auto options = object_arg(call, "options");
        if (!options) return fail(options.error());
        auto title = text_field(call, *options, "title");
        if (!title) return fail(title.error());
        auto body = optional_text_field(call, *options, "body");
        if (!body) return fail(body.error());
        auto icon = optional_text_field(call, *options, "icon");
        if (!icon) return fail(icon.error());
        Message m{std::move(*title), body->value_or(""), std::nullopt};
        if (*icon) {
            std::function<std::optional<RgbaImage>(std::string_view)> draw;
            {
                // icon_ is copied under the lock and called outside it, so drawing an icon never
                // holds the mutex configure takes.
                std::lock_guard lock(mutex_);
                draw = icon_;
            }
            // An icon outside the program's paths, or no icon source set, leaves the notification
            // without an image instead of failing; draw may also return nullopt.
            if (auto path = own_icon_path(**icon); path && draw) m.image = draw(*path);
        }
        return m;
    }

    Result<json, std::string> notify(const CommandCall& call) {
        auto message = read_message(call);
        if (!message) return fail(message.error());
        std::string error;
        GDBusConnection* connection = bus(&error);
        if (!connection) return fail("failed to show the notification: " + error);
        std::string app_name;
        {
            std::lock_guard lock(mutex_);
            app_name = app_name_;
        }
        // Services that read markup in the body get the text escaped, so a title from the
        // service shows as written and cannot add links or images.
        std::string body = message->body;
        // Escaping happens only when the server lists body-markup, e.g. "a < b" becomes "a &lt;
        // b"; other servers get the text as written.
        if (server_has(connection, "body-markup")) {
            gchar* escaped = g_markup_escape_text(body.c_str(), static_cast<gssize>(body.size()));
            body = escaped;
            g_free(escaped);
        }
        GVariantBuilder hints;
        g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
        // Only a buffer of exactly width × height × 4 bytes is sent, so 128×128 needs 65536. The
        // tuple is width, height, rowstride width*4, alpha, 8 bits per sample, 4 channels, then
        // the bytes.
        if (const auto& image = message->image; image && image->width > 0 &&
                                                image->rgba.size() == std::size_t(image->width) * image->height * 4) {
            GVariant* data = g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, image->rgba.data(), image->rgba.size(), 1);
            g_variant_builder_add(&hints, "{sv}", "image-data",
                                  g_variant_new("(iiibii@ay)", image->width, image->height, image->width * 4, TRUE, 8,
                                                4, data));
        }
        // The actions list stays empty, so the notification offers no buttons.
        GVariantBuilder actions;
        g_variant_builder_init(&actions, G_VARIANT_TYPE("as"));
        // The id the service returns is not used; only whether Notify answered matters.
        auto id = call_notify(connection, app_name, message->title, body, &actions, &hints, &error);
        if (!id) return fail("failed to show the notification: " + error);
        return json(nullptr);
    }

    VariantPtr call_notify(GDBusConnection* connection, const std::string& app_name, const std::string& summary,
                           const std::string& body, GVariantBuilder* actions, GVariantBuilder* hints,
                           std::string* error) {
        // Arguments in order: app name, replaces-id 0 for a new notification, empty app icon (any
        // image goes in hints), summary, body, actions, hints, and timeout -1, which leaves expiry
        // to the server.
        return call(connection, kService, kPath, kService, "Notify",
                    g_variant_new("(susssasa{sv}i)", app_name.c_str(), 0u, "", summary.c_str(), body.c_str(), actions,
                                  hints, -1),
                    "(u)", error);
    }

    std::mutex mutex_;
    std::string app_name_;
    std::function<std::optional<RgbaImage>(std::string_view)> icon_;
    GObjectPtr<GDBusConnection> bus_;  // worker thread only
    SerialWorker worker_;              // last: it goes first, before the state its jobs use
};

}  // namespace

// make_shared is required, because operations() calls shared_from_this.
std::shared_ptr<Extension> make_notifications() { return std::make_shared<Notifications>(); }

}  // namespace velmor::shell
