#include "auth/loopback_listener.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <openssl/crypto.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include "auth/loopback_request.hpp"

namespace velmor::auth {
namespace {

using Clock = std::chrono::steady_clock;

std::string system_error_text(int err) {
    return std::string(std::strerror(err)) + " (os error " + std::to_string(err) + ")";
}

int remaining_ms(Clock::time_point deadline) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return 0;
    return static_cast<int>(std::min<long long>(left, 60'000));
}

// Waits until `fd` has `events` or the deadline passes. 1: ready, 0: deadline, -1: error (errno).
int wait_ready(int fd, short events, Clock::time_point deadline) {
    while (true) {
        int ms = remaining_ms(deadline);
        if (ms == 0 && Clock::now() >= deadline) return 0;
        pollfd p{fd, events, 0};
        int rc = ::poll(&p, 1, ms);
        if (rc > 0) return 1;
        if (rc < 0 && errno != EINTR) return -1;
    }
}

struct AnswerPage {
    std::string_view title;
    std::string_view message;
};
constexpr AnswerPage kSuccessPage{"تم تأكيد تسجيل الدخول",
                                  "يمكنك الآن العودة إلى تطبيق فيلمور لإكمال تتبع الوقت بأمان."};
constexpr AnswerPage kFailurePage{"تعذر إكمال تسجيل الدخول", "أغلق هذه النافذة ثم أعد المحاولة من التطبيق المكتبي."};
constexpr std::string_view kPageStyle =
    "body{font-family:-apple-system,BlinkMacSystemFont,'Segoe UI',sans-serif;background:#0f172a;color:#fff;"
    "display:flex;min-height:100vh;align-items:center;justify-content:center;padding:24px}"
    "main{max-width:420px;background:rgba(255,255,255,.08);border:1px solid rgba(255,255,255,.12);"
    "border-radius:24px;padding:28px;box-shadow:0 20px 50px rgba(15,23,42,.35)}"
    "h1{margin:0 0 12px;font-size:24px}p{margin:0;color:rgba(255,255,255,.72);line-height:1.8}";

// Writes what it can before the deadline; the browser may already have gone.
void send_all(int fd, std::string_view data, Clock::time_point deadline) {
    while (!data.empty()) {
        ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            data.remove_prefix(static_cast<std::size_t>(n));
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            if (wait_ready(fd, POLLOUT, deadline) != 1) return;
        } else {
            return;
        }
    }
}

}  // namespace

ListeningSocket& ListeningSocket::operator=(ListeningSocket&& other) noexcept {
    if (this != &other) {
        close();
        fd_ = other.release();
    }
    return *this;
}

ListeningSocket::~ListeningSocket() { close(); }

void ListeningSocket::close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

Result<ListeningSocket, std::string> bind_loopback_listener() {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return fail(system_error_text(errno));
    ListeningSocket socket(fd);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = 0;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) return fail(system_error_text(errno));
    if (::listen(fd, 8) != 0) return fail(system_error_text(errno));
    return socket;
}

Result<std::uint16_t, std::string> local_port(const ListeningSocket& socket) {
    sockaddr_in addr{};
    socklen_t len = sizeof addr;
    if (::getsockname(socket.fd(), reinterpret_cast<sockaddr*>(&addr), &len) != 0)
        return fail(system_error_text(errno));
    return ntohs(addr.sin_port);
}

bool CallbackChannel::send(LoopbackResult result) {
    std::lock_guard lock(mutex_);
    if (receiver_closed_ || cancelled_) return false;
    result_ = std::move(result);
    arrived_.notify_all();
    return true;
}

void CallbackChannel::close_sender() {
    std::lock_guard lock(mutex_);
    sender_closed_ = true;
    arrived_.notify_all();
}

void CallbackChannel::close_receiver() {
    std::lock_guard lock(mutex_);
    receiver_closed_ = true;
    result_.reset();
}

void CallbackChannel::cancel() {
    std::lock_guard lock(mutex_);
    cancelled_ = true;
    result_.reset();
    arrived_.notify_all();
}

bool CallbackChannel::cancelled() {
    std::lock_guard lock(mutex_);
    return cancelled_;
}

bool CallbackChannel::settled() {
    std::lock_guard lock(mutex_);
    return result_.has_value() || sender_closed_ || cancelled_;
}

std::optional<LoopbackResult> CallbackChannel::receive_for(std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex_);
    arrived_.wait_for(lock, limit, [&] { return result_.has_value() || sender_closed_ || cancelled_; });
    std::optional<LoopbackResult> out = std::move(result_);
    result_.reset();
    return out;
}

std::string callback_http_answer(bool failure) {
    const AnswerPage& page = failure ? kFailurePage : kSuccessPage;
    std::string body;
    body += "<!doctype html><html lang=\"ar\" dir=\"rtl\"><head><meta charset=\"utf-8\">";
    body += "<meta name=\"viewport\" content=\"width=device-width,initial-scale=1\"><title>";
    body += page.title;
    body += "</title><style>";
    body += kPageStyle;
    body += "</style></head><body><main><h1>";
    body += page.title;
    body += "</h1><p>";
    body += page.message;
    body += "</p></main></body></html>";
    std::string answer = "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: ";
    answer += std::to_string(body.size());
    answer += "\r\nConnection: close\r\n\r\n";
    answer += body;
    return answer;
}

