// The window the program opens by itself, as the desktop sees it: the real program runs
// under a real window manager (openbox) in the test desktop, and the test asks the window
// manager, over X11, to shrink and to maximize it.
#include <gtest/gtest.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace {

using namespace std::chrono_literals;

class Child {
public:
    Child(std::vector<std::string> argv, const std::string& log) {
        std::vector<char*> args;
        for (auto& a : argv) args.push_back(a.data());
        args.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_adddup2(&actions, 1, 2);
        if (posix_spawn(&pid_, args[0], &actions, nullptr, args.data(), environ) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
    }
    ~Child() {
        if (pid_ <= 0) return;
        kill(pid_, SIGTERM);
        int status;
        waitpid(pid_, &status, 0);
    }
    pid_t pid() const { return pid_; }
    bool running() const { return pid_ > 0 && waitpid(pid_, nullptr, WNOHANG) == 0; }

private:
    pid_t pid_ = -1;
};

bool eventually(const std::function<bool()>& condition, std::chrono::milliseconds timeout = 10s) {
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < end) {
        if (condition()) return true;
        std::this_thread::sleep_for(50ms);
    }
    return condition();
}

class X {
public:
    X() : display_(XOpenDisplay(nullptr)) {
        // Windows of other clients come and go while the test reads them.
        XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
    }
    ~X() {
        if (display_) XCloseDisplay(display_);
    }
    Display* get() const { return display_; }
    Atom atom(const char* name) const { return XInternAtom(display_, name, False); }
    Window root() const { return DefaultRootWindow(display_); }

    std::vector<unsigned long> cardinals(Window w, const char* property, Atom type) const {
        Atom actual;
        int format;
        unsigned long count = 0, after = 0;
        unsigned char* data = nullptr;
        std::vector<unsigned long> out;
        if (XGetWindowProperty(display_, w, atom(property), 0, 1024, False, type, &actual, &format, &count, &after,
                               &data) == Success &&
            data && format == 32) {
            auto* values = reinterpret_cast<unsigned long*>(data);
            out.assign(values, values + count);
        }
        if (data) XFree(data);
        return out;
    }
    std::string text(Window w, const char* property) const {
        Atom actual;
        int format;
        unsigned long count = 0, after = 0;
        unsigned char* data = nullptr;
        std::string out;
        if (XGetWindowProperty(display_, w, atom(property), 0, 1024, False, atom("UTF8_STRING"), &actual, &format,
                               &count, &after, &data) == Success &&
            data)
            out.assign(reinterpret_cast<char*>(data), count);
        if (data) XFree(data);
        return out;
    }
    std::pair<int, int> size(Window w) const {
        XSync(display_, False);
        XWindowAttributes a{};
        if (!XGetWindowAttributes(display_, w, &a)) return {0, 0};
        return {a.width, a.height};
    }
    bool has_state(Window w, const char* state) const {
        for (auto s : cardinals(w, "_NET_WM_STATE", XA_ATOM))
            if (s == atom(state)) return true;
        return false;
    }
    bool allows(Window w, const char* action) const {
        for (auto a : cardinals(w, "_NET_WM_ALLOWED_ACTIONS", XA_ATOM))
            if (a == atom(action)) return true;
        return false;
    }
    // Asks the window manager to maximize `w`, as a task bar or a key binding would.
    void request_maximize(Window w) const {
        XEvent e{};
        e.xclient.type = ClientMessage;
        e.xclient.window = w;
        e.xclient.message_type = atom("_NET_WM_STATE");
        e.xclient.format = 32;
        e.xclient.data.l[0] = 1;  // add
        e.xclient.data.l[1] = static_cast<long>(atom("_NET_WM_STATE_MAXIMIZED_VERT"));
        e.xclient.data.l[2] = static_cast<long>(atom("_NET_WM_STATE_MAXIMIZED_HORZ"));
        e.xclient.data.l[3] = 1;  // from an application
        XSendEvent(display_, root(), False, SubstructureRedirectMask | SubstructureNotifyMask, &e);
        XFlush(display_);
    }

private:
    Display* display_;
};

