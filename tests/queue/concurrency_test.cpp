// Several processes on one queue.db, and a lock held by another connection.
#include "queue_fixture.hpp"

#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <iostream>
#include <set>
#include <thread>

using namespace qtest;

namespace {

// In a forked child: opens its own store and writes `n` segments and screenshots.
[[noreturn]] void writer_child(const fs::path& data_dir, const std::string& prefix, int n) {
    velmor::AppData app(data_dir);
    auto db = open_store(app);
    if (!db) {
        std::cerr << prefix << " open: " << db.error().display() << "\n";
        _exit(2);
    }
    QueueState q(std::move(db).value(), app, {});
    for (int i = 0; i < n; ++i) {
        std::string u = prefix + std::to_string(i);
        auto a = q.enqueue_segment(segment(u));
        auto b = q.enqueue_screenshot(screenshot(u, "/p"));
        auto c = q.mark_attempt("segment", u, false);
        if (!a || !b || !c) {
            std::cerr << prefix << " write failed at " << i << "\n";
            _exit(3);
        }
        if (i % 20 == 0 && !q.snapshot()) _exit(4);
    }
    _exit(0);
}

}  // namespace

using ConcurrencyTest = QueueFixture;

TEST_F(ConcurrencyTest, TwoProcessesWritingAtOnceLoseNothing) {
    queue.reset();
    fs::remove_all(data_dir);  // both children create the directory and schema themselves
    constexpr int kPerChild = 150;
    std::vector<pid_t> kids;
    for (const char* prefix : {"left-", "right-"}) {
        pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) writer_child(data_dir, prefix, kPerChild);
        kids.push_back(pid);
    }
    for (pid_t pid : kids) {
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "child status " << status;
    }
    reopen();
    auto snap = queue->snapshot();
    ASSERT_TRUE(snap);
    std::set<std::string> segs, shots;
    for (auto& r : snap->segments) {
        segs.insert(r.local_uuid);
        EXPECT_EQ(r.attempts, 1) << r.local_uuid;
    }
    for (auto& r : snap->screenshots) shots.insert(r.local_uuid);
    EXPECT_EQ(segs.size(), 2u * kPerChild);
    EXPECT_EQ(shots.size(), 2u * kPerChild);
    for (const char* prefix : {"left-", "right-"})
        for (int i = 0; i < kPerChild; ++i) EXPECT_TRUE(segs.count(prefix + std::to_string(i)));
    RawDb raw(db_path());
    EXPECT_EQ(raw.one("PRAGMA integrity_check"), "ok");
}

// Copies of the program starting at once on a new data directory: every one opens the queue
// and writes. One reading the schema while another wrote was refused at once ("database is
// locked"): 8 or 9 of these 80 starts, and 14 runs in 100 of the test above.
TEST_F(ConcurrencyTest, ProcessesStartingAtOnceOnANewQueueAllOpenItAndWrite) {
    queue.reset();
    for (int round = 0; round < 20; ++round) {
        fs::remove_all(data_dir);
        std::vector<pid_t> kids;
        for (int k = 0; k < 4; ++k) {
            pid_t pid = fork();
            ASSERT_GE(pid, 0);
            if (pid == 0) writer_child(data_dir, "open-" + std::to_string(k) + "-", 5);
            kids.push_back(pid);
        }
        for (pid_t pid : kids) {
            int status = 0;
            ASSERT_EQ(waitpid(pid, &status, 0), pid);
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "round " << round << ", child status " << status;
        }
    }
    reopen();
}

TEST_F(ConcurrencyTest, LockHeldPastTheBusyTimeoutFails) {
    RawDb other(db_path());
    other.exec("BEGIN IMMEDIATE; INSERT INTO segments (local_uuid, session_id, contract_id, started_at, ended_at,"
               " duration_seconds, keyboard_count, mouse_count, active_percent, idle_seconds)"
               " VALUES ('held', 's', 1, 'a', 'b', 1, 1, 1, 1, 1);");
    auto start = std::chrono::steady_clock::now();
    auto r = queue->enqueue_segment(segment("waits"));
    auto waited = std::chrono::steady_clock::now() - start;
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().display(), "db error: database is locked");
    EXPECT_GE(waited, std::chrono::milliseconds(4900));
    // Readers are not blocked by a writer in WAL mode.
    EXPECT_TRUE(queue->snapshot());
    other.exec("ROLLBACK");
    EXPECT_TRUE(listed_segments().empty());
}

TEST_F(ConcurrencyTest, LockReleasedWithinTheTimeoutIsWaitedFor) {
    RawDb other(db_path());
    other.exec("BEGIN IMMEDIATE; INSERT INTO segments (local_uuid, session_id, contract_id, started_at, ended_at,"
               " duration_seconds, keyboard_count, mouse_count, active_percent, idle_seconds)"
               " VALUES ('first', 's', 1, 'a', 'b', 1, 1, 1, 1, 1);");
    std::thread release([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(700));
        other.exec("COMMIT");
    });
    auto r = queue->enqueue_segment(segment("second"));
    release.join();
    ASSERT_TRUE(r) << r.error().display();
    EXPECT_EQ(listed_segments(), (std::vector<std::string>{"first", "second"}));
}
