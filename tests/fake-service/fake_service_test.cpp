// The C++ helper that other modules' tests use to run the fake service.
#include "fake_service.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <thread>

namespace {

using velmor::testing::FakeService;

// Gone, or a zombie nobody has reaped yet: either way it serves nothing any more.
bool process_gone(pid_t pid) {
    // Signal 0 only checks that the pid exists; only ESRCH counts as gone, so any other failure,
    // such as EPERM, reports the process as still there.
    if (kill(pid, 0) != 0) return errno == ESRCH;
    // A zombie still answers kill(pid, 0), so the state letter decides: it is read as the third
    // whitespace-separated field of /proc/<pid>/stat, after the pid and the command name, and "Z"
    // marks a zombie.
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string pid_field, comm, state;
    stat >> pid_field >> comm >> state;
    return state == "Z";
}

// Polls every 10 ms and returns true as soon as the process is seen gone; false only once `limit`
// has passed with the process still running.
bool wait_gone(pid_t pid, std::chrono::seconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
        if (process_gone(pid)) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

TEST(FakeServiceHelper, StartsOnAFreeLoopbackPortAndAnswersControlCalls) {
    auto svc = FakeService::start();
    ASSERT_TRUE(svc.ok()) << svc.error();
    auto& fake = **svc;
    EXPECT_GT(fake.port(), 0);
    EXPECT_EQ(fake.api_base(), fake.web_base() + "/api/tracker/v2");

    auto state = fake.control("GET", "/__control/state");
    EXPECT_EQ(state.status, 200) << state.body;
    EXPECT_NE(state.body.find("\"contracts\""), std::string::npos);

    auto fault = fake.control("POST", "/__control/faults", R"({"status":503,"count":1})");
    ASSERT_EQ(fault.status, 200) << fault.body;
    // The fault armed with count 1 is spent by this one request, so the next identical call gets
    // the server's ordinary answer, which the test expects to be 401.
    EXPECT_EQ(fake.control("GET", "/api/tracker/v2/version").status, 503);
    EXPECT_EQ(fake.control("GET", "/api/tracker/v2/version").status, 401);
}

TEST(FakeServiceHelper, TwoServicesRunSideBySide) {
    auto a = FakeService::start();
    auto b = FakeService::start();
    ASSERT_TRUE(a.ok() && b.ok());
    EXPECT_NE((*a)->port(), (*b)->port());
    // The two servers keep separate state: setting authorize to deny on `a` must leave `b` at its
    // approve setting.
    ASSERT_EQ((*a)->control("POST", "/__control/state", R"({"authorize":"deny"})").status, 200);
    EXPECT_NE((*b)->control("GET", "/__control/state").body.find("\"authorize\":\"approve\""), std::string::npos);
}

TEST(FakeServiceHelper, DestructionStopsTheServer) {
    pid_t pid = -1;
    {
        auto svc = FakeService::start();
        ASSERT_TRUE(svc.ok()) << svc.error();
        pid = (*svc)->pid();
    }
    // The destructor reaps its child, so the pid is gone at once, not merely signalled.
    EXPECT_TRUE(process_gone(pid));
}

TEST(FakeServiceHelper, AServerOutlivesNoTestProcessThatDies) {
    int report[2];
    ASSERT_EQ(pipe(report), 0);
    // The forked child stands in for a test process: it starts a server, sends its pid and then
    // its work folder through the pipe, and leaves with _exit so that no FakeService destructor
    // stops the server.
    pid_t test_process = fork();
    ASSERT_GE(test_process, 0);
    if (test_process == 0) {
        close(report[0]);
        auto svc = FakeService::start();
        pid_t server = svc.ok() ? (*svc)->pid() : -1;
        std::string dir = svc.ok() ? (*svc)->work_dir() : "";
        if (write(report[1], &server, sizeof server) != sizeof server) _exit(2);
        if (write(report[1], dir.data(), dir.size()) != static_cast<ssize_t>(dir.size())) _exit(2);
        _exit(0);  // no destructors run: as if the test had crashed
    }
    // The parent's copy of the write end must be closed, or the read loop below would never see
    // end of file after the child exits.
    close(report[1]);
    pid_t server = -1;
    ASSERT_EQ(read(report[0], &server, sizeof server), static_cast<ssize_t>(sizeof server));
    std::string dir;
    char buf[512];
    // The folder name has no length prefix, so it is everything up to end of file, which arrives
    // once the child has exited.
    for (ssize_t n; (n = read(report[0], buf, sizeof buf)) > 0;) dir.append(buf, static_cast<size_t>(n));
    close(report[0]);
    // Once the child is reaped, the only thing that can stop the server is its stdin pipe closing
    // when the child's write end went away; a server that exits but is not reaped yet still counts
    // as gone through the zombie check.
    waitpid(test_process, nullptr, 0);
    ASSERT_GT(server, 0);
    EXPECT_TRUE(wait_gone(server, std::chrono::seconds(10)));
    std::error_code ignored;
    // The child's destructor never ran, so its temporary folder is removed here.
    if (!dir.empty()) std::filesystem::remove_all(dir, ignored);
}

TEST(FakeServiceHelper, AMissingNodeIsReportedAsAnError) {
    // posix_spawnp fails for this path, and the error text must name the node that could not be
    // started.
    auto svc = FakeService::start({.node = "/nonexistent/node"});
    ASSERT_FALSE(svc.ok());
    EXPECT_NE(svc.error().find("/nonexistent/node"), std::string::npos) << svc.error();
}

}  // namespace
