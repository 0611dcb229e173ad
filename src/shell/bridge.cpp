// The command channel between a window's page and the program.
//
// What a page of the program sees (placed into the top frame of every page served under
// velmor://localhost, before the page's own scripts run):
//
//   window.__VELMOR__.windowLabel            the label of the window the page is in
//   window.__VELMOR__.invoke(name, args, options)     -> Promise
//       args: a JSON-serialisable value (an empty object when left out), or an
//       ArrayBuffer / typed array sent as raw bytes. The promise resolves with the
//       command's JSON value, or is rejected with the failure value itself (for the
//       program's commands a plain string, never an Error object).
//       options.answer "bytes": a command with a byte form (read_capture_file) resolves
//       with a Uint8Array of its bytes instead of their JSON; failures stay as they are.
//       options.ahead true: the page's next call will be the byte call that this answer
//       names (capture_screenshot: the first capture's file, for its preview). The program
//       may read it ahead and hand its answer with this one to the page's module, which
//       answers that next call itself, with no trip to the program.
//
// Names the shell answers itself, each called with one arguments object:
//   invoke("plugin:window|get_all_windows")            -> labels of the open windows, oldest first
//   invoke("plugin:window|show", {label})              -> null
//   invoke("plugin:window|set_focus", {label})         -> null
//   invoke("plugin:window|close", {label})             -> null
//   invoke("plugin:webview|create_webview_window",
//          {label, options: {title, url, width, height, minWidth, minHeight,
//                            resizable, decorations, focus, center}})  -> null
//   ({label} may be left out: the calling window.) These are checked against the
//   permission check first: "Command plugin:window|show not allowed by ACL".
// Every other name goes to the program's command handler; one it does not claim is
// rejected with "Command {name} not found".
//
// On the wire: the page posts one JSON text {"n": name, "a": args} or {"n": name, "b":
// [bytes]}, with "r": "bytes" when it asks for bytes, through the shell's module in its web
// process (web_extension/: a user message "velmor-call" with the text, answered by a reply
// with the reply's text), or where the module is missing to the script message handler "velmor";
// the reply is one text, "1" or "0" (success, failure) followed by the value's JSON. (A
// reply can only carry strings, numbers, arrays and plain objects from this process: an
// ArrayBuffer given to it reaches the page as an empty object, and bytes spelled as text
// cost the page more than the whole rest of a capture.) A byte answer to a call that came
// through the module is the text "3" with the bytes in a sealed memory file beside it, which
// the module reads into an ArrayBuffer and resolves the call with; "3" alone reaching the
// bridge means it could not. A call that came as a script message (no module in its web
// process) gets "2" followed by the bytes in Base64 instead, which the engine's own decoder
// turns into a Uint8Array.
//
// An answer read ahead ("h": true on the call) rides on the module's reply as well: the
// reply's parameters are then (text, the text of the call it answers, the call count it is
// good for) with two descriptors, the answer's bytes in a sealed memory file and the
// program's call count (CallCount), which the module maps read-only. The module holds the
// bytes for the page's next call and answers it from them only when that call's text is the
// one named, no other call of the page was on its way meanwhile, and the count has not moved:
// then the call is the one the program would have answered next, with what was read. Any
// other call lets the held answer go; a page without the module gets the reply's text alone.
// The bridge tells the module which calls will bring an answer read ahead (its function's
// second argument), so that the module makes its buffer while the command runs; such an
// answer reaches the bridge as a Uint8Array of exactly its bytes over that buffer.
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include <gio/gunixfdlist.h>

#include "common/base64.hpp"
#include "shell/app_impl.hpp"
#include "shell/command_message.hpp"

