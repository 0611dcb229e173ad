#include "shell/app.hpp"

#include <malloc.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "common/private_files.hpp"
#include "shell/app_impl.hpp"
#include "shell/engine_settings.hpp"

namespace velmor::shell {

namespace {

constexpr const char* kOffThread = "window operations run on the UI thread only";
constexpr const char* kEnded = "the application has ended";
constexpr const char* kBlank = "about:blank";
// How long a page is given to let go when its window closes or the program ends: a
// pagehide handler's few storage writes take milliseconds.
constexpr std::chrono::milliseconds kReleaseBound{1500};

// What a window shows once its page's web process has ended too often to bring it back.
constexpr const char* kGivenUpPage =
    "<!doctype html><html lang=\"ar\" dir=\"rtl\"><head><meta charset=\"utf-8\"></head>"
    "<body style=\"font: 16px sans-serif; margin: 2em\"><p>توقفت صفحة هذه النافذة عن العمل مرة بعد مرة. "
    "أغلق النافذة ثم افتحها من جديد.</p></body></html>";

const char* termination_text(WebKitWebProcessTerminationReason reason) {
    switch (reason) {
        case WEBKIT_WEB_PROCESS_CRASHED: return "crashed";
        case WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT: return "exceeded its memory limit";
        case WEBKIT_WEB_PROCESS_TERMINATED_BY_API: return "was terminated";
    }
    return "ended";
}

// Runs `fn` with the window `id` on the UI thread once the loop is idle (or after `delay`),
// if the App and the window are still there.
void with_window_later(std::weak_ptr<App::Impl> app, std::uint64_t id, std::chrono::milliseconds delay,
                       void (*fn)(App::Impl&, Window&)) {
    struct Job {
        std::weak_ptr<App::Impl> app;
        std::uint64_t id;
        void (*fn)(App::Impl&, Window&);
    };
    auto run = [](gpointer p) -> gboolean {
        auto* job = static_cast<Job*>(p);
        if (auto a = job->app.lock()) {
            if (Window* w = a->find(job->id)) job->fn(*a, *w);
        }
        return G_SOURCE_REMOVE;
    };
    auto* job = new Job{std::move(app), id, fn};
    auto free_job = [](gpointer p) { delete static_cast<Job*>(p); };
    if (delay.count() == 0)
        g_idle_add_full(G_PRIORITY_DEFAULT_IDLE, run, job, free_job);
    else
        g_timeout_add_full(G_PRIORITY_DEFAULT, static_cast<guint>(delay.count()), run, job, free_job);
}

// The handle reaches the shell through a weak link, so handles kept by commands, the
// queue or a command thread neither keep the shell alive nor touch it after it is gone.
class HostLink final : public WindowHost {
public:
    explicit HostLink(std::weak_ptr<App::Impl> app) : app_(std::move(app)) {}
    bool has_window(const std::string& label) const override {
        auto app = ui_app();
        return app && app->has_window(label);
    }
    Status<std::string> show_window(const std::string& label) override {
        auto app = ui_app();
        if (!app) return fail(error_text());
        return app->show_window(label);
    }
    Status<std::string> focus_window(const std::string& label) override {
        auto app = ui_app();
        if (!app) return fail(error_text());
        return app->focus_window(label);
    }
    Status<std::string> create_window(const WindowOptions& options) override {
        auto app = ui_app();
        if (!app) return fail(error_text());
        return app->create_window(options);
    }
    bool request_exit(int status) override {
        auto app = app_.lock();
        return app && app->request_exit(status);
    }

private:
    std::shared_ptr<App::Impl> ui_app() const {
        auto app = app_.lock();
        if (app && !app->on_ui_thread()) return nullptr;
        return app;
    }
    std::string error_text() const {
        auto app = app_.lock();
        return app ? kOffThread : kEnded;
    }
    std::weak_ptr<App::Impl> app_;
};

GObjectPtr<GdkPixbuf> pixbuf_from(const RgbaImage& image) {
    if (image.width <= 0 || image.height <= 0 ||
        image.rgba.size() != static_cast<size_t>(image.width) * image.height * 4) {
        return nullptr;
    }
    GBytes* bytes = g_bytes_new(image.rgba.data(), image.rgba.size());
    GdkPixbuf* pixbuf = gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, image.width,
                                                  image.height, image.width * 4);
    g_bytes_unref(bytes);
    return GObjectPtr<GdkPixbuf>(pixbuf);
}

// The desktop may maximise a window only when its row allows it. The functions are
// listed one by one: window managers that do not read "all but these" (openbox) would
// otherwise offer every function.
void on_realize(GtkWidget* widget, gpointer data) {
    auto* window = static_cast<Window*>(data);
    if (!window->maximizable) {
        gdk_window_set_functions(gtk_widget_get_window(widget),
                                 static_cast<GdkWMFunction>(GDK_FUNC_RESIZE | GDK_FUNC_MOVE | GDK_FUNC_MINIMIZE |
                                                            GDK_FUNC_CLOSE));
    }
}

// Some window managers offer maximize whatever the hints say (openbox reads only its
// own rules): such a window goes back to its size at once. GTK may take the maximized
// size as the window's own size on the way back, so the size from before is asked for
// again once the maximize is undone.
gboolean on_window_state(GtkWidget* widget, GdkEventWindowState* event, gpointer data) {
    auto* window = static_cast<Window*>(data);
    if (window->maximizable || !(event->changed_mask & GDK_WINDOW_STATE_MAXIMIZED)) return FALSE;
    if (event->new_window_state & GDK_WINDOW_STATE_MAXIMIZED)
        gtk_window_unmaximize(GTK_WINDOW(widget));
    else if (window->normal_width > 0 && window->normal_height > 0)
        gtk_window_resize(GTK_WINDOW(widget), window->normal_width, window->normal_height);
    return FALSE;
}

gboolean on_configure(GtkWidget* widget, GdkEventConfigure*, gpointer data) {
    auto* window = static_cast<Window*>(data);
    GdkWindow* gdk = gtk_widget_get_window(widget);
    if (!window->maximizable && gdk != nullptr &&
        !(gdk_window_get_state(gdk) & GDK_WINDOW_STATE_MAXIMIZED))
        gtk_window_get_size(GTK_WINDOW(widget), &window->normal_width, &window->normal_height);
    return FALSE;
}

void on_destroy(GtkWidget*, gpointer data) {
    auto* window = static_cast<Window*>(data);
    window->app->window_destroyed(window);
}

void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
    auto* window = static_cast<Window*>(data);
    if (event == WEBKIT_LOAD_FINISHED) {
        // The blank page committed after the released page's pagehide and unload had run.
        if (window->release == Window::Release::Going && window->committed_uri == kBlank)
            window->app->page_released(*window);
        return;
    }
    if (event != WEBKIT_LOAD_COMMITTED) return;
    const char* uri = webkit_web_view_get_uri(view);
    window->committed_uri = uri ? uri : "";
    window->own_page = is_own_page_uri(window->committed_uri);
}

