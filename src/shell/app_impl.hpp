#pragma once
// Inside of the shell: what app.cpp, page_scheme.cpp, bridge.cpp and window_operations.cpp share.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "shell/app.hpp"
#include "shell/gobject_ptr.hpp"
#include "shell/page_recovery.hpp"

namespace velmor::shell {

// Where the answer of one page call goes: the reply of a script message, or the reply to the
// user message the shell's module in the web process sent for the page. Holds its own
// references; copies share them, and one release() lets them go. UI thread only.
struct PendingCall {
    WebKitScriptMessageReply* reply = nullptr;  // with context
    JSCContext* context = nullptr;              // to build the answer in
    WebKitUserMessage* message = nullptr;

    static PendingCall script(WebKitScriptMessageReply* reply, JSCContext* context);
    static PendingCall user(WebKitUserMessage* message);
    void answer(const std::string& text) const;
    void release() const;
};

struct Window {
    App::Impl* app = nullptr;
    std::uint64_t id = 0;
    std::string label;
    GtkWidget* window = nullptr;  // owned by GTK until destroyed
    WebKitWebView* view = nullptr;
    GObjectPtr<WebKitUserContentManager> content;
    std::string committed_uri;  // the document the page shows now
    bool own_page = false;      // committed_uri is under kOrigin
    bool maximizable = true;
    int normal_width = 0, normal_height = 0;  // last size while not maximized
    std::string foreign_uri;    // the one outside URI a test let in
    std::string start_uri;      // where the window was opened
    // Reloads after the page's web process ended: three within a minute, then the window
    // shows a failure line and is left alone.
    ReloadBound reloads{3, std::chrono::seconds(60)};
    bool given_up = false;
    // The page is being let go before its view goes (release_page): the window is gone for
    // everyone else, its page is on its way to about:blank.
    enum class Release { None, Going, Done };
    Release release = Release::None;
    bool destroy_when_released = false;
    std::uint64_t next_call = 1;
    std::unordered_map<std::uint64_t, PendingCall> pending;
};

// A sealed memory file holding the bytes of one answer, for the web process to read.
class SealedBytes {
public:
    static std::shared_ptr<SealedBytes> of(const std::vector<std::uint8_t>& bytes);  // null when it cannot be made
    ~SealedBytes();
    SealedBytes(const SealedBytes&) = delete;
    SealedBytes& operator=(const SealedBytes&) = delete;
    int release();  // hands the descriptor over; -1 when already handed over

private:
    explicit SealedBytes(int fd) : fd_(fd) {}
    int fd_;
};

// How many calls the pages of every window have sent the program, counted as each arrives,
// in a memory file that the pages' web processes map read-only: a page's module answers a
// call from an answer held ahead (AheadAnswer) only while this count is still the one of the
// call that read it, so no command has come in since that could have changed what it read.
class CallCount {
public:
    static std::unique_ptr<CallCount> make();  // null when the memory file cannot be made
    ~CallCount();
    CallCount(const CallCount&) = delete;
    CallCount& operator=(const CallCount&) = delete;
    std::uint64_t count_one();  // UI thread: one more call has arrived; the count with it
    int fd() const { return fd_; }

private:
    CallCount(int fd, std::atomic<std::uint64_t>* count) : fd_(fd), count_(count) {}
    int fd_;
    std::atomic<std::uint64_t>* count_;
};

// An answer held ahead on its way to the page's module: its bytes in a memory file, the text
// of the call it answers, and the call count it is good for.
struct HeldAhead {
    std::shared_ptr<SealedBytes> sealed;
    std::string call_text;
    std::uint64_t count = 0;
};

// One answer on its way to the UI thread; no text and no bytes means the call was released
// unanswered.
struct Delivery {
    std::uint64_t window_id = 0;
    std::uint64_t call_id = 0;
    std::optional<std::string> text;
    // A byte answer: the bytes, and the same bytes in a memory file for the page's web process.
    AnswerBytes bytes;
    std::shared_ptr<SealedBytes> sealed;
    // Beside a text answer: the answer of the call the page makes next.
    std::optional<HeldAhead> ahead;
};

// Carries answers from any thread onto the UI thread, in the order they were given.
class ReplyHub : public std::enable_shared_from_this<ReplyHub> {
public:
    ReplyHub(App::Impl* app, std::thread::id ui_thread) : app_(app), ui_thread_(ui_thread) {}
    void post(Delivery delivery);
    void detach();  // UI thread: the App is going; later answers are dropped

private:
    static gboolean drain(gpointer self);
    std::mutex mutex_;
    std::vector<Delivery> queue_;
    bool scheduled_ = false;
    App::Impl* app_;
    const std::thread::id ui_thread_;
};

struct App::Impl : std::enable_shared_from_this<App::Impl> {
    AppConfig config;
    std::thread::id ui_thread;
    ShellHandle handle = ShellHandle::detached();
    std::shared_ptr<ReplyHub> hub;
    GObjectPtr<WebKitWebContext> context;
    GObjectPtr<WebKitSettings> settings;
    std::vector<std::unique_ptr<Window>> windows;  // in creation order
    std::uint64_t next_window = 1;
    std::vector<ShellOperation> operations;        // the shell's own, then the extensions'
    std::unique_ptr<CallCount> calls;              // null: no answers are held ahead

    GMainLoop* loop = nullptr;
    enum class Phase { Idle, Running, Ended };
    std::atomic<Phase> phase{Phase::Idle};
    std::mutex exit_mutex;
    std::optional<int> exit_status;

    bool on_ui_thread() const { return std::this_thread::get_id() == ui_thread; }
    Window* find(const std::string& label) const;  // not one whose page is being released
    Window* find(std::uint64_t id) const;

    // WindowHost, UI thread.
    bool has_window(const std::string& label) const;
    Status<std::string> show_window(const std::string& label);
    Status<std::string> focus_window(const std::string& label);
    Status<std::string> create_window(const WindowOptions& options);
    bool request_exit(int status);  // any thread
    Status<std::string> close_window(const std::string& label);
    std::vector<std::string> labels() const;

    void window_destroyed(Window* window);
    // Takes the page to about:blank, as a navigation away would, so that its pagehide runs
    // in a live web process and what it writes reaches the web storage; Done once the blank
    // page has loaded. The window stops being found by its label.
    void release_page(Window& window);
    void page_released(Window& window);
    // Releases every page and waits until each is Done or `bound` has passed.
    void release_all_pages(std::chrono::milliseconds bound);
    void page_process_ended(Window& window, WebKitWebProcessTerminationReason reason);
    void shutdown();

    // bridge.cpp
    // A call's text (nullopt: the page sent something else), answered through `sink`, which
    // receive takes over.
    void receive(Window& window, const std::optional<std::string>& text, PendingCall sink);
    void deliver(const Delivery& delivery);
    void deliver_bytes(PendingCall call, const Delivery& delivery);
    void deliver_with_ahead(PendingCall call, const Delivery& delivery);
};

// bridge.cpp: the script placed into every page of the program, for one window.
std::string bridge_script(const std::string& window_label);
inline constexpr const char* kMessageHandler = "velmor";

// page_scheme.cpp
void register_page_scheme(App::Impl& app);

// window_operations.cpp: the shell's own operations, as ShellOperation rows.
std::vector<ShellOperation> window_operations(std::weak_ptr<App::Impl> app);

}  // namespace velmor::shell
