// A bare WebKitGTK window, the floor that bench/idle-cpu and bench/window-memory hold the
// program's window against: one view in one window of the tracker's size, with nothing of the
// program in it. It shows either
//
//   - the session clock's line alone (same text, font size, weight and colours): "clock"
//     redraws it once a second as the tracker draws it (the text node replaced when the text
//     changes), "static" leaves it as it is, and "call" leaves it while the page makes the one
//     call an idle signed-in tracker makes, the queue's snapshot every 15 seconds, through the
//     shell's web-process module as the program's bridge sends it, answered at once with an
//     empty queue;
//   - or the tracker screen itself as a window of the program showed it, saved without its
//     script (tracker_window_host ... SAVE_DIR): its elements, stylesheet, fonts and preview,
//     with one small script of this program's instead: "page-clock" sets the session clock's
//     text once a second as the tracker does, "page-static" sets nothing, "page-call" makes
//     the snapshot call as "call" does.
//
//   idle_bare_page clock|static|call TITLE [FONT] [MODULE_DIR]
//   idle_bare_page page-clock|page-static|page-call TITLE SITE_DIR PAGE [MODULE_DIR]
//                                                                   (inside the virtual desktop)
//
// FONT: the page's own face of its first family (Cairo, weight 700, as a woff2 file), which
// the tracker draws its clock with; without it the line falls back on the system's font.
// SITE_DIR, PAGE: the saved site and its page ("session.html", "signed-in.html").
// MODULE_DIR: where the build put the shell's web-process module (the call modes only).
// The call pages and the saved sites are served under the program's own origin, where the
// module gives a page its function and the saved page's addresses resolve as they did.
//
// It runs as WebKit runs in the program: without the GL compositor (the program sets the
// same variable for itself), with the desktop's accessibility bus when there is one.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <utility>

#include "shell/own_page.hpp"

namespace {

constexpr const char* kPage = R"HTML(<!doctype html>
<html lang="ar" dir="rtl"><head><meta charset="utf-8">
<style>
  FONT_FACE
  html, body { margin: 0; min-height: 100vh; background: #f5f7fb; color: #111827;
    font-family: "Cairo", "IBM Plex Sans Arabic", "Tajawal", system-ui, sans-serif; }
  p { margin: 16px; white-space: nowrap; font-size: 26px; font-weight: 800; line-height: 36px; }
</style></head>
<body><p id="clock" data-testid="session-clock">00 س · 00 د · 00 ث</p>
SCRIPT
</body></html>
)HTML";

// What the page runs: the clock's line found as the tracker marks it, its text replaced
// when it changes; the snapshot call as the program's bridge sends it.
constexpr const char* kScript = R"HTML(<script>
  const TICKING = TICKING_VALUE;
  const line = document.querySelector('[data-testid="session-clock"]');
  const start = performance.now();
  const two = (n) => String(n).padStart(2, "0");
  function draw() {
    const s = Math.max(0, Math.floor((performance.now() - start) / 1000));
    const text = two(Math.floor(s / 3600)) + " س · " + two(Math.floor((s % 3600) / 60)) + " د · " + two(s % 60) + " ث";
    if (line.textContent !== text) line.textContent = text;
  }
  if (TICKING) setInterval(draw, 1000);
  if (CALLING) setInterval(() => CALL_FUNCTION(JSON.stringify({ n: "queue_snapshot", a: {} }))
    .then((reply) => { window.pending = JSON.parse(reply.slice(1)).segments.length; }), 15000);
</script>
)HTML";

// What the view is served under the program's own origin: the page, the clock page's font,
// or a saved site's files.
struct Served {
    std::string page_path = "/index.html", page, font, site;
} served;

std::string_view type_of(std::string_view path) {
    static constexpr std::pair<std::string_view, std::string_view> kTypes[] = {
        {".html", "text/html"}, {".css", "text/css"}, {".woff2", "font/woff2"}, {".png", "image/png"},
        {".svg", "image/svg+xml"}, {".js", "text/javascript"}};
    for (auto [ending, type] : kTypes)
        if (path.ends_with(ending)) return type;
    return "application/octet-stream";
}

void serve(WebKitURISchemeRequest* request, gpointer) {
    const std::string path = webkit_uri_scheme_request_get_path(request);
    gchar* data = nullptr;
    gsize size = 0;
    if (path == served.page_path) {
        data = static_cast<gchar*>(g_memdup2(served.page.data(), served.page.size()));
        size = served.page.size();
    } else {
        const std::string file = path == "/font.woff2" ? served.font
                                 : served.site.empty() || path.find("..") != std::string::npos ? std::string()
                                                                                                 : served.site + path;
        if (file.empty() || !g_file_get_contents(file.c_str(), &data, &size, nullptr)) {
            GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "no such file");
            webkit_uri_scheme_request_finish_error(request, error);
            g_error_free(error);
            return;
        }
    }
    GInputStream* stream = g_memory_input_stream_new_from_data(data, static_cast<gssize>(size), g_free);
    webkit_uri_scheme_request_finish(request, stream, static_cast<gint64>(size), std::string(type_of(path)).c_str());
    g_object_unref(stream);
}