void on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer data) {
    auto* window = static_cast<Window*>(data);
    window->app->page_process_ended(*window, reason);
}

// Closing a window first lets its page go (App::Impl::release_page); the window is hidden
// meanwhile and destroyed once that is done.
gboolean on_delete(GtkWidget* widget, GdkEvent*, gpointer data) {
    auto* window = static_cast<Window*>(data);
    if (window->release == Window::Release::Done) return FALSE;
    window->destroy_when_released = true;
    if (window->release == Window::Release::None) {
        gtk_widget_hide(widget);
        window->app->release_page(*window);
    }
    return TRUE;
}

// Pages of the program stay on the program's scheme: links and scripts cannot take a
// window to another site, and no page opens windows of its own.
gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                          gpointer data) {
    auto* window = static_cast<Window*>(data);
    switch (type) {
        case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION: {
            auto* action = webkit_navigation_policy_decision_get_navigation_action(
                WEBKIT_NAVIGATION_POLICY_DECISION(decision));
            const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
            const std::string target = uri ? uri : "";
            if (is_own_page_uri(target) ||
                (target == kBlank && (window->release != Window::Release::None || window->given_up))) {
                webkit_policy_decision_use(decision);
            } else if (!window->foreign_uri.empty() && target == window->foreign_uri) {
                window->foreign_uri.clear();
                webkit_policy_decision_use(decision);
            } else {
                webkit_policy_decision_ignore(decision);
            }
            return TRUE;
        }
        case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION:
            webkit_policy_decision_ignore(decision);
            return TRUE;
        default:
            return FALSE;
    }
}

gboolean on_message(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply,
                    gpointer data) {
    auto* window = static_cast<Window*>(data);
    std::optional<std::string> text;
    if (jsc_value_is_string(message)) text = GCharPtr(jsc_value_to_string(message)).get();
    window->app->receive(*window, text, PendingCall::script(reply, jsc_value_get_context(message)));
    return TRUE;
}

