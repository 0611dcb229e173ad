#include "auth/loopback_listener.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <thread>

namespace velmor::auth {
namespace {

using namespace std::chrono_literals;
using std::nullopt;
using Opt = std::optional<std::string>;

TEST(ParseCallbackRequest, ReadsCodeStateAndErrorFromTheTargetsQuery) {
    struct Case {
        const char* name;
        std::string request;
        Opt code, state, error;
    } cases[] = {
        {"callback with code and state", "GET /callback?code=abc&state=s1 HTTP/1.1\r\nHost: x\r\n\r\n", "abc", "s1",
         nullopt},
        {"any path counts", "GET /other/path?code=c&state=s HTTP/1.1\r\n", "c", "s", nullopt},
        {"root path counts", "GET /?code=c&state=s HTTP/1.1\r\n", "c", "s", nullopt},
        {"no query", "GET /callback HTTP/1.1\r\n\r\n", nullopt, nullopt, nullopt},
        {"nothing sent", "", nullopt, nullopt, nullopt},
        {"no second word", "GET\r\n", nullopt, nullopt, nullopt},
        {"last repeated value wins", "GET /cb?code=1&state=s&code=2 HTTP/1.1\r\n", "2", "s", nullopt},
        {"plus and escapes decoded", "GET /cb?code=a+b%2Bc%20d&state=%41 HTTP/1.1\r\n", "a b+c d", "A", nullopt},
        {"query keeps later question marks", "GET /cb?state=a?b&code=c HTTP/1.1\r\n", "c", "a?b", nullopt},
        {"empty values are present", "GET /cb?error=&code HTTP/1.1\r\n", "", nullopt, ""},
        {"error beside code and state", "GET /cb?code=c&state=s&error=access_denied HTTP/1.1\r\n", "c", "s",
         "access_denied"},
        {"names are case-sensitive", "GET /cb?Code=c&STATE=s HTTP/1.1\r\n", nullopt, nullopt, nullopt},
        {"invalid utf-8 replaced", "GET /cb?code=%FFx HTTP/1.1\r\n", "\xEF\xBF\xBDx", nullopt, nullopt},
        {"line feed alone ends the line", "GET /cb?code=1\nHost: x?code=2", "1", nullopt, nullopt},
        {"any white space separates", "GET\t\t/cb?code=1\xC2\xA0HTTP/1.1\r\n", "1", nullopt, nullopt},
        {"only the first line is read", "GET /cb HTTP/1.1\r\nReferer: /x?code=9\r\n", nullopt, nullopt, nullopt},
    };
    for (const auto& c : cases) {
        LoopbackResult r = parse_callback_request(c.request);
        EXPECT_EQ(r.code, c.code) << c.name;
        EXPECT_EQ(r.state, c.state) << c.name;
        EXPECT_EQ(r.error, c.error) << c.name;
    }
}

std::string expected_page(const std::string& title, const std::string& message) {
    std::string body =
        "<!doctype html><html lang=\"ar\" dir=\"rtl\"><head><meta charset=\"utf-8\"><meta name=\"viewport\" "
        "content=\"width=device-width,initial-scale=1\"><title>" +
        title +
        "</title><style>body{font-family:-apple-system,BlinkMacSystemFont,'Segoe UI',sans-serif;background:#0f172a;"
        "color:#fff;display:flex;min-height:100vh;align-items:center;justify-content:center;padding:24px}main{max-"
        "width:420px;background:rgba(255,255,255,.08);border:1px solid rgba(255,255,255,.12);border-radius:24px;"
        "padding:28px;box-shadow:0 20px 50px rgba(15,23,42,.35)}h1{margin:0 0 12px;font-size:24px}p{margin:0;color:"
        "rgba(255,255,255,.72);line-height:1.8}</style></head><body><main><h1>" +
        title + "</h1><p>" + message + "</p></main></body></html>";
    return "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: " +
           std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
}

const std::string kSuccess = expected_page("تم تأكيد تسجيل الدخول",
                                           "يمكنك الآن العودة إلى تطبيق فيلمور لإكمال تتبع الوقت بأمان.");
const std::string kFailure =
    expected_page("تعذر إكمال تسجيل الدخول", "أغلق هذه النافذة ثم أعد المحاولة من التطبيق المكتبي.");

TEST(CallbackHttpAnswer, IsTheArabicPageByteForByte) {
    EXPECT_EQ(callback_http_answer(false), kSuccess);
    EXPECT_EQ(callback_http_answer(true), kFailure);
}

// ---- a real listener on a real socket ----

int connect_to(std::uint16_t port) {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

std::string read_all(int fd) {
    std::string out;
    char buf[4096];
    while (true) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 5000) <= 0) break;
        ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n <= 0) break;
        out.append(buf, static_cast<std::size_t>(n));
    }
    return out;
}

void send_text(int fd, const std::string& s) { ASSERT_EQ(::send(fd, s.data(), s.size(), MSG_NOSIGNAL), (ssize_t)s.size()); }

