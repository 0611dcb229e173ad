#include "auth/loopback_listener.hpp"
#include "auth/loopback_request.hpp"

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

// A head is Complete only once an empty line ends it; CRLF or a lone LF ends a line, a bare CR
// does not. Past kMaxRequestHeadBytes without an end, or with the end beyond that cap, the head is
// TooLarge. Only the second whitespace-separated word of the request line is read: the path is
// what precedes its first '?', and the query is what follows.
TEST(ParseLoopbackRequest, ReadsTheTargetOfACompleteHead) {
    using Head = LoopbackRequest::Head;
    // These are the expected fields per case. An empty path and nullopt values are what parsing
    // yields when the head is incomplete or names no target.
    struct Case {
        const char* name;
        std::string received;
        Head head;
        std::string path;
        Opt code, state, error;
    } cases[] = {
        {"callback with code and state", "GET /callback?code=abc&state=s1 HTTP/1.1\r\nHost: x\r\n\r\n", Head::Complete,
         "/callback", "abc", "s1", nullopt},
        {"other paths are read as they are", "GET /other/path?code=c&state=s HTTP/1.1\r\n\r\n", Head::Complete,
         "/other/path", "c", "s", nullopt},
        {"root path", "GET /?code=c HTTP/1.1\r\n\r\n", Head::Complete, "/", "c", nullopt, nullopt},
        {"no query", "GET /callback HTTP/1.1\r\n\r\n", Head::Complete, "/callback", nullopt, nullopt, nullopt},
        {"lone line feeds end the head too", "GET /cb?code=1\nHost: x?code=2\n\n", Head::Complete, "/cb", "1", nullopt,
         nullopt},
        {"nothing sent yet", "", Head::Incomplete, "", nullopt, nullopt, nullopt},
        {"one byte", "G", Head::Incomplete, "", nullopt, nullopt, nullopt},
        {"request line without the empty line", "GET /callback?code=c&state=s HTTP/1.1\r\nHost: x\r\n", Head::Incomplete,
         "", nullopt, nullopt, nullopt},
        {"a bare carriage return is no line end", "GET /cb?code=c HTTP/1.1\r\r\r\r", Head::Incomplete, "", nullopt,
         nullopt, nullopt},
        {"too long without an end", "GET /cb?code=" + std::string(kMaxRequestHeadBytes, 'x'), Head::TooLarge, "",
         nullopt, nullopt, nullopt},
        {"an end past the cap counts as too long",
         "GET /cb?code=" + std::string(kMaxRequestHeadBytes, 'x') + " HTTP/1.1\r\n\r\n", Head::TooLarge, "", nullopt,
         nullopt, nullopt},
        {"no second word", "GET\r\n\r\n", Head::Complete, "", nullopt, nullopt, nullopt},
        {"last repeated value wins", "GET /cb?code=1&state=s&code=2 HTTP/1.1\r\n\r\n", Head::Complete, "/cb", "2", "s",
         nullopt},
        {"plus and escapes decoded", "GET /cb?code=a+b%2Bc%20d&state=%41 HTTP/1.1\r\n\r\n", Head::Complete, "/cb",
         "a b+c d", "A", nullopt},
        {"query keeps later question marks", "GET /cb?state=a?b&code=c HTTP/1.1\r\n\r\n", Head::Complete, "/cb", "c",
         "a?b", nullopt},
        {"empty values are present", "GET /cb?error=&code HTTP/1.1\r\n\r\n", Head::Complete, "/cb", "", nullopt, ""},
        {"error beside code and state", "GET /cb?code=c&state=s&error=access_denied HTTP/1.1\r\n\r\n", Head::Complete,
         "/cb", "c", "s", "access_denied"},
        {"names are case-sensitive", "GET /cb?Code=c&STATE=s HTTP/1.1\r\n\r\n", Head::Complete, "/cb", nullopt, nullopt,
         nullopt},
        {"invalid utf-8 replaced", "GET /cb?code=%FFx HTTP/1.1\r\n\r\n", Head::Complete, "/cb", "\xEF\xBF\xBDx",
         nullopt, nullopt},
        {"invalid utf-8 in the line itself", "GET /c\xFF?code=1 HTTP/1.1\r\n\r\n", Head::Complete, "/c\xEF\xBF\xBD", "1",
         nullopt, nullopt},
        {"any white space separates", "GET\t\t/cb?code=1\xC2\xA0HTTP/1.1\r\n\r\n", Head::Complete, "/cb", "1", nullopt,
         nullopt},
        {"only the first line is read", "GET /cb HTTP/1.1\r\nReferer: /x?code=9\r\n\r\n", Head::Complete, "/cb",
         nullopt, nullopt, nullopt},
        {"bytes after the head are not read", "GET /cb HTTP/1.1\r\n\r\nGET /cb?code=9 HTTP/1.1\r\n\r\n", Head::Complete,
         "/cb", nullopt, nullopt, nullopt},
    };
    // Query values are decoded with '+' as a space and percent escapes resolved, so "a+b%2Bc%20d"
    // becomes "a b+c d". A repeated name keeps its last value, and a name with no '=' counts as
    // present and empty. Names match case-sensitively, and invalid UTF-8 becomes U+FFFD.
    for (const auto& c : cases) {
        LoopbackRequest r = parse_loopback_request(c.received);
        EXPECT_EQ(r.head, c.head) << c.name;
        EXPECT_EQ(r.path, c.path) << c.name;
        EXPECT_EQ(r.code, c.code) << c.name;
        EXPECT_EQ(r.state, c.state) << c.name;
        EXPECT_EQ(r.error, c.error) << c.name;
    }
}