// Every call is the snapshot's, answered as the program answers it for an empty queue.
gboolean answer(WebKitWebView*, WebKitUserMessage* message, gpointer) {
    if (g_strcmp0(webkit_user_message_get_name(message), velmor::shell::kCallMessage) != 0) return FALSE;
    webkit_user_message_send_reply(message, webkit_user_message_new(velmor::shell::kCallMessage,
                                                                     g_variant_new_string(R"(1{"segments":[],"screenshots":[]})")));
    return TRUE;
}

}  // namespace

int main(int argc, char** argv) {
    std::string mode = argc > 1 ? argv[1] : "";
    const bool saved = mode.starts_with("page-");
    if (saved) mode = mode.substr(5);
    const bool calling = mode == "call";
    const int module_arg = saved ? 5 : 4;
    if ((mode != "clock" && mode != "static" && !calling) || (saved && argc < 5) || (calling && argc <= module_arg)) {
        std::fprintf(stderr, "usage: idle_bare_page clock|static|call TITLE [FONT] [MODULE_DIR]\n"
                             "       idle_bare_page page-clock|page-static|page-call TITLE SITE_DIR PAGE [MODULE_DIR]\n");
        return 2;
    }
    setenv("WEBKIT_DISABLE_COMPOSITING_MODE", "1", 0);
    gtk_init(&argc, &argv);
    WebKitWebContext* context = webkit_web_context_get_default();
    const bool own_origin = calling || saved;
    if (own_origin) {
        const std::string scheme(velmor::shell::kScheme);
        webkit_web_context_register_uri_scheme(context, scheme.c_str(), serve, nullptr, nullptr);
        webkit_security_manager_register_uri_scheme_as_secure(webkit_web_context_get_security_manager(context),
                                                              scheme.c_str());
    }
    if (calling) webkit_web_context_set_web_extensions_directory(context, argv[module_arg]);
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window), argc > 2 ? argv[2] : "bare page");
    gtk_window_set_default_size(GTK_WINDOW(window), 400, 720);
    GtkWidget* view = webkit_web_view_new();
    if (calling) g_signal_connect(view, "user-message-received", G_CALLBACK(answer), nullptr);
    gtk_container_add(GTK_CONTAINER(window), view);
    g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);

    std::string script(kScript);
    script.replace(script.find("TICKING_VALUE"), 13, mode == "clock" ? "true" : "false");
    script.replace(script.find("CALLING"), 7, calling ? "true" : "false");
    script.replace(script.find("CALL_FUNCTION"), 13, std::string("window.") + velmor::shell::kCallFunction);
    std::string page;
    if (saved) {
        served.site = argv[3];
        served.page_path = std::string("/") + argv[4];
        gchar* text = nullptr;
        if (!g_file_get_contents((served.site + served.page_path).c_str(), &text, nullptr, nullptr)) {
            std::fprintf(stderr, "cannot read %s%s\n", served.site.c_str(), served.page_path.c_str());
            return 2;
        }
        page = text;
        g_free(text);
        const auto body_end = page.rfind("</body>");
        page.insert(body_end == std::string::npos ? page.size() : body_end, script);
    } else {
        // The call page reads its font from its own origin, the others from the file.
        const std::string font_url = calling ? std::string("/font.woff2") : argc > 3 ? std::string("file://") + argv[3] : "";
        const std::string font = font_url.empty() ? std::string()
                                                  : "@font-face { font-family: \"Cairo\"; font-weight: 700; src: url(\"" +
                                                        font_url + "\") format(\"woff2\"); }";
        page = kPage;
        page.replace(page.find("FONT_FACE"), 9, font);
        page.replace(page.find("SCRIPT"), 6, script);
        served.font = calling && argc > 3 ? argv[3] : "";
    }
    if (own_origin) {
        served.page = page;
        webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), (std::string(velmor::shell::kOrigin) + served.page_path).c_str());
    } else {
        // A file base, so that the page may read the font file.
        webkit_web_view_load_html(WEBKIT_WEB_VIEW(view), page.c_str(), "file:///");
    }
    gtk_widget_show_all(window);
    gtk_main();
    return 0;
}