namespace {

// One browser connection being read.
struct Connection {
    int fd;
    std::string received;
    Clock::time_point read_by;
};

// A short refusal, written only as far as the socket takes it at once: a client that does
// not read is not waited for.
void refuse(int fd, std::string_view status) {
    // What the client has sent already is read away first: closing on unread bytes would
    // reset the connection and lose the answer.
    char sink[4096];
    for (int i = 0; i < 16 && ::recv(fd, sink, sizeof sink, MSG_DONTWAIT) > 0; ++i) {
    }
    std::string answer = "HTTP/1.1 ";
    answer += status;
    answer += "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
    (void)::send(fd, answer.data(), answer.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
}

void close_connection(Connection& c) {
    ::shutdown(c.fd, SHUT_RDWR);
    ::close(c.fd);
    c.fd = -1;
}

// Accept failures that concern one connection only; the port goes on.
bool passing_accept_error(int err) {
    return err == EAGAIN || err == EWOULDBLOCK || err == EINTR || err == ECONNABORTED || err == EPROTO ||
           err == ENETDOWN || err == ENOPROTOOPT || err == EHOSTDOWN || err == ENONET || err == EHOSTUNREACH ||
           err == EOPNOTSUPP || err == ENETUNREACH;
}

}  // namespace

bool same_state(std::string_view given, std::string_view expected) {
    return given.size() == expected.size() && CRYPTO_memcmp(given.data(), expected.data(), given.size()) == 0;
}

Result<std::shared_ptr<ListenerStop>, std::string> ListenerStop::make() {
    int fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (fd < 0) return fail(system_error_text(errno));
    return std::shared_ptr<ListenerStop>(new ListenerStop(fd));
}

ListenerStop::~ListenerStop() { ::close(fd_); }

void ListenerStop::stop() {
    std::uint64_t one = 1;
    (void)!::write(fd_, &one, sizeof one);
}

std::optional<LoopbackResult> wait_for_loopback_callback(ListeningSocket socket, const ListenerSettings& settings,
                                                         const ListenerStop& stop) {
    std::vector<Connection> connections;
    auto close_all = [&] {
        for (auto& c : connections) close_connection(c);
        connections.clear();
    };
    std::vector<pollfd> polled;
    while (true) {
        const auto now = Clock::now();
        if (now >= settings.deadline) break;
        auto wake_at = settings.deadline;
        for (const auto& c : connections) wake_at = std::min(wake_at, c.read_by);

        polled.clear();
        polled.push_back({stop.fd(), POLLIN, 0});
        polled.push_back({socket.fd(), POLLIN, 0});
        for (const auto& c : connections) polled.push_back({c.fd, POLLIN, 0});
        int rc = ::poll(polled.data(), polled.size(), remaining_ms(wake_at));
        if (rc < 0 && errno != EINTR) {
            LoopbackResult failed;
            failed.error = system_error_text(errno);
            close_all();
            return failed;
        }
        if (polled[0].revents != 0) break;  // stopped

        const auto after = Clock::now();
        for (std::size_t i = 0; i < connections.size(); ++i) {
            Connection& c = connections[i];
            const short events = polled[i + 2].revents;
            if (events == 0) {
                if (after >= c.read_by) close_connection(c);  // too slow: not the browser
                continue;
            }
            char buffer[4096];
            const std::size_t room = kMaxRequestHeadBytes - std::min(c.received.size(), kMaxRequestHeadBytes);
            ssize_t n = ::recv(c.fd, buffer, std::min(sizeof buffer, room + 1), 0);
            if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) continue;
            if (n <= 0) {
                close_connection(c);  // gone before its head was complete
                continue;
            }
            c.received.append(buffer, static_cast<std::size_t>(n));
            LoopbackRequest request = parse_loopback_request(c.received);
            if (request.head == LoopbackRequest::Head::Incomplete) continue;
            if (request.head == LoopbackRequest::Head::TooLarge) {
                refuse(c.fd, "431 Request Header Fields Too Large");
                close_connection(c);
                continue;
            }
            if (request.path != "/callback") {
                refuse(c.fd, "404 Not Found");
                close_connection(c);
                continue;
            }
            if (!request.state) {
                refuse(c.fd, "400 Bad Request");
                close_connection(c);
                continue;
            }
            // The callback itself, for this attempt or from a stale tab of an older one:
            // either way the attempt ends here, the port closes now. Of a stale one only the
            // state is passed on, so that it fails as a mismatch and nothing else it carried
            // (a code, an error text to show) is taken for this attempt's.
            socket.close();
            LoopbackResult result;
            const bool ours = same_state(*request.state, settings.expected_state);
            if (ours) {
                result.code = std::move(request.code);
                result.error = std::move(request.error);
            }
            result.state = std::move(request.state);
            const bool failed = !ours || result.error || !result.code;
            send_all(c.fd, callback_http_answer(failed), std::min(settings.deadline, after + settings.request_read));
            close_all();
            return result;
        }
        std::erase_if(connections, [](const Connection& c) { return c.fd < 0; });

        if (polled[1].revents != 0) {
            int fd = ::accept4(socket.fd(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
            if (fd >= 0) {
                if (connections.size() >= settings.max_connections) {
                    close_connection(connections.front());
                    connections.erase(connections.begin());
                }
                connections.push_back({fd, {}, Clock::now() + settings.request_read});
            } else if (!passing_accept_error(errno)) {
                LoopbackResult failed;
                failed.error = system_error_text(errno);
                close_all();
                return failed;
            }
        }
    }
    close_all();
    return std::nullopt;
}

bool loopback_listener_thread(ListeningSocket socket, std::shared_ptr<CallbackChannel> channel,
                              ListenerSettings settings, std::shared_ptr<ListenerStop> stop) {
    auto result = wait_for_loopback_callback(std::move(socket), settings, *stop);
    bool sent = result && channel->send(std::move(*result));
    channel->close_sender();
    return sent;
}

}  // namespace velmor::auth