// Builds the complete HTTP answer the listener must send: a 200 carrying the page. Content-Length
// counts body bytes, so the multi-byte UTF-8 text counts for more than its characters. Connection:
// close tells the browser that the socket ends after the answer.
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

// The page for an accepted callback, expected from callback_http_answer(false); kFailure is
// expected for true.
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
    // Returns -1 when the connection is refused, which the tests use to see that a listener's port
    // has closed.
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

// Reads until the peer closes, an error occurs, or five seconds pass with nothing to read, then
// returns what arrived. An answer the listener never finishes therefore ends the read after five
// quiet seconds.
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

// MSG_NOSIGNAL makes a write to a closed peer return an error instead of raising SIGPIPE. The
// whole text must go out in one call.
void send_text(int fd, const std::string& s) { ASSERT_EQ(::send(fd, s.data(), s.size(), MSG_NOSIGNAL), (ssize_t)s.size()); }

// The state each running listener expects; targets built with callback_target carry it.
constexpr const char* kState = "6f1c2d9e-2b7a-4c1e-9a55-0d3f4e5a6b7c";

// Owns one listener run. The destructor stops and joins the thread, so no listener thread outlives
// its test.
struct RunningListener {
    std::uint16_t port = 0;
    std::shared_ptr<CallbackChannel> channel = std::make_shared<CallbackChannel>();
    // The result of ListenerStop::make is dereferenced directly.
    std::shared_ptr<ListenerStop> stop = *ListenerStop::make();
    std::thread thread;

    // By default the listener lives ten seconds and gives each connection five seconds to send its
    // head.
    explicit RunningListener(std::chrono::milliseconds life = 10s, std::chrono::milliseconds request_read = 5s) {
        auto socket = bind_loopback_listener();
        EXPECT_TRUE(socket.ok());
        port = *local_port(*socket);
        // The deadline is fixed here as an absolute time point, so any time spent after
        // construction counts against it.
        ListenerSettings settings{kState, std::chrono::steady_clock::now() + life, request_read};
        thread = std::thread(loopback_listener_thread, std::move(socket).value(), channel, settings, stop);
    }
    ~RunningListener() {
        stop->stop();
        if (thread.joinable()) thread.join();
    }
    // Waits for the listener to end by itself; the destructor's joinable check then skips a second
    // join.
    void join() { thread.join(); }
};

// The given query comes first and the matching state last; for example "code=abc" gives
// "/callback?code=abc&state=" followed by kState.
std::string callback_target(const std::string& query) { return "/callback?" + query + "&state=" + kState; }

