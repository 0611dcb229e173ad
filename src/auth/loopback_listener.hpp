#pragma once
// The one-shot HTTP listener on 127.0.0.1 that the browser is redirected to after sign-in,
// and the one-message channel that carries what it read to the waiting side.
#include <chrono>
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
    // The result, or none when the time passed or the sender ended without sending.
    std::optional<LoopbackResult> receive_for(std::chrono::milliseconds limit);

private:
    std::mutex mutex_;
    std::condition_variable arrived_;
    std::optional<LoopbackResult> result_;
    bool sender_closed_ = false;
    bool receiver_closed_ = false;
};

// What one browser request says: the first line's target, its query decoded.
LoopbackResult parse_callback_request(std::string_view request_bytes);

// The whole HTTP answer to the browser: the success page, or the failure page when the
// callback carried an error.
std::string callback_http_answer(bool failure);

// Accepts one connection, reads it once (at most 4096 bytes), answers it and closes both
// sockets. None when the deadline passed before the request was read: nothing is answered.
std::optional<LoopbackResult> wait_for_loopback_callback(ListeningSocket socket,
                                                         std::chrono::steady_clock::time_point deadline);

// The listener thread's body: waits, sends what it read, ends.
void loopback_listener_thread(ListeningSocket socket, std::shared_ptr<CallbackChannel> channel,
                              std::chrono::steady_clock::time_point deadline);

}  // namespace velmor::auth
