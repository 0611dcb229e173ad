// A writer killed at random points: every enqueue that had answered survives, and the
// database stays whole.
#include "queue_fixture.hpp"

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <random>
#include <set>
#include <thread>

using namespace qtest;

namespace {

// Enqueues forever and reports each answered local_uuid on `fd` ("g" or "s" first for the
// table). Now and then it stores an earlier record again or counts an attempt on one.
[[noreturn]] void enqueue_forever(const fs::path& data_dir, int round, int fd) {
    velmor::AppData app(data_dir);
    auto db = open_store(app);
    if (!db) _exit(2);
    QueueState q(std::move(db).value(), app, {});
    for (int i = 0;; ++i) {
        char uuid[64];
        std::snprintf(uuid, sizeof uuid, "r%04d-%08d-0000-4000-8000-00000000", round, i);
        bool ok;
        char kind = i % 3 == 2 ? 's' : 'g';
        if (kind == 's') {
            ok = q.enqueue_screenshot(screenshot(uuid, "/p")).ok();
        } else {
            auto s = segment(uuid);
            s.memo = std::string(static_cast<std::size_t>(i % 50) * 40, 'm');
            ok = q.enqueue_segment(s).ok();
        }
        if (!ok) _exit(3);
        char line[80];
        int n = std::snprintf(line, sizeof line, "%c%s\n", kind, uuid);
        if (write(fd, line, static_cast<std::size_t>(n)) != n) _exit(4);
        if (i % 7 == 6) {
            std::snprintf(uuid, sizeof uuid, "r%04d-%08d-0000-4000-8000-00000000", round, i / 2);
            if (!q.mark_attempt(i / 2 % 3 == 2 ? "screenshot" : "segment", uuid, false).ok()) _exit(5);
        }
    }
}

}  // namespace

using CrashTest = QueueFixture;

TEST_F(CrashTest, KilledWriterLosesNoAnsweredRecord) {
    queue.reset();  // only the children write while the kills happen
    constexpr int kRounds = 45;
    std::mt19937 rng(20260105);  // fixed seed: the kill points vary, the run is repeatable
    // The kill falls after a random number of answered enqueues plus a random moment, so it
    // meets the writer at work however slow the disk is today.
    std::uniform_int_distribution<int> answered_before_kill(1, 25);
    std::uniform_int_distribution<int> delay_us(0, 20000);
    std::set<std::string> answered_segments, answered_screenshots;
    int zero_progress_rounds = 0;

    for (int round = 0; round < kRounds; ++round) {
        int fds[2];
        ASSERT_EQ(pipe(fds), 0);
        pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            close(fds[0]);
            enqueue_forever(data_dir, round, fds[1]);
        }
        close(fds[1]);
        std::string reported;
        char buf[4096];
        const int wanted = answered_before_kill(rng);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (std::count(reported.begin(), reported.end(), '\n') < wanted &&
               std::chrono::steady_clock::now() < deadline) {
            pollfd p{fds[0], POLLIN, 0};
            if (poll(&p, 1, 1000) <= 0) continue;
            ssize_t n = read(fds[0], buf, sizeof buf);
            if (n <= 0) break;
            reported.append(buf, static_cast<std::size_t>(n));
        }
        std::this_thread::sleep_for(std::chrono::microseconds(delay_us(rng)));
        kill(pid, SIGKILL);
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        ASSERT_TRUE(WIFSIGNALED(status)) << "the writer ended by itself: status " << status;

        for (ssize_t n; (n = read(fds[0], buf, sizeof buf)) > 0;) reported.append(buf, static_cast<std::size_t>(n));
        close(fds[0]);
        int lines = 0;
        for (std::size_t pos = 0, nl; (nl = reported.find('\n', pos)) != std::string::npos; pos = nl + 1, ++lines) {
            std::string uuid = reported.substr(pos + 1, nl - pos - 1);
            (reported[pos] == 's' ? answered_screenshots : answered_segments).insert(uuid);
        }
        if (lines == 0) ++zero_progress_rounds;

        // The file opens as the program opens it, is whole, and holds every answered record.
        RawDb raw(db_path());
        ASSERT_EQ(raw.one("PRAGMA integrity_check"), "ok") << "round " << round;
        auto segs = raw.column("SELECT local_uuid FROM segments");
        auto shots = raw.column("SELECT local_uuid FROM screenshots");
        std::set<std::string> seg_set(segs.begin(), segs.end()), shot_set(shots.begin(), shots.end());
        for (auto& u : answered_segments) ASSERT_TRUE(seg_set.count(u)) << "lost segment " << u << " round " << round;
        for (auto& u : answered_screenshots)
            ASSERT_TRUE(shot_set.count(u)) << "lost screenshot " << u << " round " << round;
        auto reopened = open_store(*app);
        ASSERT_TRUE(reopened) << reopened.error().display();
    }
    // The kills must have met the writer at work, not only during its start.
    EXPECT_LT(zero_progress_rounds, kRounds / 2);
    EXPECT_GT(answered_segments.size(), static_cast<std::size_t>(kRounds));
    reopen();
    auto snap = queue->snapshot();
    ASSERT_TRUE(snap) << snap.error().display();
    // A kill between a commit and its report leaves at most one unreported row per round.
    std::size_t stored = snap->segments.size() + snap->screenshots.size();
    std::size_t answered = answered_segments.size() + answered_screenshots.size();
    EXPECT_GE(stored, answered);
    EXPECT_LE(stored, answered + kRounds);
}