TEST(LoopbackListener, BindsOnlyTheIpv4Loopback) {
    auto socket = bind_loopback_listener();
    ASSERT_TRUE(socket.ok()) << socket.error();
    sockaddr_in a{};
    socklen_t len = sizeof a;
    // getsockname reports the bound address: IPv4, the loopback address, and a nonzero port chosen
    // at bind time.
    ASSERT_EQ(::getsockname(socket->fd(), reinterpret_cast<sockaddr*>(&a), &len), 0);
    EXPECT_EQ(a.sin_family, AF_INET);
    EXPECT_EQ(ntohl(a.sin_addr.s_addr), INADDR_LOOPBACK);
    EXPECT_NE(ntohs(a.sin_port), 0);
}

TEST(LoopbackListener, AnswersTheCallbackThenRefusesTheNext) {
    RunningListener l;
    int fd = connect_to(l.port);
    ASSERT_GE(fd, 0);
    send_text(fd, "GET " + callback_target("code=abc") + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
    // A callback with the matching state gets the success page and ends the listener, so join
    // returns and a new connection is refused.
    EXPECT_EQ(read_all(fd), kSuccess);
    ::close(fd);
    l.join();
    auto result = l.channel->receive_for(1s);
    ASSERT_TRUE(result);
    EXPECT_EQ(result->code, "abc");
    EXPECT_EQ(result->state, kState);
    EXPECT_FALSE(result->error);
    EXPECT_EQ(connect_to(l.port), -1) << "the port must be closed after the callback";
}

TEST(LoopbackListener, ErrorParameterGetsTheFailurePage) {
    RunningListener l;
    int fd = connect_to(l.port);
    send_text(fd, "GET " + callback_target("error=access_denied&code=c") + " HTTP/1.1\r\n\r\n");
    // An error parameter beside the matching state gets the failure page, and the error reaches
    // the channel.
    EXPECT_EQ(read_all(fd), kFailure);
    ::close(fd);
    l.join();
    auto result = l.channel->receive_for(1s);
    ASSERT_TRUE(result);
    EXPECT_EQ(result->error, "access_denied");
}

// A tab of an older attempt: the callback ends this one, but of what it carried only its
// state goes on, so that the waiting side answers a mismatch and shows nothing else of it.
TEST(LoopbackListener, AnotherAttemptsStateEndsItWithThatStateAlone) {
    RunningListener l;
    int fd = connect_to(l.port);
    // The state here is not kState, yet the listener still answers, ends, and forwards that state
    // alone.
    send_text(fd, "GET /callback?code=c&state=guess&error=shown HTTP/1.1\r\n\r\n");
    EXPECT_EQ(read_all(fd), kFailure);
    ::close(fd);
    l.join();
    auto result = l.channel->receive_for(1s);
    ASSERT_TRUE(result);
    EXPECT_EQ(result->state, "guess");
    EXPECT_FALSE(result->code);
    EXPECT_FALSE(result->error);
    EXPECT_EQ(connect_to(l.port), -1) << "the port must be closed after the callback";
}

TEST(LoopbackListener, AHeadSentInPiecesIsReadWhole) {
    RunningListener l;
    int fd = connect_to(l.port);
    const std::string request = "GET " + callback_target("code=pieced") + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
    // Seven-byte pieces with short pauses make the head arrive over many reads, which the listener
    // must gather until the empty line.
    for (std::size_t at = 0; at < request.size(); at += 7) {
        send_text(fd, request.substr(at, 7));
        std::this_thread::sleep_for(2ms);
    }
    EXPECT_EQ(read_all(fd), kSuccess);
    ::close(fd);
    l.join();
    auto result = l.channel->receive_for(1s);
    ASSERT_TRUE(result);
    EXPECT_EQ(result->code, "pieced");
}

TEST(LoopbackListener, NeighboursThatAreNotTheCallbackDoNotEndIt) {
    // A 300 ms read time lets the listener drop the silent connection quickly while its ten-second
    // life runs on.
    RunningListener l(10s, 300ms);
    int closed = connect_to(l.port);  // connects and leaves without a word
    ::shutdown(closed, SHUT_RDWR);
    ::close(closed);
    int silent = connect_to(l.port);  // connects and says nothing, held open
    int stateless = connect_to(l.port);
    send_text(stateless, "GET /callback?code=c HTTP/1.1\r\n\r\n");
    // A /callback request without a state is answered 400 and does not end the listener.
    EXPECT_EQ(read_all(stateless).rfind("HTTP/1.1 400 ", 0), 0u);
    ::close(stateless);
    int elsewhere = connect_to(l.port);
    send_text(elsewhere, "GET /favicon.ico?state=guess HTTP/1.1\r\n\r\n");
    // Any path other than /callback is answered 404, even when it carries a state.
    EXPECT_EQ(read_all(elsewhere).rfind("HTTP/1.1 404 ", 0), 0u);
    ::close(elsewhere);
    // Waiting 400 ms, longer than the silent connection's read time, shows that none of these
    // neighbours produced a result.
    EXPECT_FALSE(l.channel->receive_for(400ms)) << "the listener gave up before the callback";

    int fd = connect_to(l.port);
    ASSERT_GE(fd, 0) << "the port closed before the callback";
    send_text(fd, "GET " + callback_target("code=real") + " HTTP/1.1\r\n\r\n");
    EXPECT_EQ(read_all(fd), kSuccess);
    ::close(fd);
    l.join();
    auto result = l.channel->receive_for(1s);
    ASSERT_TRUE(result);
    EXPECT_EQ(result->code, "real");
    ::close(silent);
}

TEST(LoopbackListener, EndsSilentlyAtItsBoundWithNoClient) {
    RunningListener l(300ms);
    auto start = std::chrono::steady_clock::now();
    // receive_for is allowed ten seconds, but the listener ends at 300 ms, and its ending wakes
    // the receiver with nothing.
    auto result = l.channel->receive_for(10s);
    EXPECT_FALSE(result);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5s) << "the waiting side must learn at once";
    l.join();
    // The port is closed once the listener has ended.
    EXPECT_EQ(connect_to(l.port), -1);
}

