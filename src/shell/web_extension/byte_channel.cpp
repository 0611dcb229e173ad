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
// An answer read ahead (the first capture's file, with the capture's answer) is held here for
// the page's next call, and answers that call at once when it is the one named and nothing
// came between (bridge.cpp says when): the trip to the program and back is most of what a
// read costs the page, several times the read itself. The buffer for bytes on their way is
// made while the page waits for the capture (Room).
//
// Built on its own, without the sanitizers: the web process is not instrumented and refuses
// a module that needs their runtime. It uses nothing of the rest of the tree.
#include <errno.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>
#include <string>
#include <unordered_map>

#include <gio/gunixfdlist.h>
#include <webkit2/webkit-web-extension.h>

#include "shell/own_page.hpp"

namespace {

using velmor::shell::kCallFunction;
using velmor::shell::kCallMessage;

// An answer the program read ahead, for the one call it answers.
struct Held {
    std::string call_text;
    int fd = -1;  // the answer's bytes, a sealed memory file
    guint64 count = 0;  // the program's call count it is good for

    void drop() {
        if (fd >= 0) close(fd);
        fd = -1;
        call_text.clear();
    }
};

// An ArrayBuffer made while an answer read ahead is on its way, for that answer alone. The
// engine pays for the first touch of every fresh page of a new buffer, and for a capture that
// costs more than reading its bytes; made while the page waits for the capture, the buffer is
// ready when the bytes come. It is given to one answer, as a view of that answer's length,
// and never touched here again; one not taken is let go. (Not for a read's own trip: that is
// over before a buffer of a screen's size is made.)
struct Room {
    JSCValue* buffer = nullptr;
    JSCContext* context = nullptr;  // the document's, not held
    gsize size = 0;
    guint64 for_call = 0;  // the call whose answer it waits for; 0: the answer held ahead