// The same calls, sent by the shell's module in the page's web process. Which window, and
// whether it shows the program's own page, is known here from the view, as for a script
// message; the message brings nothing but the call's text.
gboolean on_user_message(WebKitWebView*, WebKitUserMessage* message, gpointer data) {
    if (g_strcmp0(webkit_user_message_get_name(message), kCallMessage) != 0) return FALSE;
    auto* window = static_cast<Window*>(data);
    GVariant* params = webkit_user_message_get_parameters(message);
    std::optional<std::string> text;
    if (params && g_variant_is_of_type(params, G_VARIANT_TYPE_STRING)) text = g_variant_get_string(params, nullptr);
    window->app->receive(*window, text, PendingCall::user(message));
    return TRUE;
}

// The directory of the shell's web-process module (web_extension/): the build tree's own for
// a program run from inside the build tree, else the installed one beside the executable.
// Both come from the build; the environment and the page have no say.
std::string web_extension_directory() {
    GError* error = nullptr;
    GCharPtr exe(g_file_read_link("/proc/self/exe", &error));
    if (!exe) {
        g_clear_error(&error);
        return {};
    }
    const std::filesystem::path program(exe.get());
    const std::string tree = std::string(VELMOR_BUILD_TREE) + "/";
    if (program.string().rfind(tree, 0) == 0) return VELMOR_WEB_EXTENSION_BUILD_DIR;
    return (program.parent_path() / VELMOR_WEB_EXTENSION_FROM_BIN).lexically_normal().string();
}

// How often a web process compares its memory with the limit where it starts giving memory back.
constexpr double kMemoryPollSeconds = 300;

gboolean on_ready(gpointer data) {
    auto* app = static_cast<App::Impl*>(data);
    if (auto created = app->create_window(app->config.window); !created) {
        std::fprintf(stderr, "error while running %s: %s\n", app->config.title.c_str(),
                     created.error().c_str());
        app->request_exit(101);
        return G_SOURCE_REMOVE;
    }
    if (app->config.setup) {
        if (auto done = app->config.setup(app->handle); !done) {
            std::fprintf(stderr, "Failed to setup app: error encountered during setup hook: %s\n",
                         done.error().c_str());
            app->request_exit(101);
        }
    }
    return G_SOURCE_REMOVE;
}

}  // namespace

std::optional<std::string> page_url(std::string_view url) {
    if (is_own_page_uri(url)) return std::string(url);
    // Anything with a scheme of its own is another site.
    const auto colon = url.find(':');
    if (colon != std::string_view::npos && url.find_first_of("/?#") > colon) return std::nullopt;
    while (!url.empty() && url.front() == '/') url.remove_prefix(1);
    return std::string(kOrigin) + "/" + std::string(url);
}