struct RunningListener {
    std::uint16_t port = 0;
    std::shared_ptr<CallbackChannel> channel = std::make_shared<CallbackChannel>();
    std::thread thread;

    explicit RunningListener(std::chrono::milliseconds life = 10s) {
        auto socket = bind_loopback_listener();
        EXPECT_TRUE(socket.ok());
        port = *local_port(*socket);
        thread = std::thread(loopback_listener_thread, std::move(socket).value(), channel,
                             std::chrono::steady_clock::now() + life);
    }
    ~RunningListener() {
        if (thread.joinable()) thread.join();
    }
    void join() { thread.join(); }
};

TEST(LoopbackListener, BindsOnlyTheIpv4Loopback) {
    auto socket = bind_loopback_listener();
    ASSERT_TRUE(socket.ok()) << socket.error();
    sockaddr_in a{};
    socklen_t len = sizeof a;
    ASSERT_EQ(::getsockname(socket->fd(), reinterpret_cast<sockaddr*>(&a), &len), 0);
    EXPECT_EQ(a.sin_family, AF_INET);
    EXPECT_EQ(ntohl(a.sin_addr.s_addr), INADDR_LOOPBACK);
    EXPECT_NE(ntohs(a.sin_port), 0);
}

TEST(LoopbackListener, AnswersOneRequestThenRefusesTheNext) {
    RunningListener l;
    int fd = connect_to(l.port);
    ASSERT_GE(fd, 0);
    send_text(fd, "GET /callback?code=abc&state=xyz HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
    EXPECT_EQ(read_all(fd), kSuccess);
    ::close(fd);
    l.join();
    auto result = l.channel->receive_for(1s);
    ASSERT_TRUE(result);
    EXPECT_EQ(result->code, "abc");
    EXPECT_EQ(result->state, "xyz");
    EXPECT_FALSE(result->error);
    EXPECT_EQ(connect_to(l.port), -1) << "the port must be closed after one request";
}

TEST(LoopbackListener, ErrorParameterGetsTheFailurePage) {
    RunningListener l;
    int fd = connect_to(l.port);
    send_text(fd, "GET /callback?error=access_denied&code=c&state=s HTTP/1.1\r\n\r\n");
    EXPECT_EQ(read_all(fd), kFailure);
    ::close(fd);
    l.join();
    auto result = l.channel->receive_for(1s);
    ASSERT_TRUE(result);
    EXPECT_EQ(result->error, "access_denied");
}

TEST(LoopbackListener, ConnectionClosedWithoutARequestGivesAnEmptyResult) {
    RunningListener l;
    int fd = connect_to(l.port);
    ::shutdown(fd, SHUT_RDWR);
    ::close(fd);
    l.join();  // writing the page into the closed connection must not kill the process
    auto result = l.channel->receive_for(1s);
    ASSERT_TRUE(result);
    EXPECT_FALSE(result->code);
    EXPECT_FALSE(result->state);
    EXPECT_FALSE(result->error);
}

TEST(LoopbackListener, ReadsAtMost4096BytesOnce) {
    RunningListener l;
    int fd = connect_to(l.port);
    std::string head = "GET /cb?state=s&code=";
    std::string request = head + std::string(6000, 'x') + " HTTP/1.1\r\n\r\n";
    send_text(fd, request);
    read_all(fd);
    ::close(fd);
    l.join();
    auto result = l.channel->receive_for(1s);
    ASSERT_TRUE(result);
    ASSERT_TRUE(result->code);
    EXPECT_EQ(result->code->size(), 4096 - head.size());
    EXPECT_EQ(result->state, "s");
}

TEST(LoopbackListener, EndsSilentlyAtItsBoundWithNoClient) {
    RunningListener l(300ms);
    auto start = std::chrono::steady_clock::now();
    auto result = l.channel->receive_for(10s);
    EXPECT_FALSE(result);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5s) << "the waiting side must learn at once";
    l.join();
    EXPECT_EQ(connect_to(l.port), -1);
}

TEST(LoopbackListener, SilentClientCannotHoldItPastItsBound) {
    RunningListener l(300ms);
    int fd = connect_to(l.port);
    ASSERT_GE(fd, 0);
    auto start = std::chrono::steady_clock::now();
    l.join();
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
    EXPECT_FALSE(l.channel->receive_for(0ms));
    EXPECT_EQ(read_all(fd), "") << "nothing is answered once the bound has passed";
    ::close(fd);
}

TEST(CallbackChannel, ResultSentBeforeTheReceiverWaitsIsKept) {
    CallbackChannel channel;
    ASSERT_TRUE(channel.send({"c", "s", std::nullopt}));
    channel.close_sender();
    auto result = channel.receive_for(0ms);
    ASSERT_TRUE(result);
    EXPECT_EQ(result->code, "c");
}

TEST(CallbackChannel, SendAfterTheReceiverLeftIsDropped) {
    CallbackChannel channel;
    channel.close_receiver();
    EXPECT_FALSE(channel.send({"c", "s", std::nullopt}));
}

}  // namespace
}  // namespace velmor::auth
