#pragma once
// A TLS server on loopback with a self-signed certificate (openssl s_server on a port it
// picks), for showing that HTTPS is checked against the program's compiled-in roots only.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

namespace velmor::testing {

class SelfSignedServer {
public:
    SelfSignedServer() {
        dir_ = ::testing::TempDir() + "/tls-" + std::to_string(::getpid());
        std::string mk = "mkdir -p " + dir_ + " && openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout " +
                         dir_ + "/key.pem -out " + dir_ + "/cert.pem -subj /CN=127.0.0.1 -addext subjectAltName=IP:127.0.0.1 -days 1 2>/dev/null";
        // If key generation fails, the constructor returns with pid_ still -1 and port_ still 0,
        // so the destructor kills nothing and port() reports 0.
        if (std::system(mk.c_str()) != 0) return;
        int out[2];
        if (::pipe(out) != 0) return;
        pid_ = ::fork();
        // In the child, stdout goes into the pipe so the parent can read the listening line, and
        // stderr is discarded. _exit(127) is reached only if exec fails.
        if (pid_ == 0) {
            ::dup2(out[1], 1);
            ::close(out[0]);
            int null = ::open("/dev/null", O_WRONLY);
            ::dup2(null, 2);
            std::string cert = dir_ + "/cert.pem", key = dir_ + "/key.pem";
            ::execlp("openssl", "openssl", "s_server", "-accept", "127.0.0.1:0", "-cert", cert.c_str(), "-key",
                     key.c_str(), "-www", static_cast<char*>(nullptr));
            ::_exit(127);
        }
        ::close(out[1]);
        FILE* f = ::fdopen(out[0], "r");
        char line[256];
        while (f && std::fgets(line, sizeof line, f)) {
            std::string l(line);
            // Port 0 asked the kernel for a free port, and s_server reports it on a line starting
            // ACCEPT. The number after the last colon is taken, so a line ending ":40213\n" gives
            // 40213, because stoi stops at the newline.
            if (l.rfind("ACCEPT", 0) == 0) {
                port_ = std::stoi(l.substr(l.rfind(':') + 1));
                break;
            }
        }
        // The read end stays open for the child's lifetime, so later output from s_server does not
        // hit a closed pipe.
        out_ = f;
    }
    // SIGTERM and waitpid reap the child before its key and certificate files are deleted.
    ~SelfSignedServer() {
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            ::waitpid(pid_, nullptr, 0);
        }
        if (out_) std::fclose(out_);
        std::system(("rm -rf " + dir_).c_str());
    }
    int port() const { return port_; }
    std::string url(const std::string& path) const { return "https://127.0.0.1:" + std::to_string(port_) + path; }
    // Names the certificate as the root store in every variable a TLS library may read.
    void offer_as_roots(bool offered) const {
        const std::string cert = dir_ + "/cert.pem";
        // Passing false unsets all three variables instead of restoring any earlier values.
        for (const char* name : {"SSL_CERT_FILE", "CURL_CA_BUNDLE"}) offered ? ::setenv(name, cert.c_str(), 1) : ::unsetenv(name);
        offered ? ::setenv("SSL_CERT_DIR", dir_.c_str(), 1) : ::unsetenv("SSL_CERT_DIR");
    }

private:
    std::string dir_;
    pid_t pid_ = -1;
    int port_ = 0;
    FILE* out_ = nullptr;
};

}  // namespace velmor::testing