Result<std::unique_ptr<App>, std::string> App::build(AppConfig config) {
    // The web engine's settings of the program, read by WebKit in this process and inherited by
    // its helpers: set before GTK and WebKit start and before any thread of ours reads the
    // environment.
    apply_engine_settings();
    // Every thread that allocates gets a heap of its own by default, up to eight per core, and
    // each keeps what its thread freed: this process's threads wait most of the time and work
    // in bursts (a capture's encoder threads, the command thread, WebKit's), so two heaps serve
    // them all. Measured with one window and a session after its first capture: 34.8 MiB of
    // the process's own memory down to 31.3. Set before any thread of ours starts.
    mallopt(M_ARENA_MAX, 2);
    // What the web view's processes write (its cache, its storage) is the user's alone;
    // they take the umask from this process when they start.
    keep_new_files_private();
    if (!config.identifier.empty()) g_set_prgname(config.identifier.c_str());
    static bool named = false;  // GLib takes the name once per process
    if (!config.title.empty() && !named) {
        g_set_application_name(config.title.c_str());
        named = true;
    }
    if (!gtk_init_check(nullptr, nullptr)) return fail(std::string("failed to initialize GTK: cannot open display"));
    if (!config.pages) config.pages = std::make_shared<StaticPageFiles>();

    auto impl = std::make_shared<Impl>();
    impl->config = std::move(config);
    impl->ui_thread = std::this_thread::get_id();
    impl->handle = ShellHandle::with_host(std::make_shared<HostLink>(impl));
    impl->hub = std::make_shared<ReplyHub>(impl.get(), impl->ui_thread);
    impl->calls = CallCount::make();
    impl->operations = window_operations(impl);
    for (auto& op : impl->config.operations) impl->operations.push_back(std::move(op));
    impl->config.operations.clear();

    // Web storage persists between runs, in the program's own data and cache folders. The
    // cache keeps the service's images (the hours log's screenshot thumbnails): the folders
    // are made private before the web view writes, and folders of earlier runs are narrowed.
    std::string data_dir, cache_dir;
    if (auto dir = impl->handle.data_directory()) {
        data_dir = (*dir / "webkit").string();
        for (const auto& d : {*dir, std::filesystem::path(data_dir)}) (void)create_private_directory(d);
    }
    const std::filesystem::path cache_root = std::filesystem::path(g_get_user_cache_dir()) / impl->config.identifier;
    cache_dir = (cache_root / "webkit").string();
    if (!impl->config.identifier.empty())
        for (const auto& d : {cache_root, std::filesystem::path(cache_dir)}) (void)create_private_directory(d);
    GObjectPtr<WebKitWebsiteDataManager> data(
        data_dir.empty() ? webkit_website_data_manager_new(nullptr)
                         : webkit_website_data_manager_new("base-data-directory", data_dir.c_str(),
                                                           "base-cache-directory", cache_dir.c_str(), nullptr));
    // Each web process reads its whole /proc/self/smaps on a timer to see whether it nears the
    // sizes at which it starts giving memory back (by default a third and a half of 3 GB):
    // every 30 s by default, 12-15 ms each time here, most of what an idle signed-in window
    // costs. A window of these pages stays well over an order of magnitude below them: it looks
    // every five minutes instead, with the sizes left as they are.
    WebKitMemoryPressureSettings* pressure = webkit_memory_pressure_settings_new();
    webkit_memory_pressure_settings_set_poll_interval(pressure, kMemoryPollSeconds);
    impl->context.reset(WEBKIT_WEB_CONTEXT(g_object_new(WEBKIT_TYPE_WEB_CONTEXT, "website-data-manager", data.get(),
                                                        "memory-pressure-settings", pressure, nullptr)));
    webkit_memory_pressure_settings_free(pressure);
    // Before the first view: the module is loaded into each web process as it starts.
    if (impl->config.web_extension) {
        const std::string modules = web_extension_directory();
        if (!modules.empty()) webkit_web_context_set_web_extensions_directory(impl->context.get(), modules.c_str());
    }
    register_page_scheme(*impl);

    impl->settings.reset(webkit_settings_new());
    webkit_settings_set_enable_javascript(impl->settings.get(), TRUE);
    webkit_settings_set_enable_developer_extras(impl->settings.get(), FALSE);
    webkit_settings_set_javascript_can_open_windows_automatically(impl->settings.get(), FALSE);

    if (impl->config.window_icon) {
        if (auto icon = pixbuf_from(*impl->config.window_icon)) gtk_window_set_default_icon(icon.get());
    }
    return std::unique_ptr<App>(new App(std::move(impl)));
}

App::~App() { impl_->shutdown(); }

ShellHandle App::handle() const { return impl_->handle; }

int App::run() {
    Impl& app = *impl_;
    {
        std::lock_guard lock(app.exit_mutex);
        if (app.exit_status) return *app.exit_status;  // asked to end before it began
        app.loop = g_main_loop_new(nullptr, FALSE);
        app.phase = Impl::Phase::Running;
    }
    g_idle_add(on_ready, &app);
    g_main_loop_run(app.loop);
    {
        std::lock_guard lock(app.exit_mutex);
        app.phase = Impl::Phase::Ended;
    }
    // The pages go with the loop; their web processes end with their views. Each page is let
    // go first, so what it writes as it goes is kept.
    app.release_all_pages(kReleaseBound);
    while (!app.windows.empty()) gtk_widget_destroy(app.windows.back()->window);
    g_main_loop_unref(app.loop);
    app.loop = nullptr;
    std::lock_guard lock(app.exit_mutex);
    return app.exit_status.value_or(0);
}

Status<std::string> App::close_window(const std::string& label) { return impl_->close_window(label); }

Status<std::string> App::load_foreign_page_for_test(const std::string& label, const std::string& uri) {
    Window* window = impl_->find(label);
    if (!window) return fail("window not found: " + label);
    window->foreign_uri = uri;
    webkit_web_view_load_uri(window->view, uri.c_str());
    return {};
}

Window* App::Impl::find(const std::string& label) const {
    for (const auto& w : windows) {
        if (w->label == label && w->release == Window::Release::None) return w.get();
    }
    return nullptr;
}

