#pragma once
// Starts the fake Velmor service (tests/fake-service/server.mjs) for one C++ test and stops it
// again. The child is started with --exit-on-stdin-close and keeps the read end of a pipe whose
// write end only this process holds, so a test that crashes does not leave the server behind.
//
//   auto svc = velmor::testing::FakeService::start();
//   ASSERT_TRUE(svc.ok()) << svc.error();
//   (*svc)->web_base();                  // "http://127.0.0.1:PORT"
//   (*svc)->control("POST", "/__control/faults", R"({"status":500,"count":1})");
//
// Header-only, POSIX. Needs `node` on PATH (or $VELMOR_NODE) and VELMOR_SOURCE_DIR, which
// velmor_add_test defines.
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "common/result.hpp"

extern char** environ;

namespace velmor::testing {

struct FakeServiceOptions {
    std::string node = "";    // empty: $VELMOR_NODE, else "node" from PATH
    std::string script = "";  // empty: the server in the source tree
    std::chrono::milliseconds start_timeout{15000};
};

struct ControlAnswer {
    int status = 0;
    std::string body;
};

class FakeService {
public:
    static Result<std::unique_ptr<FakeService>, std::string> start(FakeServiceOptions opts = {}) {
        if (opts.node.empty()) {
            const char* env = std::getenv("VELMOR_NODE");
            opts.node = env && *env ? env : "node";
        }
        if (opts.script.empty()) {
#ifdef VELMOR_SOURCE_DIR
            opts.script = VELMOR_SOURCE_DIR "/tests/fake-service/server.mjs";
#else
            return fail(std::string("no server script: VELMOR_SOURCE_DIR is not defined"));
#endif
        }
        std::unique_ptr<FakeService> svc(new FakeService());
        std::string tmpl = (std::filesystem::temp_directory_path() / "velmor-fake-XXXXXX").string();
        if (!mkdtemp(tmpl.data())) return fail(std::string("mkdtemp: ") + std::strerror(errno));
        svc->dir_ = tmpl;
        const std::string port_file = svc->dir_ + "/port";

        int fds[2];
        if (pipe2(fds, O_CLOEXEC) != 0) return fail(std::string("pipe2: ") + std::strerror(errno));
        svc->stdin_write_ = fds[1];

        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, fds[0], 0);  // dup2 drops O_CLOEXEC on fd 0
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        std::vector<std::string> args = {opts.node, opts.script, "--port-file", port_file,
                                         "--exit-on-stdin-close"};
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        pid_t pid = -1;
        int rc = posix_spawnp(&pid, opts.node.c_str(), &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        close(fds[0]);
        if (rc != 0) return fail("cannot start " + opts.node + ": " + std::strerror(rc));
        svc->pid_ = pid;

        const auto deadline = std::chrono::steady_clock::now() + opts.start_timeout;
        while (std::chrono::steady_clock::now() < deadline) {
            int wstatus = 0;
            if (waitpid(pid, &wstatus, WNOHANG) == pid) {
                svc->pid_ = -1;
                return fail("fake service exited during start-up (status " + std::to_string(wstatus) + ")");
            }
            std::ifstream in(port_file);
            int port = 0;
            if (in >> port && port > 0) {
                svc->port_ = port;
                return svc;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return fail(std::string("fake service did not report its port in time"));
    }

    FakeService(const FakeService&) = delete;
    FakeService& operator=(const FakeService&) = delete;

    ~FakeService() {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
            bool reaped = false;
            while (!reaped && std::chrono::steady_clock::now() < deadline) {
                reaped = waitpid(pid_, nullptr, WNOHANG) == pid_;
                if (!reaped) std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
            if (!reaped) {
                kill(pid_, SIGKILL);
                waitpid(pid_, nullptr, 0);
            }
        }
        if (stdin_write_ >= 0) close(stdin_write_);
        if (!dir_.empty()) {
            std::error_code ignored;
            std::filesystem::remove_all(dir_, ignored);
        }
    }

    int port() const { return port_; }
    pid_t pid() const { return pid_; }
    std::string web_base() const { return "http://127.0.0.1:" + std::to_string(port_); }
    std::string api_base() const { return web_base() + "/api/tracker/v2"; }
    // The temporary folder that holds the port file; removed on destruction.
    const std::string& work_dir() const { return dir_; }

    // One HTTP/1.1 request to the fake (meant for /__control), JSON body when given.
    // Answers the status and the body; status 0 and the reason in `body` when the request failed.
    ControlAnswer control(const std::string& method, const std::string& path, const std::string& json_body = "") const {
        int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0) return {0, std::string("socket: ") + std::strerror(errno)};
        std::unique_ptr<int, void (*)(int*)> guard(&fd, [](int* f) { close(*f); });
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(static_cast<uint16_t>(port_));
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
            return {0, std::string("connect: ") + std::strerror(errno)};
        }
        std::string req = method + " " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n";
        if (!json_body.empty()) req += "Content-Type: application/json\r\n";
        req += "Content-Length: " + std::to_string(json_body.size()) + "\r\n\r\n" + json_body;
        for (size_t sent = 0; sent < req.size();) {
            ssize_t n = send(fd, req.data() + sent, req.size() - sent, MSG_NOSIGNAL);
            if (n <= 0) return {0, std::string("send: ") + std::strerror(errno)};
            sent += static_cast<size_t>(n);
        }
        std::string answer;
        char buf[4096];
        for (ssize_t n; (n = recv(fd, buf, sizeof buf, 0)) != 0;) {
            if (n < 0) {
                if (errno == EINTR) continue;
                return {0, std::string("recv: ") + std::strerror(errno)};
            }
            answer.append(buf, static_cast<size_t>(n));
        }
        // The fake always answers with Content-Length and closes, so the body is what follows the head.
        const size_t head_end = answer.find("\r\n\r\n");
        if (answer.compare(0, 9, "HTTP/1.1 ") != 0 || head_end == std::string::npos) {
            return {0, "malformed answer: " + answer.substr(0, 80)};
        }
        return {std::atoi(answer.c_str() + 9), answer.substr(head_end + 4)};
    }

private:
    FakeService() = default;

    pid_t pid_ = -1;
    int port_ = 0;
    int stdin_write_ = -1;
    std::string dir_;
};

}  // namespace velmor::testing
