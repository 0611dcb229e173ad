#pragma once
// Helpers for tests that drive a real X server: input injected through XTEST, a bounded
// wait for the counters, and a private Xvfb started with chosen extensions.
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <X11/Xlib.h>

namespace activity_test {

// Polls `done` every millisecond until it holds or `timeout` passes; says whether it held.
template <class Pred>
bool eventually(Pred done, std::chrono::milliseconds timeout = std::chrono::seconds(60)) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// Fakes input on $DISPLAY through XTEST, as a user's devices would produce it.
class XInjector {
public:
    XInjector();
    // False when there is no display or it lacks XTEST.
    bool ok() const { return display_ != nullptr && has_xtest_; }
    void type_character();           // press and release of one key
    void click(unsigned button);     // press and release of a pointer button (4 and 5: wheel)
    void move_to(int x, int y, bool sync = true);
    void sync();

private:
    struct Closer {
        void operator()(Display* d) const { XCloseDisplay(d); }
    };
    std::unique_ptr<Display, Closer> display_;
    bool has_xtest_ = false;
};

// An Xvfb of its own on a free display, killed with the object.
class PrivateXServer {
public:
    explicit PrivateXServer(const std::vector<std::string>& extra_args);
    ~PrivateXServer();
    PrivateXServer(const PrivateXServer&) = delete;
    PrivateXServer& operator=(const PrivateXServer&) = delete;
    // ":N", or empty when the server did not come up.
    const std::string& display() const { return display_; }

private:
    int pid_ = -1;
    std::string display_;
};

}  // namespace activity_test