    void drop() {
        if (buffer) g_object_unref(buffer);
        *this = {};
    }
};

// What the module keeps of one page; the call function must not keep the page alive.
struct PageState {
    WebKitWebPage* page = nullptr;
    guint64 document = 0;  // counts the top frame's documents
    guint64 calls = 0;     // calls sent so far, numbering them from 1
    int on_the_way = 0;    // calls sent and not yet answered
    gsize last_bytes = 0;  // the length of the page's last byte answer: a capture's is near it
    Held held;
    Room room;
};

std::unordered_map<guint64, PageState>& pages() {
    static auto* map = new std::unordered_map<guint64, PageState>();
    return *map;
}

PageState* page_state(guint64 id) {
    auto it = pages().find(id);
    return it == pages().end() ? nullptr : &it->second;
}

// The program's call count, mapped read-only from the first reply that carried it.
struct CallCount {
    const guint64* at = nullptr;
    dev_t dev = 0;
    ino_t ino = 0;
};
CallCount& call_count() {
    static CallCount count;
    return count;
}

// Maps the count's memory file unless it is the one already mapped; closes the descriptor.
bool map_call_count(int fd) {
    CallCount& count = call_count();
    struct stat st {};
    const long page = sysconf(_SC_PAGESIZE);
    bool ok = fstat(fd, &st) == 0 && st.st_size >= static_cast<off_t>(sizeof(guint64));
    if (ok && !(count.at && count.dev == st.st_dev && count.ino == st.st_ino)) {
        void* map = mmap(nullptr, static_cast<size_t>(page), PROT_READ, MAP_SHARED, fd, 0);
        ok = map != MAP_FAILED;
        if (ok) {
            if (count.at) munmap(const_cast<guint64*>(count.at), static_cast<size_t>(page));
            count = {static_cast<const guint64*>(map), st.st_dev, st.st_ino};
        }
    }
    close(fd);
    return ok;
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
    guint64 page_id = 0;
    guint64 document = 0;
    guint64 number = 0;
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

// A buffer of `size` bytes in `context`, its pages faulted in; null when it cannot be made.
JSCValue* new_buffer(JSCContext* context, gsize size, void** data) {
    JSCValue* constructor = jsc_context_get_value(context, "ArrayBuffer");
    JSCValue* length = jsc_value_new_number(context, static_cast<double>(size));
    JSCValue* made = jsc_value_constructor_call(constructor, JSC_TYPE_VALUE, length, G_TYPE_NONE);
    g_object_unref(length);
    g_object_unref(constructor);
    gsize got = 0;
    *data = made && jsc_value_is_array_buffer(made) ? jsc_value_array_buffer_get_data(made, &got) : nullptr;
    if (!made || got != size || (size > 0 && !*data)) {
        if (made) g_object_unref(made);
        return nullptr;
    }
    if (size > 0) populate(*data, size);
    return made;
}

// Makes room for the answer read ahead with call `number`, sized after the page's last byte
// answer with an eighth to spare (a capture of the same screens comes out near it; a larger
// one does without).
void make_room(PageState& state, JSCContext* context, guint64 number) {
    state.room.drop();
    if (state.last_bytes == 0) return;
    const gsize page = static_cast<gsize>(sysconf(_SC_PAGESIZE));
    const gsize size = (state.last_bytes + state.last_bytes / 8 + page - 1) / page * page;
    void* data = nullptr;
    if (JSCValue* buffer = new_buffer(context, size, &data)) state.room = {buffer, context, size, number};
}

// The bytes of a reply's memory file in the page's context: in the room made for them when
// they fit there (a view of their length), else in a new ArrayBuffer; null when the file
// cannot be read whole. Closes the descriptor, and lets the room go, either way.
JSCValue* buffer_of(JSCContext* context, int fd, PageState* state = nullptr, guint64 for_call = 0) {
    Room room;
    if (state && state->room.for_call == for_call) {
        room = state->room;
        state->room = {};
    }
    struct stat st {};
    JSCValue* bytes = nullptr;
    if (fstat(fd, &st) == 0 && st.st_size >= 0) {
        const gsize size = static_cast<gsize>(st.st_size);
        if (room.buffer && room.context == context && size <= room.size) {
            gsize got = 0;
            void* data = jsc_value_array_buffer_get_data(room.buffer, &got);
            if (data && got == room.size && read_all(fd, data, size))
                bytes = jsc_value_new_typed_array_with_buffer(room.buffer, JSC_TYPED_ARRAY_UINT8, 0,
                                                              static_cast<gssize>(size));
        } else {
            void* data = nullptr;
            JSCValue* made = new_buffer(context, size, &data);
            if (made && (size == 0 || read_all(fd, data, size)))
                bytes = made;
            else if (made)
                g_object_unref(made);
        }
        if (bytes && state) state->last_bytes = size;
    }
    room.drop();
    close(fd);
    return bytes;
}

void resolve_with_text(JSCValue* resolve, const char* text) {
    GBytes* text_bytes = g_bytes_new(text, strlen(text));
    resolve_with(resolve, jsc_value_new_string_from_bytes(jsc_value_get_context(resolve), text_bytes));
    g_bytes_unref(text_bytes);
}

// Keeps the answer read ahead that a reply carries, when nothing else of the page is on its
// way (a call sent meanwhile may come before it at the program) and the page shows the
// document that made the call. Takes the descriptors either way.
void hold_ahead(PageState* state, const CallOnTheWay& way, const char* call_text, guint64 count, int bytes_fd,
                int count_fd) {
    const bool mapped = count_fd >= 0 && map_call_count(count_fd);
    if (!state || !mapped || bytes_fd < 0 || state->on_the_way != 0 || state->document != way.document) {
        if (bytes_fd >= 0) close(bytes_fd);
        return;
    }
    state->held.drop();
    state->held = {call_text, bytes_fd, count};
    // The room made for this call's bytes waits for the call the held answer answers.
    if (state->room.for_call == way.number) state->room.for_call = 0;
}

// The program answers every call with a string; a byte answer's reply carries its memory
// file as well, and resolves with the file's bytes (or, when they cannot be read, with the
// reply's text, which the bridge turns into a failure). A call the program let go
// unanswered, or one the view did not take, resolves with undefined, as a script message's
// reply does. A reply that carries an answer read ahead beside its text resolves with the
// text and leaves the answer held.
void on_call_answered(GObject* source, GAsyncResult* result, gpointer data) {
    std::unique_ptr<CallOnTheWay> way(static_cast<CallOnTheWay*>(data));
    PageState* state = page_state(way->page_id);
    if (state && state->on_the_way > 0) --state->on_the_way;
    GError* error = nullptr;
    WebKitUserMessage* reply = webkit_web_page_send_message_to_view_finish(WEBKIT_WEB_PAGE(source), result, &error);
    JSCContext* context = jsc_value_get_context(way->resolve);
    GVariant* params = reply ? webkit_user_message_get_parameters(reply) : nullptr;
    GUnixFDList* fds = reply ? webkit_user_message_get_fd_list(reply) : nullptr;
    const int fd_count = fds ? g_unix_fd_list_get_length(fds) : 0;
    JSCValue* bytes = nullptr;
    if (fd_count == 1) {
        const int fd = g_unix_fd_list_get(fds, 0, nullptr);
        if (fd >= 0) bytes = buffer_of(context, fd, state, way->number);
    }
    if (bytes) {
        resolve_with(way->resolve, bytes);
    } else if (params && g_variant_is_of_type(params, G_VARIANT_TYPE("(sst)"))) {
        const char* text = nullptr;
        const char* call_text = nullptr;
        guint64 count = 0;
        g_variant_get(params, "(&s&st)", &text, &call_text, &count);
        if (fd_count == 2)
            hold_ahead(state, *way, call_text, count, g_unix_fd_list_get(fds, 0, nullptr),
                       g_unix_fd_list_get(fds, 1, nullptr));
        resolve_with_text(way->resolve, text);
    } else if (params && g_variant_is_of_type(params, G_VARIANT_TYPE_STRING)) {
        gsize size = 0;
        const char* text = g_variant_get_string(params, &size);
        GBytes* text_bytes = g_bytes_new(text, size);
        resolve_with(way->resolve, jsc_value_new_string_from_bytes(context, text_bytes));
        g_bytes_unref(text_bytes);
    } else {
        resolve_with(way->resolve, jsc_value_new_undefined(context));
    }
    // A room that this answer did not take is not wanted any more.
    if (state && state->room.for_call == way->number) state->room.drop();
    if (reply) g_object_unref(reply);
    g_clear_error(&error);
}

void hold_resolve(JSCValue* resolve, JSCValue*, gpointer data) {
    static_cast<CallOnTheWay*>(data)->resolve = JSC_VALUE(g_object_ref(resolve));
}

// The answer held for the page, as its bytes, when `text` is the call it answers and nothing
// has come between; null otherwise. Any call lets the held answer, and its room, go.
JSCValue* take_held(PageState& state, JSCValue* text) {
    Held held = std::move(state.held);
    state.held = {};
    if (held.fd < 0) return nullptr;
    JSCValue* bytes = nullptr;
    const guint64* count = call_count().at;
    if (jsc_value_is_string(text) && state.on_the_way == 0 && count &&
        __atomic_load_n(count, __ATOMIC_SEQ_CST) == held.count) {
        char* sent = jsc_value_to_string(text);
        if (sent && held.call_text == sent) {
            bytes = buffer_of(jsc_value_get_context(text), held.fd, &state, 0);  // closes the descriptor
            held.fd = -1;
        }
        g_free(sent);
    }
    held.drop();
    if (state.room.buffer && state.room.for_call == 0) state.room.drop();
    return bytes;
}

JSCValue* resolved_with(JSCContext* context, JSCValue* value) {
    JSCValue* constructor = jsc_context_get_value(context, "Promise");
    JSCValue* promise = jsc_value_object_invoke_method(constructor, "resolve", JSC_TYPE_VALUE, value, G_TYPE_NONE);
    g_object_unref(constructor);
    g_object_unref(value);
    return promise;
}

// The page's function: sends the call's text and answers with a promise of the reply's text.
// Anything but a string goes as a message without text, which the program refuses as it
// refuses such a script message. `bytes_coming` true says an answer read ahead will come
// beside this call's answer (a capture's, which takes long enough): room is made for it
// while the program works.
JSCValue* call(JSCValue* text, JSCValue* bytes_coming, gpointer page_id) {
    JSCContext* context = jsc_value_get_context(text);
    PageState* state = page_state(GPOINTER_TO_SIZE(page_id));
    if (state) {
        if (JSCValue* bytes = take_held(*state, text)) return resolved_with(context, bytes);
    }
    auto* way = new CallOnTheWay();
    JSCValue* executor = jsc_value_new_function(context, nullptr, G_CALLBACK(hold_resolve), way, nullptr, G_TYPE_NONE,
                                                2, JSC_TYPE_VALUE, JSC_TYPE_VALUE);
    JSCValue* constructor = jsc_context_get_value(context, "Promise");
    JSCValue* promise = jsc_value_constructor_call(constructor, JSC_TYPE_VALUE, executor, G_TYPE_NONE);
    g_object_unref(constructor);
    g_object_unref(executor);
    if (!promise || !way->resolve || !state) {
        if (way->resolve) resolve_with(way->resolve, jsc_value_new_undefined(context));
        delete way;
        return promise ? promise : jsc_value_new_undefined(context);
    }
    way->page_id = GPOINTER_TO_SIZE(page_id);
    way->document = state->document;
    way->number = ++state->calls;
    ++state->on_the_way;
    GVariant* params = jsc_value_is_string(text) ? g_variant_new_take_string(jsc_value_to_string(text)) : nullptr;
    webkit_web_page_send_message_to_view(state->page, webkit_user_message_new(kCallMessage, params), nullptr,
                                         on_call_answered, way);
    // After the call has gone: the room is made while the program answers it.
    if (jsc_value_is_boolean(bytes_coming) && jsc_value_to_boolean(bytes_coming)) make_room(*state, context, way->number);
    return promise;
}

// The monotonic clock; with "cpu" the calling thread's CPU time; with "queued" the time it
// has waited, runnable, for a processor (the scheduler's own count). In milliseconds.
double clock_ms(JSCValue* which, gpointer) {
    std::string kind;
    if (which && jsc_value_is_string(which)) {
        char* text = jsc_value_to_string(which);
        if (text) kind = text;
        g_free(text);
    }
    if (kind == "queued") {
        FILE* stat = fopen("/proc/thread-self/schedstat", "r");
        unsigned long long ran = 0, queued = 0;
        const bool read = stat && fscanf(stat, "%llu %llu", &ran, &queued) == 2;
        if (stat) fclose(stat);
        return read ? static_cast<double>(queued) / 1e6 : 0;
    }
    timespec now {};
    clock_gettime(kind == "cpu" ? CLOCK_THREAD_CPUTIME_ID : CLOCK_MONOTONIC, &now);
    return static_cast<double>(now.tv_sec) * 1e3 + static_cast<double>(now.tv_nsec) / 1e6;
}

void on_window_object_cleared(WebKitScriptWorld* world, WebKitWebPage* page, WebKitFrame* frame, gpointer) {
    if (!webkit_frame_is_main_frame(frame)) return;
    const guint64 id = webkit_web_page_get_id(page);
    // A new document: what was held for the one before is not its to take.
    if (PageState* state = page_state(id)) {
        state->held.drop();
        state->room.drop();
        ++state->document;
    }
    const char* uri = webkit_frame_get_uri(frame);
    if (!uri || !velmor::shell::is_own_page_uri(uri)) return;
    JSCContext* context = webkit_frame_get_js_context_for_script_world(frame, world);
    JSCValue* global = jsc_context_get_global_object(context);
    JSCValue* fn = jsc_value_new_function(context, kCallFunction, G_CALLBACK(call), GSIZE_TO_POINTER(id), nullptr,
                                          JSC_TYPE_VALUE, 2, JSC_TYPE_VALUE, JSC_TYPE_VALUE);
    // Neither enumerable, writable nor configurable: the page's scripts cannot list it or
    // put another function in its place.
    jsc_value_object_define_property_data(global, kCallFunction, static_cast<JSCValuePropertyFlags>(0), fn);
    g_object_unref(fn);
    if (getenv(velmor::shell::kClockVariable)) {
        JSCValue* clock = jsc_value_new_function(context, velmor::shell::kClockFunction, G_CALLBACK(clock_ms), nullptr,
                                                 nullptr, G_TYPE_DOUBLE, 1, JSC_TYPE_VALUE);
        jsc_value_object_define_property_data(global, velmor::shell::kClockFunction,
                                              static_cast<JSCValuePropertyFlags>(0), clock);
        g_object_unref(clock);
    }
    g_object_unref(global);
    g_object_unref(context);
}

void on_page_gone(gpointer page_id, GObject*) {
    if (PageState* state = page_state(GPOINTER_TO_SIZE(page_id))) {
        state->held.drop();
        state->room.drop();
    }
    pages().erase(GPOINTER_TO_SIZE(page_id));
}

void on_page_created(WebKitWebExtension*, WebKitWebPage* page, gpointer) {
    pages()[webkit_web_page_get_id(page)].page = page;
    g_object_weak_ref(G_OBJECT(page), on_page_gone, GSIZE_TO_POINTER(webkit_web_page_get_id(page)));
}

}  // namespace

extern "C" G_MODULE_EXPORT void webkit_web_extension_initialize(WebKitWebExtension* extension) {
    g_signal_connect(extension, "page-created", G_CALLBACK(on_page_created), nullptr);
    g_signal_connect(webkit_script_world_get_default(), "window-object-cleared",
                     G_CALLBACK(on_window_object_cleared), nullptr);
}