Window* App::Impl::find(std::uint64_t id) const {
    for (const auto& w : windows) {
        if (w->id == id) return w.get();
    }
    return nullptr;
}

bool App::Impl::has_window(const std::string& label) const { return find(label) != nullptr; }

Status<std::string> App::Impl::show_window(const std::string& label) {
    Window* window = find(label);
    if (!window) return fail("window not found: " + label);
    gtk_widget_show(window->window);
    gtk_window_deiconify(GTK_WINDOW(window->window));
    return {};
}

Status<std::string> App::Impl::focus_window(const std::string& label) {
    Window* window = find(label);
    if (!window) return fail("window not found: " + label);
    gtk_window_present_with_time(GTK_WINDOW(window->window), GDK_CURRENT_TIME);
    gtk_widget_grab_focus(GTK_WIDGET(window->view));
    return {};
}

Status<std::string> App::Impl::close_window(const std::string& label) {
    Window* window = find(label);
    if (!window) return fail("window not found: " + label);
    gtk_window_close(GTK_WINDOW(window->window));
    return {};
}

std::vector<std::string> App::Impl::labels() const {
    std::vector<std::string> out;
    for (const auto& w : windows) {
        if (w->release == Window::Release::None) out.push_back(w->label);
    }
    return out;
}

Status<std::string> App::Impl::create_window(const WindowOptions& options) {
    if (phase == Phase::Ended) return fail(std::string(kEnded));
    if (options.label.empty()) return fail(std::string("a window needs a label"));
    if (find(options.label)) return fail("a window with the label `" + options.label + "` already exists");
    auto url = page_url(options.url);
    if (!url) return fail("`" + options.url + "` is not a page of the program");

    auto owned = std::make_unique<Window>();
    Window* window = owned.get();
    window->app = this;
    window->id = next_window++;
    window->label = options.label;
    window->maximizable = options.maximizable;
    window->start_uri = *url;

    window->content.reset(webkit_user_content_manager_new());
    const char* allow[] = {"velmor://localhost/*", nullptr};
    WebKitUserScript* script = webkit_user_script_new(
        bridge_script(options.label).c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
        WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr);
    webkit_user_content_manager_add_script(window->content.get(), script);
    webkit_user_script_unref(script);
    g_signal_connect(window->content.get(), "script-message-with-reply-received::velmor",
                     G_CALLBACK(on_message), window);
    webkit_user_content_manager_register_script_message_handler_with_reply(window->content.get(),
                                                                          kMessageHandler, nullptr);

    window->view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context.get(),
                                                "user-content-manager", window->content.get(),
                                                "settings", settings.get(), nullptr));
    g_signal_connect(window->view, "decide-policy", G_CALLBACK(on_decide_policy), window);
    g_signal_connect(window->view, "load-changed", G_CALLBACK(on_load_changed), window);
    g_signal_connect(window->view, "user-message-received", G_CALLBACK(on_user_message), window);
    g_signal_connect(window->view, "web-process-terminated", G_CALLBACK(on_web_process_terminated), window);

    window->window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    GtkWindow* gw = GTK_WINDOW(window->window);
    gtk_window_set_title(gw, options.title.c_str());
    gtk_window_set_default_size(gw, options.width > 0 ? static_cast<int>(options.width) : 800,
                                options.height > 0 ? static_cast<int>(options.height) : 600);
    if (options.min_width > 0 || options.min_height > 0) {
        GdkGeometry geometry{};
        geometry.min_width = static_cast<int>(options.min_width);
        geometry.min_height = static_cast<int>(options.min_height);
        gtk_window_set_geometry_hints(gw, nullptr, &geometry, GDK_HINT_MIN_SIZE);
    }
    gtk_window_set_resizable(gw, options.resizable);
    gtk_window_set_decorated(gw, options.decorations);
    gtk_window_set_focus_on_map(gw, options.focus);
    gtk_window_set_accept_focus(gw, TRUE);
    if (options.centered) gtk_window_set_position(gw, GTK_WIN_POS_CENTER);
    gtk_container_add(GTK_CONTAINER(window->window), GTK_WIDGET(window->view));
    g_signal_connect(window->window, "realize", G_CALLBACK(on_realize), window);
    g_signal_connect(window->window, "window-state-event", G_CALLBACK(on_window_state), window);
    g_signal_connect(window->window, "configure-event", G_CALLBACK(on_configure), window);
    g_signal_connect(window->window, "delete-event", G_CALLBACK(on_delete), window);
    g_signal_connect(window->window, "destroy", G_CALLBACK(on_destroy), window);

    windows.push_back(std::move(owned));
    webkit_web_view_load_uri(window->view, url->c_str());
    gtk_widget_show_all(window->window);
    if (options.focus) {
        // Without a window manager nothing else would give the new window the focus.
        gtk_window_present_with_time(gw, GDK_CURRENT_TIME);
        gtk_widget_grab_focus(GTK_WIDGET(window->view));
    }
    return {};
}

