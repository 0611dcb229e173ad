// Runs inside WebKit's web process and carries the bridge's calls: the page's function sends
// a call's text to the program as a user message, and the reply's text comes back as the
// promise's value. The script message handler would do the same, but the program's process
// builds a JavaScript context of its own for every script message and frees it seconds
// later; at one call every fifteen seconds (the queue's snapshot) that cost an idle window
// more than the rest of it. Here the only JavaScript is in this process, in the page's own
// context. Only the top frame of the program's own origin gets the function.
//
// A byte answer (a capture file) comes back as a reply carrying a sealed memory file: the
// module reads it straight into an ArrayBuffer and the promise resolves with that, so the
// PNG never travels as text, is copied once, and needs no trip of its own. The ArrayBuffer
// is the engine's own allocation: the web process forbids array buffers over outside memory
// (JSC's "primitive gigacage" stays on there, and asking for one ends the process), so the
// bytes cannot stay in memory of this module's own that it would wipe.
//
// Built on its own, without the sanitizers: the web process is not instrumented and refuses
// a module that needs their runtime. It uses nothing of the rest of the tree.
#include <errno.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <unordered_map>

#include <gio/gunixfdlist.h>
#include <webkit2/webkit-web-extension.h>

#include "shell/own_page.hpp"

namespace {

using velmor::shell::kCallFunction;
using velmor::shell::kCallMessage;

// The pages by id, for the call function, which must not keep its page alive.
std::unordered_map<guint64, WebKitWebPage*>& pages() {
    static auto* map = new std::unordered_map<guint64, WebKitWebPage*>();
    return *map;
}

bool read_all(int fd, void* into, gsize size) {
    auto* at = static_cast<char*>(into);
    gsize done = 0;
    while (done < size) {
        const ssize_t n = pread(fd, at + done, size - done, static_cast<off_t>(done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<gsize>(n);
    }
    return true;
}

// A call on its way to the program: its promise's resolve function. The promise is never
// rejected: every answer, a failure too, is a text the bridge reads, or a byte answer's buffer.
struct CallOnTheWay {
    JSCValue* resolve = nullptr;
    ~CallOnTheWay() {
        if (resolve) g_object_unref(resolve);
    }
};

void resolve_with(JSCValue* resolve, JSCValue* value) {
    JSCValue* result = jsc_value_function_call(resolve, JSC_TYPE_VALUE, value, G_TYPE_NONE);
    if (result) g_object_unref(result);
    g_object_unref(value);
}

// Faults in the pages wholly inside [data, data + size) in one call, ahead of writing them: a
// fresh buffer of a megabyte would otherwise take a fault per page as the read fills it,
// which costs several times the read itself. Only a hint; the contents do not change.
void populate(void* data, gsize size) {
    const auto page = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
    const auto start = (reinterpret_cast<uintptr_t>(data) + page - 1) & ~(page - 1);
    const auto end = (reinterpret_cast<uintptr_t>(data) + size) & ~(page - 1);
    if (end > start) madvise(reinterpret_cast<void*>(start), end - start, MADV_POPULATE_WRITE);
}

// The bytes of a reply's memory file as a new ArrayBuffer of the page's context; null when
// the file cannot be read whole. Closes the descriptor either way.
JSCValue* buffer_of(JSCContext* context, int fd) {
    struct stat st {};
    JSCValue* buffer = nullptr;
    if (fstat(fd, &st) == 0 && st.st_size >= 0) {
        JSCValue* constructor = jsc_context_get_value(context, "ArrayBuffer");
        JSCValue* size = jsc_value_new_number(context, static_cast<double>(st.st_size));
        JSCValue* made = jsc_value_constructor_call(constructor, JSC_TYPE_VALUE, size, G_TYPE_NONE);
        gsize got = 0;
        void* data = made && jsc_value_is_array_buffer(made) ? jsc_value_array_buffer_get_data(made, &got) : nullptr;
        if (data && got > 0) populate(data, got);
        if (made && got == static_cast<gsize>(st.st_size) && (got == 0 || (data && read_all(fd, data, got))))
            buffer = made;
        else if (made)
            g_object_unref(made);
        g_object_unref(size);
        g_object_unref(constructor);
    }
    close(fd);
    return buffer;
}

// The program answers every call with a string; a byte answer's reply carries its memory
// file as well, and resolves with the file's bytes (or, when they cannot be read, with the
// reply's text, which the bridge turns into a failure). A call the program let go
// unanswered, or one the view did not take, resolves with undefined, as a script message's
// reply does.
void on_call_answered(GObject* source, GAsyncResult* result, gpointer data) {
    std::unique_ptr<CallOnTheWay> way(static_cast<CallOnTheWay*>(data));
    GError* error = nullptr;
    WebKitUserMessage* reply = webkit_web_page_send_message_to_view_finish(WEBKIT_WEB_PAGE(source), result, &error);
    JSCContext* context = jsc_value_get_context(way->resolve);
    GVariant* params = reply ? webkit_user_message_get_parameters(reply) : nullptr;
    GUnixFDList* fds = reply ? webkit_user_message_get_fd_list(reply) : nullptr;
    JSCValue* bytes = nullptr;
    if (fds && g_unix_fd_list_get_length(fds) == 1) {
        const int fd = g_unix_fd_list_get(fds, 0, nullptr);
        if (fd >= 0) bytes = buffer_of(context, fd);
    }
    if (bytes) {
        resolve_with(way->resolve, bytes);
    } else if (params && g_variant_is_of_type(params, G_VARIANT_TYPE_STRING)) {
        gsize size = 0;
        const char* text = g_variant_get_string(params, &size);
        GBytes* text_bytes = g_bytes_new(text, size);
        resolve_with(way->resolve, jsc_value_new_string_from_bytes(context, text_bytes));
        g_bytes_unref(text_bytes);
    } else {
        resolve_with(way->resolve, jsc_value_new_undefined(context));
    }
    if (reply) g_object_unref(reply);
    g_clear_error(&error);
}

void hold_resolve(JSCValue* resolve, JSCValue*, gpointer data) {
    static_cast<CallOnTheWay*>(data)->resolve = JSC_VALUE(g_object_ref(resolve));
}

// The page's function: sends the call's text and answers with a promise of the reply's text.
// Anything but a string goes as a message without text, which the program refuses as it
// refuses such a script message.
JSCValue* call(JSCValue* text, gpointer page_id) {
    JSCContext* context = jsc_value_get_context(text);
    auto* way = new CallOnTheWay();
    JSCValue* executor = jsc_value_new_function(context, nullptr, G_CALLBACK(hold_resolve), way, nullptr, G_TYPE_NONE,
                                                2, JSC_TYPE_VALUE, JSC_TYPE_VALUE);
    JSCValue* constructor = jsc_context_get_value(context, "Promise");
    JSCValue* promise = jsc_value_constructor_call(constructor, JSC_TYPE_VALUE, executor, G_TYPE_NONE);
    g_object_unref(constructor);
    g_object_unref(executor);
    WebKitWebPage* page = nullptr;
    auto it = pages().find(GPOINTER_TO_SIZE(page_id));
    if (it != pages().end()) page = it->second;
    if (!promise || !way->resolve || !page) {
        if (way->resolve) resolve_with(way->resolve, jsc_value_new_undefined(context));
        delete way;
        return promise ? promise : jsc_value_new_undefined(context);
    }
    GVariant* params = jsc_value_is_string(text) ? g_variant_new_take_string(jsc_value_to_string(text)) : nullptr;
    webkit_web_page_send_message_to_view(page, webkit_user_message_new(kCallMessage, params), nullptr,
                                         on_call_answered, way);
    return promise;
}

void on_window_object_cleared(WebKitScriptWorld* world, WebKitWebPage* page, WebKitFrame* frame, gpointer) {
    if (!webkit_frame_is_main_frame(frame)) return;
    const guint64 id = webkit_web_page_get_id(page);
    const char* uri = webkit_frame_get_uri(frame);
    if (!uri || !velmor::shell::is_own_page_uri(uri)) return;
    JSCContext* context = webkit_frame_get_js_context_for_script_world(frame, world);
    JSCValue* global = jsc_context_get_global_object(context);
    JSCValue* fn = jsc_value_new_function(context, kCallFunction, G_CALLBACK(call), GSIZE_TO_POINTER(id), nullptr,
                                          JSC_TYPE_VALUE, 1, JSC_TYPE_VALUE);
    // Neither enumerable, writable nor configurable: the page's scripts cannot list it or
    // put another function in its place.
    jsc_value_object_define_property_data(global, kCallFunction, static_cast<JSCValuePropertyFlags>(0), fn);
    g_object_unref(fn);
    g_object_unref(global);
    g_object_unref(context);
}

void on_page_gone(gpointer page_id, GObject*) {
    pages().erase(GPOINTER_TO_SIZE(page_id));
}

void on_page_created(WebKitWebExtension*, WebKitWebPage* page, gpointer) {
    pages()[webkit_web_page_get_id(page)] = page;
    g_object_weak_ref(G_OBJECT(page), on_page_gone, GSIZE_TO_POINTER(webkit_web_page_get_id(page)));
}

}  // namespace

extern "C" G_MODULE_EXPORT void webkit_web_extension_initialize(WebKitWebExtension* extension) {
    g_signal_connect(extension, "page-created", G_CALLBACK(on_page_created), nullptr);
    g_signal_connect(webkit_script_world_get_default(), "window-object-cleared",
                     G_CALLBACK(on_window_object_cleared), nullptr);
}