namespace velmor::shell {

namespace {

constexpr const char* kBridge = R"JS((() => {
  const handlers = window.webkit && window.webkit.messageHandlers;
  const handler = handlers && handlers.velmor;
  if (!handler || window.__VELMOR__) return;
  const call = window.__VELMOR_CALL__;
  const send = typeof call === "function" ? call : handler.postMessage.bind(handler);
  const unwrap = (reply) => {
    if (reply instanceof Uint8Array) return reply;
    if (reply instanceof ArrayBuffer) return new Uint8Array(reply);
    if (reply[0] === "3") throw BYTES_LOST;
    if (reply[0] === "2") return Uint8Array.fromBase64(reply.slice(1));
    const value = JSON.parse(reply.slice(1));
    if (reply[0] === "1") return value;
    throw value;
  };
  const invoke = (name, args, options) => {
    let message;
    try {
      const r = options && options.answer === "bytes" ? { r: "bytes" } : {};
      if (options && options.ahead === true) r.h = true;
      if (args instanceof ArrayBuffer || ArrayBuffer.isView(args)) {
        const bytes = args instanceof ArrayBuffer ? new Uint8Array(args)
          : new Uint8Array(args.buffer, args.byteOffset, args.byteLength);
        message = JSON.stringify({ n: String(name), b: Array.from(bytes), ...r });
      } else {
        message = JSON.stringify({ n: String(name), a: args === undefined ? {} : args, ...r });
      }
    } catch (e) {
      return Promise.reject(String(e));
    }
    return send(message, !!options && options.ahead === true).then(unwrap);
  };
  Object.defineProperty(window, "__VELMOR__", {
    value: Object.freeze({ invoke, windowLabel: LABEL }),
    enumerable: false, configurable: false, writable: false,
  });
})();)JS";

// The reply of a byte answer held by the page's module, which the bridge could not take: it
// never happens unless the module breaks its word, and then the call fails rather than
// resolving with something else.
constexpr std::string_view kBytesLost = "byte answer lost on its way to the page";

std::string answer_text(const CommandAnswer& answer) {
    std::string text = answer.ok ? "1" : "0";
    if (!answer.json_text.empty())
        text += answer.json_text;
    else
        text += answer.value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    return text;
}

void reply_now(const PendingCall& call, const std::string& text) {
    call.answer(text);
    call.release();
}

}  // namespace

PendingCall PendingCall::script(WebKitScriptMessageReply* reply, JSCContext* context) {
    return {webkit_script_message_reply_ref(reply), JSC_CONTEXT(g_object_ref(context)), nullptr};
}

PendingCall PendingCall::user(WebKitUserMessage* message) {
    return {nullptr, nullptr, WEBKIT_USER_MESSAGE(g_object_ref(message))};
}

void PendingCall::answer(const std::string& text) const {
    if (message) {
        webkit_user_message_send_reply(message, webkit_user_message_new(kCallMessage, g_variant_new_string(text.c_str())));
        return;
    }
    JSCValue* value = jsc_value_new_string(context, text.c_str());
    webkit_script_message_reply_return_value(reply, value);
    g_object_unref(value);
}

void PendingCall::release() const {
    if (message) g_object_unref(message);
    if (reply) webkit_script_message_reply_unref(reply);
    if (context) g_object_unref(context);
}

std::string bridge_script(const std::string& window_label) {
    std::string script(kBridge);
    const std::string label = nlohmann::json(window_label).dump(-1, ' ', true);
    script.replace(script.find("LABEL"), 5, label);
    const std::string lost = nlohmann::json(kBytesLost).dump();
    script.replace(script.find("BYTES_LOST"), 10, lost);
    return script;
}

namespace {

// The text the bridge script writes for a call asking for bytes, as the module compares it.
std::string byte_call_text(const AheadAnswer& call) {
    const auto json_text = [](const nlohmann::json& v) {
        return v.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    };
    return R"({"n":)" + json_text(call.name) + R"(,"a":)" + json_text(call.args) + R"(,"r":"bytes"})";
}

}  // namespace

