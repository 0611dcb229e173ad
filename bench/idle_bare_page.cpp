// A bare WebKitGTK window, the floor that bench/idle-cpu holds the program's idle window
// against: one view in one window of the tracker's size, showing the session clock's line
// (same text, font size, weight and colours), either redrawn once a second as the tracker
// draws it (the text node replaced when the text changes) or left as it is; or, with
// "call", left as it is while the page makes the one call an idle signed-in tracker makes,
// the queue's snapshot every 15 seconds, through the shell's web-process module as the
// program's bridge sends it, answered at once with an empty queue.
//
//   idle_bare_page clock|static|call TITLE [FONT] [MODULE_DIR]      (inside the virtual desktop)
//
// FONT: the page's own face of its first family (Cairo, weight 700, as a woff2 file), which
// the tracker draws its clock with; without it the line falls back on the system's font.
// MODULE_DIR: where the build put the shell's web-process module ("call" only). The "call"
// page is served under the program's own origin, where the module gives it its function.
//
// It runs as WebKit runs in the program: without the GL compositor (the program sets the
// same variable for itself), with the desktop's accessibility bus when there is one.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstdlib>
#include <string>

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
<body><p id="clock">00 س · 00 د · 00 ث</p>
<script>
  const TICKING = TICKING_VALUE;
  const line = document.getElementById("clock");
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
</script></body></html>
)HTML";

// The "call" page's document and its font file, served under the program's own origin.
std::string served_page, served_font;

void serve(WebKitURISchemeRequest* request, gpointer) {
    gchar* data = nullptr;
    gsize size = 0;
    const bool font = g_strcmp0(webkit_uri_scheme_request_get_path(request), "/font.woff2") == 0;
    if (font && !g_file_get_contents(served_font.c_str(), &data, &size, nullptr)) data = nullptr;
    if (!font) {
        data = static_cast<gchar*>(g_memdup2(served_page.data(), served_page.size()));
        size = served_page.size();
    }
    GInputStream* stream = g_memory_input_stream_new_from_data(data ? data : g_strdup(""), data ? size : 0, g_free);
    webkit_uri_scheme_request_finish(request, stream, data ? static_cast<gint64>(size) : 0,
                                     font ? "font/woff2" : "text/html");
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
    const std::string mode = argc > 1 ? argv[1] : "";
    const bool calling = mode == "call";
    if ((mode != "clock" && mode != "static" && !calling) || (calling && argc < 5)) {
        std::fprintf(stderr, "usage: idle_bare_page clock|static|call TITLE [FONT] [MODULE_DIR]\n");
        return 2;
    }
    setenv("WEBKIT_DISABLE_COMPOSITING_MODE", "1", 0);
    gtk_init(&argc, &argv);
    WebKitWebContext* context = webkit_web_context_get_default();
    if (calling) {
        webkit_web_context_set_web_extensions_directory(context, argv[4]);
        const std::string scheme(velmor::shell::kScheme);
        webkit_web_context_register_uri_scheme(context, scheme.c_str(), serve, nullptr, nullptr);
        webkit_security_manager_register_uri_scheme_as_secure(webkit_web_context_get_security_manager(context),
                                                              scheme.c_str());
    }
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window), argc > 2 ? argv[2] : "bare page");
    gtk_window_set_default_size(GTK_WINDOW(window), 400, 720);
    GtkWidget* view = webkit_web_view_new();
    if (calling) g_signal_connect(view, "user-message-received", G_CALLBACK(answer), nullptr);
    gtk_container_add(GTK_CONTAINER(window), view);
    g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
    // The "call" page reads its font from its own origin, the others from the file.
    const std::string font_url = calling ? std::string("/font.woff2") : argc > 3 ? std::string("file://") + argv[3] : "";
    const std::string font = font_url.empty() ? std::string()
                                              : "@font-face { font-family: \"Cairo\"; font-weight: 700; src: url(\"" +
                                                    font_url + "\") format(\"woff2\"); }";
    std::string page(kPage);
    page.replace(page.find("FONT_FACE"), 9, font);
    page.replace(page.find("TICKING_VALUE"), 13, mode == "clock" ? "true" : "false");
    page.replace(page.find("CALLING"), 7, calling ? "true" : "false");
    page.replace(page.find("CALL_FUNCTION"), 13, std::string("window.") + velmor::shell::kCallFunction);
    if (calling) {
        served_page = page;
        served_font = argc > 3 ? argv[3] : "";
        webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), (std::string(velmor::shell::kOrigin) + "/index.html").c_str());
    } else {
        // A file base, so that the page may read the font file.
        webkit_web_view_load_html(WEBKIT_WEB_VIEW(view), page.c_str(), "file:///");
    }
    gtk_widget_show_all(window);
    gtk_main();
    return 0;
}