TEST(TrackerWindow, OpensAt400x720AndCannotBeShrunkBelowItsMinimumOrMaximized) {
    X x;
    ASSERT_NE(x.get(), nullptr);
    const std::string dir = std::getenv("VELMOR_DESKTOP_DIR") ? std::getenv("VELMOR_DESKTOP_DIR") : "/tmp";
    Child wm({"/usr/bin/openbox", "--sm-disable"}, dir + "/openbox.log");
    ASSERT_TRUE(eventually([&] { return !x.cardinals(x.root(), "_NET_SUPPORTING_WM_CHECK", XA_WINDOW).empty(); }))
        << "openbox did not start";

    // A plain window first: the window manager does maximize windows that allow it. It
    // also shows that openbox has finished starting: a window mapped while it starts may
    // stay unmanaged, so it is mapped again until openbox takes it.
    Window plain = XCreateSimpleWindow(x.get(), x.root(), 0, 0, 300, 200, 0, 0, 0);
    bool managed = false;
    for (int attempt = 0; attempt < 10 && !managed; ++attempt) {
        XUnmapWindow(x.get(), plain);
        XMapWindow(x.get(), plain);
        XFlush(x.get());
        managed = eventually([&] { return x.allows(plain, "_NET_WM_ACTION_MAXIMIZE_HORZ"); }, 2s);
    }
    ASSERT_TRUE(managed) << "openbox does not manage windows";
    x.request_maximize(plain);
    ASSERT_TRUE(eventually([&] { return x.has_state(plain, "_NET_WM_STATE_MAXIMIZED_VERT"); }));
    XDestroyWindow(x.get(), plain);

    Child program({VELMOR_BINARY_DIR "/velmor-tracker"}, dir + "/velmor-tracker.log");
    ASSERT_GT(program.pid(), 0);
    Window tracker = 0;
    ASSERT_TRUE(eventually(
        [&] {
            for (auto w : x.cardinals(x.root(), "_NET_CLIENT_LIST", XA_WINDOW)) {
                auto pid = x.cardinals(w, "_NET_WM_PID", XA_CARDINAL);
                if (!pid.empty() && static_cast<pid_t>(pid[0]) == program.pid() &&
                    x.text(w, "_NET_WM_NAME") == "Velmor Tracker") {
                    tracker = w;
                    return true;
                }
            }
            return false;
        },
        60s))
        << "no window of the program; running: " << program.running();
    EXPECT_EQ(x.cardinals(x.root(), "_NET_CLIENT_LIST", XA_WINDOW).size(), 1u);  // exactly one window

    using Size = std::pair<int, int>;
    EXPECT_TRUE(eventually([&] { return x.size(tracker) == Size{400, 720}; })) << x.size(tracker).first << "x"
                                                                                 << x.size(tracker).second;
    XSizeHints hints{};
    long supplied = 0;
    ASSERT_TRUE(XGetWMNormalHints(x.get(), tracker, &hints, &supplied));
    EXPECT_TRUE(hints.flags & PMinSize);
    EXPECT_EQ(hints.min_width, 380);
    EXPECT_EQ(hints.min_height, 680);

    // Resizing works, but not below the minimum.
    XResizeWindow(x.get(), tracker, 500, 800);
    XFlush(x.get());
    EXPECT_TRUE(eventually([&] { return x.size(tracker) == Size{500, 800}; }));
    XResizeWindow(x.get(), tracker, 200, 200);
    XFlush(x.get());
    EXPECT_TRUE(eventually([&] { return x.size(tracker) == Size{380, 680}; })) << x.size(tracker).first << "x"
                                                                                 << x.size(tracker).second;

    // The window asks for no maximize function (the Motif hints that most window managers
    // read) ...
    const auto motif = x.cardinals(tracker, "_MOTIF_WM_HINTS", x.atom("_MOTIF_WM_HINTS"));
    ASSERT_GE(motif.size(), 2u);
    EXPECT_TRUE(motif[0] & 1);           // functions given
    EXPECT_FALSE(motif[1] & (1 | 0x10));  // neither "all but" nor maximize
    EXPECT_TRUE(motif[1] & 0x02);        // resize
    EXPECT_TRUE(motif[1] & 0x08);        // minimize
    EXPECT_TRUE(motif[1] & 0x20);        // close
    // ... and where the window manager maximizes anyway (openbox ignores that hint), the
    // window is back at its size at once.
    // On a busy machine the window manager may act on the request some time after it was
    // sent, so the window counts as back only once the request had time to take effect, and
    // must still be back a while later.
    const auto back = [&] {
        return !x.has_state(tracker, "_NET_WM_STATE_MAXIMIZED_VERT") &&
               !x.has_state(tracker, "_NET_WM_STATE_MAXIMIZED_HORZ") && x.size(tracker) == Size{380, 680};
    };
    x.request_maximize(tracker);
    std::this_thread::sleep_for(1s);
    EXPECT_TRUE(eventually(back)) << x.size(tracker).first << "x" << x.size(tracker).second;
    std::this_thread::sleep_for(500ms);
    EXPECT_TRUE(eventually(back)) << x.size(tracker).first << "x" << x.size(tracker).second;
    EXPECT_TRUE(program.running());
}

}  // namespace
