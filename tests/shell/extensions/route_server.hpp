#pragma once
// An HTTP/1.1 server on a free loopback port with one answer per path, recording every
// request path it was asked for. Built on the tests' one loopback HTTP server.
#include <algorithm>
#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "test_http_server.hpp"

namespace velmor::shell::testing {

class RouteServer {
public:
    struct Answer {
        int status = 200;
        std::string body;
        std::string type = "application/octet-stream";
        // When set, the body is this many bytes made as they are sent, with a Content-Length
        // only when `announced`; otherwise the closed connection ends it.
        std::uint64_t streamed = 0;
        bool announced = true;
    };

    std::string url(const std::string& path = "") const { return server_.url(path); }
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
        std::vector<std::string> out;
        for (const auto& e : server_.requests()) out.push_back(e.target);
        return out;
    }
    // Body bytes handed to the socket for streamed answers so far.
    std::uint64_t streamed() const { return streamed_; }
    std::size_t count(const std::string& path) const {
        std::size_t n = 0;
        for (const auto& p : paths()) n += p == path;
        return n;
    }

private:
    using Server = velmor::testing::LoopbackHttpServer;
    Server::Reply answer(const velmor::testing::HttpExchange& request) {
        std::lock_guard lock(mutex_);
        Answer a{404, "not found", "text/plain"};
        if (auto it = routes_.find(request.target); it != routes_.end()) a = it->second;
        std::vector<std::pair<std::string, std::string>> headers = {{"Content-Type", a.type},
                                                                    {"Access-Control-Allow-Origin", "*"}};
        if (auto it = locations_.find(request.target); it != locations_.end()) headers.emplace_back("Location", it->second);
        if (a.streamed == 0) return Server::reply(a.status, a.body, headers);
        std::string head = "HTTP/1.1 " + std::to_string(a.status) + " X\r\n";
        for (auto& [k, v] : headers) head += k + ": " + v + "\r\n";
        if (a.announced) head += "Content-Length: " + std::to_string(a.streamed) + "\r\n";
        head += "Connection: close\r\n\r\n";
        Server::Reply reply = Server::raw(std::move(head));
        reply.more = [left = a.streamed, this](std::string& piece) mutable {
            const std::uint64_t n = std::min<std::uint64_t>(left, 256 * 1024);
            piece.assign(n, 'v');
            left -= n;
            streamed_ += n;
            return n > 0;
        };
        return reply;
    }

    mutable std::mutex mutex_;
    std::map<std::string, Answer> routes_;
    std::map<std::string, std::string> locations_;
    std::atomic<std::uint64_t> streamed_{0};
    Server server_{[this](const velmor::testing::HttpExchange& e) { return answer(e); }};  // last: stops first
};

}  // namespace velmor::shell::testing