std::unique_ptr<CallCount> CallCount::make() {
    const int fd = memfd_create("velmor-calls", MFD_CLOEXEC | MFD_ALLOW_SEALING);
    if (fd < 0) return nullptr;
    const long page = sysconf(_SC_PAGESIZE);
    void* map = MAP_FAILED;
    if (ftruncate(fd, page) == 0) map = mmap(nullptr, static_cast<std::size_t>(page), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    // The web processes can neither resize it under their mapping nor map it for writing.
    if (map == MAP_FAILED || fcntl(fd, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_FUTURE_WRITE | F_SEAL_SEAL) != 0) {
        if (map != MAP_FAILED) munmap(map, static_cast<std::size_t>(page));
        ::close(fd);
        return nullptr;
    }
    return std::unique_ptr<CallCount>(new CallCount(fd, new (map) std::atomic<std::uint64_t>(0)));
}

CallCount::~CallCount() {
    munmap(static_cast<void*>(count_), static_cast<std::size_t>(sysconf(_SC_PAGESIZE)));
    ::close(fd_);
}

std::uint64_t CallCount::count_one() { return count_->fetch_add(1) + 1; }

std::shared_ptr<SealedBytes> SealedBytes::of(const std::vector<std::uint8_t>& bytes) {
    const int fd = memfd_create("velmor-answer", MFD_CLOEXEC | MFD_ALLOW_SEALING);
    if (fd < 0) return nullptr;
    std::shared_ptr<SealedBytes> sealed(new SealedBytes(fd));
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return nullptr;
        done += static_cast<std::size_t>(n);
    }
    // The web process reads exactly what was written, and nothing can change it meanwhile.
    if (fcntl(fd, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE | F_SEAL_SEAL) != 0) return nullptr;
    return sealed;
}

SealedBytes::~SealedBytes() {
    if (fd_ >= 0) ::close(fd_);
}

int SealedBytes::release() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
}

void ReplyHub::post(Delivery delivery) {
    std::unique_lock lock(mutex_);
    if (!app_) return;
    // An answer given on the UI thread with nothing ahead of it goes to the page at once;
    // the loop iteration saved is most of a round trip.
    if (std::this_thread::get_id() == ui_thread_ && queue_.empty()) {
        App::Impl* app = app_;
        lock.unlock();
        app->deliver(delivery);
        return;
    }
    queue_.push_back(std::move(delivery));
    if (scheduled_) return;
    scheduled_ = true;
    GSource* source = g_idle_source_new();
    g_source_set_priority(source, G_PRIORITY_DEFAULT);
    g_source_set_callback(source, &ReplyHub::drain, new std::shared_ptr<ReplyHub>(shared_from_this()),
                          [](gpointer p) { delete static_cast<std::shared_ptr<ReplyHub>*>(p); });
    g_source_attach(source, nullptr);
    g_source_unref(source);
}

void ReplyHub::detach() {
    std::lock_guard lock(mutex_);
    app_ = nullptr;
    queue_.clear();
}

gboolean ReplyHub::drain(gpointer data) {
    ReplyHub& hub = **static_cast<std::shared_ptr<ReplyHub>*>(data);
    std::vector<Delivery> batch;
    App::Impl* app;
    {
        std::lock_guard lock(hub.mutex_);
        batch.swap(hub.queue_);
        hub.scheduled_ = false;
        app = hub.app_;
    }
    // The App is destroyed on this thread only, so it cannot go while this runs.
    if (app) {
        for (const Delivery& d : batch) app->deliver(d);
    }
    return G_SOURCE_REMOVE;
}

void App::Impl::deliver(const Delivery& delivery) {
    Window* window = find(delivery.window_id);
    if (!window) return;  // closed meanwhile: the answer has no page to go to
    auto it = window->pending.find(delivery.call_id);
    if (it == window->pending.end()) return;
    PendingCall call = it->second;
    window->pending.erase(it);
    if (delivery.bytes) {
        deliver_bytes(call, delivery);
        return;
    }
    if (delivery.ahead && delivery.text && call.message && calls) {
        deliver_with_ahead(call, delivery);
        return;
    }
    if (delivery.text) call.answer(*delivery.text);
    call.release();
}

void App::Impl::deliver_bytes(PendingCall call, const Delivery& delivery) {
    const int fd = call.message && delivery.sealed ? delivery.sealed->release() : -1;
    if (fd < 0) {
        reply_now(call, "2" + base64_encode(*delivery.bytes));
        return;
    }
    GUnixFDList* fds = g_unix_fd_list_new_from_array(&fd, 1);  // owns fd from here
    webkit_user_message_send_reply(call.message,
                                   webkit_user_message_new_with_fd_list(kCallMessage, g_variant_new_string("3"), fds));
    g_object_unref(fds);
    call.release();
}