TEST(LoopbackListener, SilentClientCannotHoldItPastItsBound) {
    RunningListener l(300ms);
    int fd = connect_to(l.port);
    ASSERT_GE(fd, 0);
    auto start = std::chrono::steady_clock::now();
    // The 300 ms life bounds join even though this connection stays open and the default read time
    // is five seconds.
    l.join();
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
    // No result is sent when the bound passes without a callback.
    EXPECT_FALSE(l.channel->receive_for(0ms));
    EXPECT_EQ(read_all(fd), "") << "nothing is answered once the bound has passed";
    ::close(fd);
}

TEST(LoopbackListener, AStopEndsItAtOnce) {
    RunningListener l(60s);
    int silent = connect_to(l.port);
    auto start = std::chrono::steady_clock::now();
    // With sixty seconds of life left and a silent connection open, stop ends the listener within
    // two seconds.
    l.stop->stop();
    l.join();
    EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
    EXPECT_FALSE(l.channel->receive_for(0ms));
    EXPECT_EQ(connect_to(l.port), -1);
    ::close(silent);
}

TEST(CallbackChannel, ResultSentBeforeTheReceiverWaitsIsKept) {
    CallbackChannel channel;
    // send succeeds while the receiver is still present.
    ASSERT_TRUE(channel.send({"c", "s", std::nullopt}));
    channel.close_sender();
    // Closing the sender does not discard a result already sent; even a zero wait returns it.
    auto result = channel.receive_for(0ms);
    ASSERT_TRUE(result);
    EXPECT_EQ(result->code, "c");
}

TEST(CallbackChannel, SendAfterTheReceiverLeftIsDropped) {
    CallbackChannel channel;
    channel.close_receiver();
    // Once the receiver has closed, send reports failure.
    EXPECT_FALSE(channel.send({"c", "s", std::nullopt}));
}

TEST(SameState, ComparesEveryByte) {
    // Only an exact byte match counts: another letter case, one character fewer, or an empty
    // string all differ.
    EXPECT_TRUE(same_state(kState, kState));
    EXPECT_FALSE(same_state("6F1C2D9E-2B7A-4C1E-9A55-0D3F4E5A6B7C", kState));
    EXPECT_FALSE(same_state(std::string(kState).substr(1), kState));
    EXPECT_FALSE(same_state("", kState));
}

}  // namespace
}  // namespace velmor::auth
