#include "shell/tray.hpp"

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <set>

#include "shell/gobject_ptr.hpp"

namespace velmor::shell {

namespace {

struct Tray {
    ShellHandle app;
    TrayIconOptions options;
    AppIndicator* indicator = nullptr;
    GtkWidget* menu = nullptr;
    std::vector<std::unique_ptr<std::string>> ids;  // each menu item's id, for its signal
};

// The icons live as long as the process: nothing removes or changes them.
std::string program_name() { return g_get_prgname() ? g_get_prgname() : "velmor"; }

std::vector<std::unique_ptr<Tray>>& trays() {
    static auto* all = new std::vector<std::unique_ptr<Tray>>();
    return *all;
}

struct Activation {
    Tray* tray;
    const std::string* id;
};

void on_item_activate(GtkMenuItem*, gpointer data) {
    auto* a = static_cast<Activation*>(data);
    if (a->tray->options.on_menu) a->tray->options.on_menu(a->tray->app, *a->id);
}

// The indicator names its image by file. The file is named after its content and
// written whole before it appears, so programs running side by side share one file and
// never see half of it.
Result<std::filesystem::path, std::string> write_icon(const RgbaImage& image) {
    if (image.width <= 0 || image.height <= 0 ||
        image.rgba.size() != static_cast<size_t>(image.width) * image.height * 4) {
        return fail(std::string("tray icon image has no pixels"));
    }
    const std::filesystem::path dir = std::filesystem::path(g_get_user_runtime_dir()) / (program_name() + "-tray");
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    if (ec) return fail("failed to create the tray icon folder: " + ec.message());
    std::filesystem::permissions(dir, std::filesystem::perms::owner_all, ec);

    const std::string_view pixels(reinterpret_cast<const char*>(image.rgba.data()), image.rgba.size());
    const auto file = dir / ("icon-" + std::to_string(std::hash<std::string_view>{}(pixels)) + "-" +
                             std::to_string(image.width) + "x" + std::to_string(image.height) + ".png");
    if (std::filesystem::exists(file, ec)) return file;

    GBytes* bytes = g_bytes_new(image.rgba.data(), image.rgba.size());
    GObjectPtr<GdkPixbuf> pixbuf(gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, image.width,
                                                           image.height, image.width * 4));
    g_bytes_unref(bytes);
    const auto partial = dir / (file.filename().string() + "." + std::to_string(getpid()) + ".part");
    GError* error = nullptr;
    if (!gdk_pixbuf_save(pixbuf.get(), partial.c_str(), "png", &error, nullptr)) {
        std::string text = error ? error->message : "unknown error";
        if (error) g_error_free(error);
        std::filesystem::remove(partial, ec);
        return fail("failed to write the tray icon: " + text);
    }
    std::filesystem::rename(partial, file, ec);
    if (ec) return fail("failed to write the tray icon: " + ec.message());
    return file;
}

}  // namespace

Result<std::vector<TrayMenuItem>, std::string> build_tray_menu(std::vector<TrayMenuItem> items) {
    std::set<std::string> ids;
    for (const auto& item : items) {
        if (item.separator) continue;
        if (item.id.empty()) return fail("menu item `" + item.label + "` has no id");
        if (item.label.empty()) return fail("menu item `" + item.id + "` has no label");
        if (!ids.insert(item.id).second) return fail("menu item id `" + item.id + "` is used twice");
    }
    return items;
}

Status<std::string> create_tray_icon(const ShellHandle& app, TrayIconOptions options) {
    const std::string id = trays().empty() ? program_name() : program_name() + "-" + std::to_string(trays().size());
    // The indicator and its exported menu each ask for the session bus on their own, in
    // the background; connecting here first hands both the one shared connection, which
    // a busy bus would otherwise give them late or not at all. Without a bus the
    // indicator falls back on its own and the program goes on.
    static GDBusConnection* session_bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    (void)session_bus;
    auto file = write_icon(options.image);
    if (!file) return fail(file.error());

    auto tray = std::make_unique<Tray>(Tray{app, std::move(options), nullptr, nullptr, {}});
    Tray* t = tray.get();
    t->menu = gtk_menu_new();
    for (const auto& item : t->options.menu) {
        GtkWidget* widget;
        if (item.separator) {
            widget = gtk_separator_menu_item_new();
        } else {
            widget = gtk_menu_item_new_with_label(item.label.c_str());
            t->ids.push_back(std::make_unique<std::string>(item.id));
            g_signal_connect_data(widget, "activate", G_CALLBACK(on_item_activate),
                                  new Activation{t, t->ids.back().get()},
                                  [](gpointer p, GClosure*) { delete static_cast<Activation*>(p); },
                                  GConnectFlags(0));
        }
        gtk_menu_shell_append(GTK_MENU_SHELL(t->menu), widget);
    }
    gtk_widget_show_all(t->menu);
    g_object_ref_sink(t->menu);

    // The image is named by its absolute file rather than by a name in an icon theme
    // folder: the indicator's fallback for desktops without a StatusNotifier host reads
    // past the end of the theme's search path when a theme folder is set.
    t->indicator = app_indicator_new(id.c_str(), file->c_str(), APP_INDICATOR_CATEGORY_APPLICATION_STATUS);
    app_indicator_set_menu(t->indicator, GTK_MENU(t->menu));
    app_indicator_set_status(t->indicator, APP_INDICATOR_STATUS_ACTIVE);
    trays().push_back(std::move(tray));
    return {};
}

std::optional<RgbaImage> decode_png(std::span<const std::uint8_t> png) {
    if (png.empty()) return std::nullopt;
    GObjectPtr<GdkPixbufLoader> loader(gdk_pixbuf_loader_new_with_type("png", nullptr));
    if (!loader) return std::nullopt;
    GError* error = nullptr;
    const bool written = gdk_pixbuf_loader_write(loader.get(), png.data(), png.size(), &error);
    const bool closed = gdk_pixbuf_loader_close(loader.get(), written ? &error : nullptr);
    if (error) g_error_free(error);
    if (!written || !closed) return std::nullopt;
    GdkPixbuf* pixbuf = gdk_pixbuf_loader_get_pixbuf(loader.get());
    if (!pixbuf || gdk_pixbuf_get_bits_per_sample(pixbuf) != 8 ||
        gdk_pixbuf_get_colorspace(pixbuf) != GDK_COLORSPACE_RGB) {
        return std::nullopt;
    }
    GObjectPtr<GdkPixbuf> rgba(gdk_pixbuf_get_has_alpha(pixbuf) ? GDK_PIXBUF(g_object_ref(pixbuf))
                                                                : gdk_pixbuf_add_alpha(pixbuf, FALSE, 0, 0, 0));
    RgbaImage image;
    image.width = gdk_pixbuf_get_width(rgba.get());
    image.height = gdk_pixbuf_get_height(rgba.get());
    const int stride = gdk_pixbuf_get_rowstride(rgba.get());
    const guint8* pixels = gdk_pixbuf_read_pixels(rgba.get());
    image.rgba.reserve(static_cast<size_t>(image.width) * image.height * 4);
    for (int y = 0; y < image.height; ++y) {
        image.rgba.insert(image.rgba.end(), pixels + static_cast<size_t>(y) * stride,
                          pixels + static_cast<size_t>(y) * stride + static_cast<size_t>(image.width) * 4);
    }
    return image;
}

}  // namespace velmor::shell