void App::Impl::deliver_with_ahead(PendingCall call, const Delivery& delivery) {
    const HeldAhead& ahead = *delivery.ahead;
    const int bytes_fd = ahead.sealed ? ahead.sealed->release() : -1;
    if (bytes_fd < 0) {
        reply_now(call, *delivery.text);
        return;
    }
    GUnixFDList* fds = g_unix_fd_list_new_from_array(&bytes_fd, 1);  // owns bytes_fd from here
    if (g_unix_fd_list_append(fds, calls->fd(), nullptr) < 0) {  // a duplicate of the count's
        g_object_unref(fds);
        reply_now(call, *delivery.text);
        return;
    }
    GVariant* params = g_variant_new("(sst)", delivery.text->c_str(), ahead.call_text.c_str(),
                                     static_cast<guint64>(ahead.count));
    webkit_user_message_send_reply(call.message, webkit_user_message_new_with_fd_list(kCallMessage, params, fds));
    g_object_unref(fds);
    call.release();
}

void App::Impl::receive(Window& window, const std::optional<std::string>& text, PendingCall sink) {
    // Counted before anything else: whatever this call turns out to be, an answer held ahead
    // no longer answers a later call.
    const std::uint64_t count = calls ? calls->count_one() : 0;
    if (!text) {
        reply_now(sink, "0" + nlohmann::json(kInvalidMessage).dump());
        return;
    }
    auto message = parse_command_message(*text);
    if (!message) {
        reply_now(sink, "0" + nlohmann::json(message.error()).dump());
        return;
    }
    const bool own_page = window.own_page;
    const bool shell_operation = message->name.rfind("plugin:", 0) == 0;
    // Only the program's own page reaches the program.
    if (!own_page && !shell_operation) {
        reply_now(sink, "0" + nlohmann::json(acl_refusal(message->name)).dump());
        return;
    }

    const std::uint64_t call_id = window.next_call++;
    window.pending.emplace(call_id, sink);
    std::weak_ptr<ReplyHub> hub = this->hub;
    const std::uint64_t window_id = window.id;
    const bool through_module = sink.message != nullptr;  // only the module's reply can carry a file
    const bool read_ahead = through_module && message->read_ahead;
    CommandReply answer = CommandReply::to([hub, window_id, call_id, through_module, read_ahead,
                                            count](std::optional<CommandAnswer> a) {
        auto target = hub.lock();
        if (!target) return;
        Delivery delivery{window_id, call_id, std::nullopt, nullptr, nullptr, std::nullopt};
        if (a && a->ok && a->bytes) {
            // Written here, on the answering thread, to keep the copy off the UI thread.
            delivery.bytes = a->bytes;
            if (through_module) delivery.sealed = SealedBytes::of(*a->bytes);
        } else if (a) {
            delivery.text = answer_text(*a);
            if (a->ok && read_ahead && a->ahead && a->ahead->bytes) {
                if (auto sealed = SealedBytes::of(*a->ahead->bytes))
                    delivery.ahead = HeldAhead{std::move(sealed), byte_call_text(*a->ahead), count};
            }
        }
        target->post(std::move(delivery));
    });
    CommandCall call{message->name, std::move(message->args), std::move(message->bytes), window.label,
                     handle, answer, message->bytes_answer, read_ahead};

    if (shell_operation) {
        const std::string_view full = std::string_view(message->name).substr(7);
        const auto bar = full.find('|');
        const std::string component(full.substr(0, bar == std::string_view::npos ? 0 : bar));
        const std::string operation(bar == std::string_view::npos ? full : full.substr(bar + 1));
        const bool allowed = config.permission_check
                                 ? config.permission_check(component, operation, window.label, own_page)
                                 : own_page;
        if (!allowed || !own_page) {
            answer.failure(acl_refusal(message->name));
            return;
        }
        for (const ShellOperation& op : operations) {
            if (op.component == component && op.operation == operation) {
                op.run(std::move(call));
                return;
            }
        }
        answer.failure("Command " + message->name + " not found");
        return;
    }
    const bool claimed = config.commands && config.commands(std::move(call));
    if (!claimed) answer.failure("Command " + message->name + " not found");
}

}  // namespace velmor::shell
