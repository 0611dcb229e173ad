#include "auth/loopback_listener.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "common/form_urlencoded.hpp"
#include "common/utf8_text.hpp"

namespace velmor::auth {
namespace {

using Clock = std::chrono::steady_clock;
constexpr std::size_t kMaxRequestBytes = 4096;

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
    if (receiver_closed_) return false;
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

std::optional<LoopbackResult> CallbackChannel::receive_for(std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex_);
    arrived_.wait_for(lock, limit, [&] { return result_.has_value() || sender_closed_; });
    std::optional<LoopbackResult> out = std::move(result_);
    result_.reset();
    return out;
}

LoopbackResult parse_callback_request(std::string_view request_bytes) {
    std::string text = utf8_lossy(request_bytes);
    std::string_view line = text;
    if (auto lf = line.find('\n'); lf != std::string_view::npos) line = line.substr(0, lf);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    auto words = split_unicode_white_space(line);
    std::string_view target = words.size() >= 2 ? words[1] : std::string_view("/");

    LoopbackResult result;
    auto question = target.find('?');
    if (question == std::string_view::npos) return result;
    for (auto& [name, value] : form_urlencoded_parse(target.substr(question + 1))) {
        // A repeated name counts with its last value.
        if (name == "code") result.code = std::move(value);
        else if (name == "state") result.state = std::move(value);
        else if (name == "error") result.error = std::move(value);
    }
    return result;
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

std::optional<LoopbackResult> wait_for_loopback_callback(ListeningSocket socket, Clock::time_point deadline) {
    LoopbackResult result;
    int ready = wait_ready(socket.fd(), POLLIN, deadline);
    if (ready == 0) return std::nullopt;
    int conn = ready < 0 ? -1 : ::accept4(socket.fd(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (conn < 0) {
        result.error = system_error_text(errno);
        return result;
    }
    // No second browser request is taken: the port closes as soon as this one is in.
    socket.close();

    int readable = wait_ready(conn, POLLIN, deadline);
    if (readable == 0) {
        ::close(conn);
        return std::nullopt;
    }
    char buffer[kMaxRequestBytes];
    ssize_t n;
    do {
        n = readable < 0 ? -1 : ::recv(conn, buffer, sizeof buffer, 0);
    } while (n < 0 && errno == EINTR);
    if (n < 0) {
        result.error = system_error_text(errno);
        ::close(conn);
        return result;
    }
    result = parse_callback_request(std::string_view(buffer, static_cast<std::size_t>(n)));
    send_all(conn, callback_http_answer(result.error.has_value()), deadline);
    ::shutdown(conn, SHUT_WR);
    ::close(conn);
    return result;
}

void loopback_listener_thread(ListeningSocket socket, std::shared_ptr<CallbackChannel> channel,
                              Clock::time_point deadline) {
    auto result = wait_for_loopback_callback(std::move(socket), deadline);
    if (result) channel->send(std::move(*result));
    channel->close_sender();
}

}  // namespace velmor::auth
