/*
 * Serves scripted HTTP replies on an ephemeral loopback port from one background thread. The
 * constructor binds and listens, then starts serve(). serve() handles one connection at a time:
 * read_request collects the head and a Content-Length body, the exchange is recorded under the
 * mutex, and the handler's Reply is sent. The connection is then closed or, if held, kept open
 * until shutdown. The handler therefore runs on the server thread. The destructor sets stop_ and
 * joins, and the 50 ms accept poll bounds how long that join waits.
 */
#pragma once
// A small real HTTP/1.1 server on 127.0.0.1 for tests: one thread, one request per
// connection, a handler that decides each answer, and a record of every request.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstring>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace velmor::testing {

struct HttpExchange {
    std::string method;
    std::string target;
    std::map<std::string, std::string> headers;  // names lower-cased
    std::string body;

    // Lookups must use lower-case names, because parse_head lower-cases every stored key.
    bool has_header(const std::string& name) const { return headers.count(name) > 0; }
    std::string header(const std::string& name) const {
        auto it = headers.find(name);
        return it == headers.end() ? std::string() : it->second;
    }
};

class LoopbackHttpServer {
public:
    struct Reply {
        std::string bytes;
        bool hold = false;  // after the bytes, keep the connection open until the server stops
        // After the bytes, further pieces while it gives them (true) and the client reads:
        // a body larger than the test would want to hold.
        std::function<bool(std::string&)> more;
    };
    using Handler = std::function<Reply(const HttpExchange&)>;

    // Writes the caller's headers first, then Content-Length from the body and Connection: close.
    // The reason phrase is always X.
    static Reply reply(int status, std::string body, std::vector<std::pair<std::string, std::string>> headers = {}) {
        std::string out = "HTTP/1.1 " + std::to_string(status) + " X\r\n";
        for (auto& [k, v] : headers) out += k + ": " + v + "\r\n";
        out += "Content-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
        return {std::move(out), false, nullptr};
    }
    static Reply raw(std::string bytes) { return {std::move(bytes), false, nullptr}; }
    // Sends nothing and keeps the connection open, so the client sees neither data nor close until
    // the server is destroyed.
    static Reply silence() { return {{}, true, nullptr}; }
    static Reply stall_after(std::string bytes) { return {std::move(bytes), true, nullptr}; }

    // A port on 127.0.0.1 that nothing listens on (bound, then closed).
    static int unused_port() {
        int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
        socklen_t len = sizeof a;
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
        ::close(fd);
        return ntohs(a.sin_port);
    }

    explicit LoopbackHttpServer(Handler handler) : handler_(std::move(handler)) {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd_, 16) != 0)
            throw std::runtime_error("test server cannot listen");
        socklen_t len = sizeof a;
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
        port_ = ntohs(a.sin_port);
        // The thread starts only after port_ is set, so serve() and the caller see the same fd and
        // port.
        thread_ = std::thread([this] { serve(); });
    }
    // fd_ is closed only after the join, so serve() never polls a closed descriptor. serve()
    // closes held connections itself as it exits.
    ~LoopbackHttpServer() {
        stop_ = true;
        thread_.join();
        ::close(fd_);
    }

    int port() const { return port_; }
    std::string base() const { return "http://127.0.0.1:" + std::to_string(port_); }
    std::string url(const std::string& path) const { return base() + path; }
    // Returns a copy under the lock, because the server thread may append concurrently.
    std::vector<HttpExchange> requests() const {
        std::lock_guard lock(mutex_);
        return requests_;
    }

