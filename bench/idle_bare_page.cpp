// A bare WebKitGTK window, the floor that bench/idle-cpu holds the program's idle window
// against: one view in one window of the tracker's size, showing the session clock's line
// (same text, font size, weight and colours), either redrawn once a second as the tracker
// draws it (the text node replaced when the text changes) or left as it is.
//
//   idle_bare_page clock|static TITLE [FONT]      (inside the virtual desktop)
//
// FONT: the page's own face of its first family (Cairo, weight 700, as a woff2 file), which
// the tracker draws its clock with; without it the line falls back on the system's font.
//
// It runs as WebKit runs in the program: without the GL compositor (the program sets the
// same variable for itself), with the desktop's accessibility bus when there is one.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstdlib>
#include <string>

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
</script></body></html>
)HTML";

}  // namespace

int main(int argc, char** argv) {
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode != "clock" && mode != "static") {
        std::fprintf(stderr, "usage: idle_bare_page clock|static [TITLE]\n");
        return 2;
    }
    setenv("WEBKIT_DISABLE_COMPOSITING_MODE", "1", 0);
    gtk_init(&argc, &argv);
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window), argc > 2 ? argv[2] : "bare page");
    gtk_window_set_default_size(GTK_WINDOW(window), 400, 720);
    GtkWidget* view = webkit_web_view_new();
    gtk_container_add(GTK_CONTAINER(window), view);
    g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
    const std::string font = argc > 3 ? std::string("@font-face { font-family: \"Cairo\"; font-weight: 700; src: url(\"file://") +
                                             argv[3] + "\") format(\"woff2\"); }"
                                       : std::string();
    std::string page(kPage);
    page.replace(page.find("FONT_FACE"), 9, font);
    page.replace(page.find("TICKING_VALUE"), 13, mode == "clock" ? "true" : "false");
    // A file base, so that the page may read the font file.
    webkit_web_view_load_html(WEBKIT_WEB_VIEW(view), page.c_str(), "file:///");
    gtk_widget_show_all(window);
    gtk_main();
    return 0;
}