void App::Impl::window_destroyed(Window* window) {
    g_signal_handlers_disconnect_by_data(window->content.get(), window);
    g_signal_handlers_disconnect_by_data(window->view, window);
    g_signal_handlers_disconnect_by_data(window->window, window);
    webkit_user_content_manager_unregister_script_message_handler(window->content.get(), kMessageHandler);
    // Calls still waiting for their answer are let go; answers that come later find no window.
    for (auto& [id, call] : window->pending) call.release();
    window->pending.clear();
    for (auto it = windows.begin(); it != windows.end(); ++it) {
        if (it->get() == window) {
            windows.erase(it);
            break;
        }
    }
    // The tray does not keep the program running: the last window ends it.
    if (windows.empty() && phase == Phase::Running) request_exit(0);
}

void App::Impl::release_page(Window& window) {
    if (window.release != Window::Release::None) return;
    window.release = Window::Release::Going;
    // The page's calls go with it, as when its window is destroyed.
    for (auto& [id, call] : window.pending) call.release();
    window.pending.clear();
    webkit_web_view_load_uri(window.view, kBlank);
    with_window_later(weak_from_this(), window.id, kReleaseBound,
                      [](App::Impl& app, Window& w) { app.page_released(w); });
}

void App::Impl::page_released(Window& window) {
    if (window.release == Window::Release::Done) return;
    window.release = Window::Release::Done;
    // Not from inside the view's own signal.
    if (window.destroy_when_released)
        with_window_later(weak_from_this(), window.id, std::chrono::milliseconds(0),
                          [](App::Impl&, Window& w) { gtk_widget_destroy(w.window); });
}

void App::Impl::release_all_pages(std::chrono::milliseconds bound) {
    for (const auto& w : windows) release_page(*w);
    bool late = false;
    const guint timer = g_timeout_add_full(G_PRIORITY_DEFAULT, static_cast<guint>(bound.count()),
                                           [](gpointer p) -> gboolean {
                                               *static_cast<bool*>(p) = true;
                                               return G_SOURCE_REMOVE;
                                           }, &late, nullptr);
    auto going = [this] {
        for (const auto& w : windows) {
            if (w->release == Window::Release::Going) return true;
        }
        return false;
    };
    while (going() && !late) g_main_context_iteration(nullptr, TRUE);
    if (!late) g_source_remove(timer);
}

void App::Impl::page_process_ended(Window& window, WebKitWebProcessTerminationReason reason) {
    // Calls of the page that died have no page to answer.
    for (auto& [id, call] : window.pending) call.release();
    window.pending.clear();
    if (window.release != Window::Release::None) return;
    const char* why = termination_text(reason);
    if (window.given_up) {
        std::fprintf(stderr, "window %s: its web process %s again\n", window.label.c_str(), why);
        return;
    }
    const char* current = webkit_web_view_get_uri(window.view);
    const std::string uri = current && is_own_page_uri(current) ? current : window.start_uri;
    if (!window.reloads.allow(ReloadBound::Clock::now())) {
        window.given_up = true;
        std::fprintf(stderr, "window %s: its web process %s; %zu reloads within %lld s already, not reloading\n",
                     window.label.c_str(), why, window.reloads.limit(),
                     static_cast<long long>(std::chrono::duration_cast<std::chrono::seconds>(window.reloads.period()).count()));
        webkit_web_view_load_html(window.view, kGivenUpPage, kBlank);
        return;
    }
    std::fprintf(stderr, "window %s: its web process %s; reloading its page\n", window.label.c_str(), why);
    webkit_web_view_load_uri(window.view, restored_url(uri).c_str());
}

bool App::Impl::request_exit(int status) {
    std::lock_guard lock(exit_mutex);
    if (phase == Phase::Ended) return false;
    if (!exit_status) exit_status = status;
    if (loop) g_main_loop_quit(loop);
    return true;
}

void App::Impl::shutdown() {
    hub->detach();
    phase = Phase::Ended;
    while (!windows.empty()) gtk_widget_destroy(windows.back()->window);
    settings.reset();
    context.reset();
}

}  // namespace velmor::shell
