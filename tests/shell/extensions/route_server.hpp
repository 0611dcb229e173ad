#pragma once
// An HTTP/1.1 server on a free loopback port with one answer per path, recording every
// request path it was asked for.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace velmor::shell::testing {

class RouteServer {
public:
    struct Answer {
        int status = 200;
        std::string body;
        std::string type = "application/octet-stream";
    };

    RouteServer() {
        fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
        listen(fd_, 16);
        socklen_t len = sizeof addr;
        getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
        port_ = ntohs(addr.sin_port);
        thread_ = std::thread([this] { serve(); });
    }
    ~RouteServer() {
        stop_ = true;
        thread_.join();
        close(fd_);
    }
    std::string url(const std::string& path = "") const { return "http://127.0.0.1:" + std::to_string(port_) + path; }
    void route(const std::string& path, Answer answer) {
        std::lock_guard lock(mutex_);
        routes_[path] = std::move(answer);
        locations_.erase(path);
    }
    // `path` answers `status` with a Location header.
    void redirect(const std::string& path, int status, const std::string& location) {
        route(path, {status, "", "text/plain"});
        std::lock_guard lock(mutex_);
        locations_[path] = location;
    }
    std::vector<std::string> paths() const {
        std::lock_guard lock(mutex_);
        return paths_;
    }
    std::size_t count(const std::string& path) const {
        std::size_t n = 0;
        for (const auto& p : paths()) n += p == path;
        return n;
    }

private:
    void serve() {
        while (!stop_) {
            pollfd p{fd_, POLLIN, 0};
            if (poll(&p, 1, 50) <= 0) continue;
            int c = accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
            if (c < 0) continue;
            std::string head;
            char buf[4096];
            while (head.find("\r\n\r\n") == std::string::npos) {
                pollfd q{c, POLLIN, 0};
                if (poll(&q, 1, 2000) <= 0) break;
                ssize_t n = read(c, buf, sizeof buf);
                if (n <= 0) break;
                head.append(buf, static_cast<size_t>(n));
            }
            const auto sp1 = head.find(' ');
            const auto sp2 = head.find(' ', sp1 + 1);
            std::string path = sp1 == std::string::npos ? "" : head.substr(sp1 + 1, sp2 - sp1 - 1);
            Answer answer{404, "not found", "text/plain"};
            std::string location;
            {
                std::lock_guard lock(mutex_);
                paths_.push_back(path);
                if (auto it = routes_.find(path); it != routes_.end()) answer = it->second;
                if (auto it = locations_.find(path); it != locations_.end()) location = "Location: " + it->second + "\r\n";
            }
            std::string response = "HTTP/1.1 " + std::to_string(answer.status) + " X\r\n" + location + "Content-Type: " + answer.type +
                                   "\r\nAccess-Control-Allow-Origin: *\r\nConnection: close\r\nContent-Length: " +
                                   std::to_string(answer.body.size()) + "\r\n\r\n" + answer.body;
            std::size_t done = 0;
            while (done < response.size()) {
                ssize_t n = write(c, response.data() + done, response.size() - done);
                if (n <= 0) break;
                done += static_cast<std::size_t>(n);
            }
            close(c);
        }
    }
    int fd_ = -1;
    int port_ = 0;
    std::atomic<bool> stop_{false};
    mutable std::mutex mutex_;
    std::map<std::string, Answer> routes_;
    std::map<std::string, std::string> locations_;
    std::vector<std::string> paths_;
    std::thread thread_;
};

}  // namespace velmor::shell::testing