private:
    void serve() {
        std::vector<int> held;
        while (!stop_) {
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, 50) <= 0) continue;
            int conn = ::accept(fd_, nullptr, nullptr);
            if (conn < 0) continue;
            // A connection that sends no complete request within the read timeouts, or closes
            // early, is neither recorded nor passed to the handler.
            auto exchange = read_request(conn);
            if (!exchange) {
                ::close(conn);
                continue;
            }
            {
                std::lock_guard lock(mutex_);
                requests_.push_back(*exchange);
            }
            Reply r = handler_(*exchange);
            std::size_t off = 0;
            while (off < r.bytes.size()) {
                ssize_t n = ::send(conn, r.bytes.data() + off, r.bytes.size() - off, MSG_NOSIGNAL);
                if (n <= 0) break;
                off += static_cast<std::size_t>(n);
                // Once the current bytes are fully sent, more refills them. A false return still
                // sends that last fill and then ends the loop. A failed send, for example after
                // the client closes, stops streaming at once.
                if (off == r.bytes.size() && r.more) {
                    r.bytes.clear();
                    off = 0;
                    if (!r.more(r.bytes)) r.more = nullptr;
                }
            }
            // Held connections do not block accepting others. A slow handler does, because all
            // work happens on this one thread.
            if (r.hold) {
                held.push_back(conn);
                continue;
            }
            ::shutdown(conn, SHUT_WR);
            ::close(conn);
        }
        for (int c : held) ::close(c);
    }

    std::optional<HttpExchange> read_request(int conn) {
        std::string data;
        char buf[4096];
        std::size_t header_end = std::string::npos;
        std::size_t need = 0;
        while (true) {
            pollfd p{conn, POLLIN, 0};
            // Each wait for more data is capped at one second. A silent or closed peer yields
            // nullopt.
            if (::poll(&p, 1, 1000) <= 0) return std::nullopt;
            ssize_t n = ::recv(conn, buf, sizeof buf, 0);
            if (n <= 0) return std::nullopt;
            data.append(buf, static_cast<std::size_t>(n));
            // The head is parsed once when the blank line first appears, to learn the body length.
            // For a head ending at offset 100 with Content-Length 5, reading stops once data holds
            // 109 bytes.
            if (header_end == std::string::npos) {
                header_end = data.find("\r\n\r\n");
                if (header_end == std::string::npos) continue;
                HttpExchange e = parse_head(data.substr(0, header_end));
                need = e.has_header("content-length") ? std::stoul(e.header("content-length")) : 0;
            }
            if (data.size() >= header_end + 4 + need) break;
        }
        HttpExchange e = parse_head(data.substr(0, header_end));
        // Bytes beyond Content-Length are discarded.
        e.body = data.substr(header_end + 4, need);
        return e;
    }

    // The request line is split at its first two spaces. Header lines without a colon are skipped,
    // and a repeated header keeps its last value.
    static HttpExchange parse_head(const std::string& head) {
        HttpExchange e;
        std::size_t line_end = head.find("\r\n");
        std::string first = head.substr(0, line_end);
        auto sp1 = first.find(' ');
        auto sp2 = first.find(' ', sp1 + 1);
        e.method = first.substr(0, sp1);
        e.target = first.substr(sp1 + 1, sp2 - sp1 - 1);
        std::size_t pos = line_end == std::string::npos ? head.size() : line_end + 2;
        while (pos < head.size()) {
            std::size_t end = head.find("\r\n", pos);
            if (end == std::string::npos) end = head.size();
            std::string line = head.substr(pos, end - pos);
            auto colon = line.find(':');
            if (colon != std::string::npos) {
                std::string name = line.substr(0, colon);
                std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::tolower(c); });
                std::string value = line.substr(colon + 1);
                // A value of only spaces becomes empty, because erase from npos clears the string.
                value.erase(0, value.find_first_not_of(' '));
                e.headers[name] = value;
            }
            pos = end + 2;
        }
        return e;
    }

    Handler handler_;
    int fd_ = -1;
    int port_ = 0;
    // Atomic because the destructor writes it from another thread while serve() reads it.
    std::atomic<bool> stop_{false};
    std::thread thread_;
    mutable std::mutex mutex_;
    std::vector<HttpExchange> requests_;
};

}  // namespace velmor::testing
