#pragma once
// The HTTP listener on 127.0.0.1 that the browser is redirected to after sign-in, and the
// one-message channel that carries the callback to the waiting side. Any local program can
// connect to the port, so the listener passes on only a request for "/callback" that
// carries a state, and keeps serving past anything else until it comes or the attempt ends
// (RFC 8252, section 7.3).
#include <chrono>
#include <cstddef>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.hpp"

namespace velmor::auth {

struct LoopbackResult {
    std::optional<std::string> code;
    std::optional<std::string> state;
    std::optional<std::string> error;
};

// A listening TCP socket; closed when the last owner lets go of it.
class ListeningSocket {
public:
    ListeningSocket() = default;
    explicit ListeningSocket(int fd) : fd_(fd) {}
    ListeningSocket(ListeningSocket&& other) noexcept : fd_(other.release()) {}
    ListeningSocket& operator=(ListeningSocket&& other) noexcept;
    ListeningSocket(const ListeningSocket&) = delete;
    ListeningSocket& operator=(const ListeningSocket&) = delete;
    ~ListeningSocket();

    int fd() const { return fd_; }
    int release() {
        int fd = fd_;
        fd_ = -1;
        return fd;
    }
    void close();

private:
    int fd_ = -1;
};

// Bound to 127.0.0.1 on a port the system picks, and listening. The error is the system's text.
Result<ListeningSocket, std::string> bind_loopback_listener();
Result<std::uint16_t, std::string> local_port(const ListeningSocket& socket);

// The channel of one sign-in attempt: at most one result travels on it.
class CallbackChannel {
public:
    // False when the receiving side is gone; the result is then dropped.
    bool send(LoopbackResult result);
    // The sending side will send nothing more.
    void close_sender();
    void close_receiver();
    // A newer sign-in attempt took over: the waiting side gives up at once and takes no
    // result from here on.
    void cancel();
    bool cancelled();
    // Whether receive_for would answer at once: a result is there, the sender ended or the
    // wait was cancelled.
    bool settled();
    // The result, or none when the time passed, the sender ended without sending or the
    // wait was cancelled.
    std::optional<LoopbackResult> receive_for(std::chrono::milliseconds limit);

private:
    std::mutex mutex_;
    std::condition_variable arrived_;
    std::optional<LoopbackResult> result_;
    bool sender_closed_ = false;
    bool receiver_closed_ = false;
    bool cancelled_ = false;
};

// Compares two state values without an early exit, so that the time taken tells a
// guesser nothing about how much of a guess was right.
bool same_state(std::string_view given, std::string_view expected);

// Ends a running listener from another thread: a newer sign-in attempt or the end of
// this one's completion stops it. Holds one descriptor (an eventfd) until the last
// owner lets go.
class ListenerStop {
public:
    // The error is the system's text when no descriptor could be had.
    static Result<std::shared_ptr<ListenerStop>, std::string> make();
    ~ListenerStop();
    ListenerStop(const ListenerStop&) = delete;
    ListenerStop& operator=(const ListenerStop&) = delete;
    void stop();
    int fd() const { return fd_; }

private:
    explicit ListenerStop(int fd) : fd_(fd) {}
    int fd_;
};

// The whole HTTP answer to the browser: the success page, or the failure page when the
// callback cannot sign in (it carried an error, another attempt's state or no code).
std::string callback_http_answer(bool failure);

struct ListenerSettings {
    std::string expected_state;
    // The listener's whole life: it sends nothing after this.
    std::chrono::steady_clock::time_point deadline;
    // How long one connection may take to send its request head.
    std::chrono::milliseconds request_read{std::chrono::seconds(5)};
    // Connections read side by side; the oldest gives way to a new one.
    std::size_t max_connections = 16;
};

// Serves the port until a request for "/callback" carries a state, answers it with the
// page, closes every socket and returns what it carried: with the expected state, its
// code, state and error; with another state, that state alone (the waiting side then
// answers a mismatch). Requests for other paths or without a state are answered with an
// error status and closed; a connection that sends no complete head in time is closed
// unanswered; none of these ends the wait. None when the deadline passed or `stop` fired
// first; an error result when the port itself fails (it cannot accept).
std::optional<LoopbackResult> wait_for_loopback_callback(ListeningSocket socket, const ListenerSettings& settings,
                                                         const ListenerStop& stop);

// The listener thread's body: waits, sends what it read, closes the channel's sending
// end. Says whether a result was sent.
bool loopback_listener_thread(ListeningSocket socket, std::shared_ptr<CallbackChannel> channel,
                              ListenerSettings settings, std::shared_ptr<ListenerStop> stop);

}  // namespace velmor::auth
