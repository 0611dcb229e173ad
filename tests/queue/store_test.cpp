/*
 * Runs the queue store against real SQLite files in the fixture's temporary directory. Most tests
 * act through the fixture's QueueState and then check the file through a separate RawDb
 * connection, because that shows rows the snapshot leaves out. The fixture clock supplies
 * last_attempt_at and the cleanup time, and the `deleted` list shows every path the store passes
 * to its deletion callback. Together the cases cover the file's setup, how records are stored and
 * listed, which capture files are deleted and when, and how failures are reported.
 */
#include <sys/stat.h>
// The queue store on real database files.
#include "queue_fixture.hpp"

#include <nlohmann/json.hpp>

#include "common/json_record.hpp"

using namespace qtest;
namespace json = velmor::json;

using StoreTest = QueueFixture;

// After the fixture's first open the file is in WAL mode, has four idx_ indexes, and has 18
// segment columns and 13 screenshot columns.
TEST_F(StoreTest, FreshDatabaseHasSchemaAndSecondStartChangesNothing) {
    RawDb raw(db_path());
    EXPECT_EQ(raw.one("PRAGMA journal_mode"), "wal");
    EXPECT_EQ(raw.column("SELECT name FROM sqlite_master WHERE type='index' AND name LIKE 'idx_%' ORDER BY name"),
              (std::vector<std::string>{"idx_screenshots_attempt", "idx_screenshots_status", "idx_segments_attempt",
                                        "idx_segments_status"}));
    EXPECT_EQ(raw.column("SELECT name FROM pragma_table_info('segments')").size(), 18u);
    EXPECT_EQ(raw.column("SELECT name FROM pragma_table_info('screenshots')").size(), 13u);
    // The store's own connection runs with full sync: an answered enqueue is on disk.
    auto db = open_queue_db(db_path());
    ASSERT_TRUE(db);
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(db->get(), "PRAGMA synchronous", -1, &st, nullptr);
    ASSERT_EQ(sqlite3_step(st), SQLITE_ROW);
    EXPECT_EQ(sqlite3_column_int(st, 0), 2);  // FULL
    sqlite3_finalize(st);

    ASSERT_OK(queue->enqueue_segment(segment("a")));
    // The whole schema text is joined into one string. Two more opens must leave it exactly the
    // same, which shows that the create and migrate steps can run again without changing anything.
    std::string schema_before = raw.column("SELECT group_concat(sql, ';') FROM sqlite_master")[0];
    reopen();
    reopen();
    EXPECT_EQ(raw.column("SELECT group_concat(sql, ';') FROM sqlite_master")[0], schema_before);
    EXPECT_EQ(listed_segments(), std::vector<std::string>{"a"});
}

// Builds the segments table as it was before the memo column and adds three rows with attempts 0,
// 1 and 2. Opening must then add memo as the last column and keep every row.
TEST_F(StoreTest, DatabaseFromBeforeMemoKeepsEveryRow) {
    queue.reset();
    fs::remove(db_path());
    {
        RawDb raw(db_path());
        raw.exec(
            "CREATE TABLE segments (id INTEGER PRIMARY KEY AUTOINCREMENT, local_uuid TEXT UNIQUE, session_id TEXT "
            "NOT NULL, contract_id INTEGER NOT NULL, started_at TEXT NOT NULL, ended_at TEXT NOT NULL, "
            "duration_seconds INTEGER NOT NULL, keyboard_count INTEGER NOT NULL, mouse_count INTEGER NOT NULL, "
            "active_percent INTEGER NOT NULL, idle_seconds INTEGER NOT NULL, is_manual INTEGER NOT NULL DEFAULT 0, "
            "is_low_activity INTEGER NOT NULL DEFAULT 0, attempts INTEGER NOT NULL DEFAULT 0, last_attempt_at "
            "INTEGER, status TEXT NOT NULL DEFAULT 'pending', sha256 TEXT)");
        for (int i = 0; i < 3; ++i)
            raw.exec("INSERT INTO segments (local_uuid, session_id, contract_id, started_at, ended_at, "
                     "duration_seconds, keyboard_count, mouse_count, active_percent, idle_seconds, attempts, status) "
                     "VALUES ('old" + std::to_string(i) + "', 's', 1, 'a', 'b', 60, 1, 2, 3, 4, " + std::to_string(i) +
                     ", 'pending')");
    }
    reopen();
    RawDb raw(db_path());
    EXPECT_EQ(raw.column("SELECT name FROM pragma_table_info('segments')").back(), "memo");
    auto with_memo = segment("new");
    // A non-ASCII memo checks that the new column stores and returns UTF-8 text unchanged.
    with_memo.memo = "ملاحظة";
    ASSERT_OK(queue->enqueue_segment(with_memo));
    auto snap = queue->snapshot();
    ASSERT_TRUE(snap);
    ASSERT_EQ(snap->segments.size(), 4u);
    EXPECT_EQ(snap->segments[0].local_uuid, "old0");
    // segments[2] is "old2", so its attempts count survived the migration, and rows that existed
    // before memo read it as empty.
    EXPECT_EQ(snap->segments[2].attempts, 2);
    EXPECT_FALSE(snap->segments[2].memo);
    EXPECT_EQ(snap->segments[3].memo, std::optional<std::string>("ملاحظة"));
    reopen();  // the migration now meets its own column and is ignored
    EXPECT_EQ(listed_segments().size(), 4u);
}

// Opening problems come back as errors, and nothing is written to fix them.
TEST_F(StoreTest, OpeningFailuresAreReportedNotRepaired) {
    queue.reset();
    // A file that is no database is refused; it is not overwritten.
    { std::ofstream(db_path(), std::ios::trunc) << std::string(4096, 'x'); }
    auto db = open_store(*app);
    ASSERT_FALSE(db);
    EXPECT_EQ(db.error().display(), "db error: file is not a database");
    // The file is still 4096 bytes after the failed open, so the refused file was not replaced.
    EXPECT_EQ(fs::file_size(db_path()), 4096u);

    // A data directory that cannot be created.
    fs::path blocker = data_dir.parent_path() / "file";
    std::ofstream(blocker) << "x";
    auto blocked = open_store(velmor::AppData(blocker / "sub"));
    ASSERT_FALSE(blocked);
    EXPECT_EQ(blocked.error().kind(), QueueError::Kind::Io);
    EXPECT_EQ(blocked.error().display().rfind("io error: ", 0), 0u);
}

// Masks with 07777 to keep only the permission bits. It returns 0 when stat fails, so a missing
// file never matches an expected mode.
mode_t mode_of(const fs::path& p) {
    struct stat st {};
    return ::stat(p.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

// Memos, contract and session ids are the user's alone, whatever the umask lets through;
// a data directory and database left readable by an earlier version are narrowed.
TEST_F(StoreTest, DataDirectoryAndDatabaseFilesAreTheUsersAlone) {
    // With umask 022 a new directory would be 0755 and a new file 0644 by default, so the 0700 and
    // 0600 results must come from the store itself.
    const mode_t saved = ::umask(022);
    ASSERT_OK(queue->enqueue_segment(segment("a")));  // the log and shared-memory files exist now
    EXPECT_EQ(mode_of(data_dir), 0700u);
    for (const char* f : {"queue.db", "queue.db-wal", "queue.db-shm"}) EXPECT_EQ(mode_of(data_dir / f), 0600u) << f;
    EXPECT_EQ(mode_of(data_dir.parent_path()), 0700u) << "mkdtemp's own folder, untouched";

    queue.reset();
    // Widens the modes after the connection is closed. Reopening and writing must narrow them
    // again.
    fs::permissions(data_dir, fs::perms(0755));
    for (const char* f : {"queue.db", "queue.db-wal", "queue.db-shm"})
        if (fs::exists(data_dir / f)) fs::permissions(data_dir / f, fs::perms(0644));
    // The enqueue after reopening makes sure the WAL and shared-memory files exist again before
    // their modes are read.
    reopen();
    ASSERT_OK(queue->enqueue_segment(segment("b")));
    EXPECT_EQ(mode_of(data_dir), 0700u);
    for (const char* f : {"queue.db", "queue.db-wal", "queue.db-shm"}) EXPECT_EQ(mode_of(data_dir / f), 0600u) << f;

    // Parents that did not exist are not the program's and keep the usual permissions.
    const fs::path nested = data_dir.parent_path() / "share" / "com.velmor.tracker.pro";
    auto db = open_store(velmor::AppData(nested));
    ASSERT_TRUE(db) << db.error().display();
    // The parent "share" is created along the way and gets 0755 from the umask. Only the data
    // directory itself is 0700.
    EXPECT_EQ(mode_of(nested.parent_path()), 0755u);
    EXPECT_EQ(mode_of(nested), 0700u);
    EXPECT_EQ(mode_of(nested / "queue.db"), 0600u);
    ::umask(saved);
}

// Re-enqueueing an existing uuid updates its row. The count stays at three and the id is
// unchanged. Optional fields left out go back to their defaults: attempts 0, status pending and no
// last_attempt_at.
TEST_F(StoreTest, UpsertKeepsIdAndPlaceAndResetsDefaults) {
    for (auto u : {"a", "b", "c"}) ASSERT_OK(queue->enqueue_segment(segment(u)));
    // Three attempts, the last one with dead=true, leave "a" with attempts 3 and status dead.
    for (int i = 0; i < 3; ++i) ASSERT_OK(queue->mark_attempt("segment", "a", i == 2));
    RawDb raw(db_path());
    std::string id_before = raw.one("SELECT id FROM segments WHERE local_uuid='a'");
    EXPECT_EQ(raw.one("SELECT attempts || status FROM segments WHERE local_uuid='a'"), "3dead");

    auto again = segment("a");
    again.duration_seconds = 5;
    ASSERT_OK(queue->enqueue_segment(again));
    EXPECT_EQ(raw.one("SELECT count(*) FROM segments"), "3");
    EXPECT_EQ(raw.one("SELECT id FROM segments WHERE local_uuid='a'"), id_before);
    auto snap = queue->snapshot();
    ASSERT_TRUE(snap);
    // "a" is still first in the listing after its upsert, because the row keeps its place.
    EXPECT_EQ(snap->segments[0].local_uuid, "a");
    EXPECT_EQ(snap->segments[0].duration_seconds, 5);
    EXPECT_EQ(snap->segments[0].attempts, 0);
    EXPECT_EQ(snap->segments[0].status, "pending");
    EXPECT_FALSE(snap->segments[0].last_attempt_at);

    // Every field given comes back as given; screenshots upsert the same way.
    auto full = segment("b");
    full.memo = "m";
    full.status = "dead";
    full.attempts = 4;
    full.last_attempt_at = -5;
    full.sha256 = "h";
    full.is_manual = true;
    full.contract_id = INT64_MIN;
    ASSERT_OK(queue->enqueue_segment(full));
    // "s1" is stored, changed, then stored again after "s2". It stays first, has two rows in
    // total, and takes the new path, attempts, status and time.
    auto shot = screenshot("s1", "/x");
    ASSERT_OK(queue->enqueue_screenshot(shot));
    shot.file_path = "/y";
    shot.attempts = 2;
    shot.status = "dead";
    shot.last_attempt_at = 77;
    ASSERT_OK(queue->enqueue_screenshot(screenshot("s2", "/z")));
    ASSERT_OK(queue->enqueue_screenshot(shot));
    snap = queue->snapshot();
    ASSERT_TRUE(snap);
    const SegmentRecord& b = snap->segments[1];
    EXPECT_EQ(b, (SegmentRecord{"b", "ws_1", INT64_MIN, full.started_at, full.ended_at, 600, 120, 300, 80, 30, true,
                                true, "m", 4, -5, "dead", "h"}));
    ASSERT_EQ(snap->screenshots.size(), 2u);
    EXPECT_EQ(snap->screenshots[0], (ScreenshotRecord{"s1", 42, "seg", shot.captured_at, 0, 1920, 1080, shot.sha256,
                                                      "/y", 2, 77, "dead"}));
    EXPECT_EQ(raw.one("SELECT count(*) FROM screenshots"), "2");
}

// A null status is stored as pending. Only the exact statuses "pending" and "dead" are listed, so
// "uploaded", "Pending" and "" are not.
TEST_F(StoreTest, ListingAndPurgeByStatus) {
    EXPECT_EQ(queue->snapshot_json().value(), R"({"segments":[],"screenshots":[]})");
    std::vector<std::pair<std::string, std::optional<std::string>>> rows = {
        {"p", std::nullopt}, {"up", "uploaded"}, {"d", "dead"}, {"odd", "Pending"}, {"empty", ""}};
    for (auto& [u, st] : rows) {
        auto s = segment(u);
        s.status = st;
        ASSERT_OK(queue->enqueue_segment(s));
    }
    EXPECT_EQ(listed_segments(), (std::vector<std::string>{"p", "d"}));
    // With the default retention, "d" (dead) and "up" (uploaded) have no time, which counts as 0,
    // so both are purged. "p", "odd" and "empty" remain because only exact "uploaded" and "dead"
    // rows are purged.
    ASSERT_OK(queue->cleanup(std::nullopt));
    RawDb raw(db_path());
    // Uploaded without a time counts as time 0 and goes; other statuses are never purged.
    EXPECT_EQ(raw.column("SELECT local_uuid FROM segments ORDER BY id"),
              (std::vector<std::string>{"p", "odd", "empty"}));
}

// A screenshot row may name any file; marking it uploaded or purging it deletes only a
// capture file in the captures folder, never the live database or its log.
TEST_F(StoreTest, ScreenshotRowsDeleteNothingButCaptureFiles) {
    // Each target is named by a screenshot row, which is then marked uploaded. Cleanup with
    // retention -100000 sets the cutoff 100000 ms after the clock, so every uploaded or dead row
    // goes. That gives 5 paths from mark_uploaded, the same 5 again from the purge, and 1 for the
    // dead row: 11 calls.
    ASSERT_OK(queue->enqueue_segment(segment("kept")));
    fs::create_directories(data_dir / "captures");
    const std::vector<fs::path> targets = {db_path(), data_dir / "queue.db-wal", data_dir / "queue.db-shm",
                                           data_dir / "captures", data_dir};
    for (const fs::path& t : targets) ASSERT_TRUE(fs::exists(t)) << t;
    for (std::size_t i = 0; i < targets.size(); ++i)
        ASSERT_OK(queue->enqueue_screenshot(screenshot("s" + std::to_string(i), targets[i].string())));
    for (std::size_t i = 0; i < targets.size(); ++i) ASSERT_OK(queue->mark_uploaded("screenshot", "s" + std::to_string(i)));
    ASSERT_OK(queue->enqueue_screenshot(screenshot("dead", db_path().string())));
    ASSERT_OK(queue->mark_attempt("screenshot", "dead", true));
    ASSERT_OK(queue->cleanup(-100000));
    EXPECT_EQ(deleted.size(), targets.size() * 2 + 1) << "each path went to the deletion";
    for (const fs::path& t : targets) EXPECT_TRUE(fs::exists(t)) << t;

    // The store still writes after all this, and after reopening both segments are listed.
    ASSERT_OK(queue->enqueue_segment(segment("after")));
    reopen();
    EXPECT_EQ(listed_segments(), (std::vector<std::string>{"kept", "after"})) << "nothing was lost";
}

// Three kinds of path: a real capture file, a capture name that was never written, and a file
// outside the data directory. Setting the clock to 5000 makes the last_attempt_at written by
// mark_uploaded easy to see.
TEST_F(StoreTest, MarkUploaded) {
    fs::path file = capture("one");
    ASSERT_OK(queue->enqueue_segment(segment("seg")));
    ASSERT_OK(queue->enqueue_screenshot(screenshot("shot", file.string())));
    ASSERT_OK(queue->enqueue_screenshot(screenshot("gone", (data_dir / "captures" / capture_name("missing")).string())));
    fs::path outside = data_dir.parent_path() / "outside.bin";
    std::ofstream(outside) << "keep";
    ASSERT_OK(queue->enqueue_screenshot(screenshot("out", outside.string())));
    clock = 5000;

    ASSERT_OK(queue->mark_uploaded("screenshot", "nobody"));
    EXPECT_TRUE(deleted.empty());  // no row: no file is touched
    ASSERT_OK(queue->mark_uploaded("segment", "seg"));
    ASSERT_OK(queue->mark_uploaded("screenshot", "shot"));
    ASSERT_OK(queue->mark_uploaded("screenshot", "gone"));
    ASSERT_OK(queue->mark_uploaded("screenshot", "out"));
    EXPECT_FALSE(fs::exists(file));
    EXPECT_TRUE(fs::exists(outside));  // outside the data directory: never deleted
    // Three calls, one for each screenshot: the store passes even the missing and the outside path
    // to the callback. The segment upload passes none.
    EXPECT_EQ(deleted.size(), 3u);

    RawDb raw(db_path());
    // The concatenation shows status and time in one value, "uploaded5000", so both are checked at
    // once.
    EXPECT_EQ(raw.one("SELECT status || last_attempt_at FROM segments"), "uploaded5000");
    EXPECT_EQ(raw.column("SELECT status || last_attempt_at FROM screenshots ORDER BY id"),
              (std::vector<std::string>(3, "uploaded5000")));
    EXPECT_TRUE(listed_segments().empty());

    // Another kind touches nothing.
    ASSERT_OK(queue->enqueue_segment(segment("x")));
    // Kinds are matched exactly. "Segment", "screenshots" and "" succeed but change nothing, so
    // row x stays at 0pending.
    for (auto kind : {"Segment", "screenshots", ""}) {
        ASSERT_OK(queue->mark_uploaded(kind, "x"));
        ASSERT_OK(queue->mark_attempt(kind, "x", true));
    }
    EXPECT_EQ(raw.one("SELECT attempts || status FROM segments WHERE local_uuid='x'"), "0pending");
}

// Two identical captures are one file; it goes with the last row that still waits for it.
TEST_F(StoreTest, IdenticalCapturesShareTheirFileUntilNoWaitingRowNamesIt) {
    // In the cases, a time of now - 7'200'000 is two hours old, past the default one-hour
    // retention, so that row is purged. A time of now stays within it.
    const std::int64_t now = 1'760'000'000'000;
    struct Row {
        const char* uuid;
        const char* status;
        std::optional<std::int64_t> last_attempt;
    };
    struct Case {
        const char* name;
        std::vector<Row> rows;  // every row names the same capture file
        const char* mark_uploaded;  // or nullptr: a clean-up with the default retention
        bool file_stays;
    };
    // Only an exact "pending" row keeps a shared file. "Pending" in another case does not, so the
    // file is deleted with the dead row that is purged.
    const Case cases[] = {
        {"uploading one of two pending rows keeps the file", {{"a", "pending", {}}, {"b", "pending", {}}}, "a", true},
        {"uploading the last waiting row deletes it", {{"a", "uploaded", now}, {"b", "pending", {}}}, "b", false},
        {"a dead row does not keep it", {{"a", "pending", {}}, {"b", "dead", now}}, "a", false},
        {"a row alone deletes its own file", {{"a", "pending", {}}}, "a", false},
        {"a purged row leaves it to a pending one", {{"a", "uploaded", now - 7'200'000}, {"b", "pending", {}}}, nullptr, true},
        {"a row that is never sent (another status) does not keep it", {{"a", "dead", now - 7'200'000}, {"b", "Pending", {}}}, nullptr, false},
        {"a purged row takes it when the other is uploaded", {{"a", "uploaded", now - 7'200'000}, {"b", "uploaded", now}}, nullptr, false},
    };
    clock = now;
    for (const Case& c : cases) {
        // Each case starts from an empty screenshots table and a freshly written file with the
        // same name.
        RawDb raw(db_path());
        raw.exec("DELETE FROM screenshots;");
        const fs::path file = capture("same");
        for (const Row& r : c.rows) {
            auto shot = screenshot(r.uuid, file.string());
            shot.status = r.status;
            shot.last_attempt_at = r.last_attempt;
            ASSERT_OK(queue->enqueue_screenshot(shot));
        }
        if (c.mark_uploaded)
            ASSERT_OK(queue->mark_uploaded("screenshot", c.mark_uploaded));
        else
            ASSERT_OK(queue->cleanup(std::nullopt));
        EXPECT_EQ(fs::exists(file), c.file_stays) << c.name;
        // names_waiting_capture must agree with what happened on disk: true exactly when the file
        // stayed.
        auto waiting = queue->names_waiting_capture(file.string());
        ASSERT_TRUE(waiting);
        EXPECT_EQ(*waiting, c.file_stays) << c.name;
    }
}

// The fault this guards against, as the page meets it: the capture of an idle screen is queued,
// the next identical one is uploaded; the queued row must still find its file.
TEST_F(StoreTest, QueuedRowStillReadsItsFileAfterAnIdenticalOneWasUploaded) {
    // Two rows name the same file. Uploading "later" keeps it because "queued" still waits for it.
    const fs::path file = capture("idle");
    ASSERT_OK(queue->enqueue_screenshot(screenshot("queued", file.string())));
    ASSERT_OK(queue->enqueue_screenshot(screenshot("later", file.string())));
    ASSERT_OK(queue->mark_uploaded("screenshot", "later"));
    // Moving the clock two hours ahead makes "later" older than the default retention, so the
    // cleanup purges it while the file stays.
    clock = clock + 2 * 3'600'000;
    ASSERT_OK(queue->cleanup(std::nullopt));
    EXPECT_TRUE(fs::exists(file));
    EXPECT_EQ(listed_screenshots(), std::vector<std::string>{"queued"});
    ASSERT_OK(queue->mark_uploaded("screenshot", "queued"));
    EXPECT_FALSE(fs::exists(file));
}

// Each attempt adds one and sets last_attempt_at from the clock: 10, then 20 with dead, giving
// "2/20/dead".
TEST_F(StoreTest, MarkAttemptCountsAndSetsStatus) {
    ASSERT_OK(queue->enqueue_screenshot(screenshot("s", "/p")));
    ASSERT_OK(queue->enqueue_segment(segment("g")));
    clock = 10;
    ASSERT_OK(queue->mark_attempt("screenshot", "s", false));
    clock = 20;
    ASSERT_OK(queue->mark_attempt("screenshot", "s", true));
    RawDb raw(db_path());
    EXPECT_EQ(raw.one("SELECT attempts || '/' || last_attempt_at || '/' || status FROM screenshots"), "2/20/dead");
    EXPECT_EQ(listed_screenshots(), std::vector<std::string>{"s"});  // dead rows are listed
    ASSERT_OK(queue->mark_uploaded("segment", "g"));
    ASSERT_OK(queue->mark_attempt("segment", "g", false));  // an uploaded row becomes pending again
    EXPECT_EQ(raw.one("SELECT attempts || status FROM segments"), "1pending");
    // An unknown uuid succeeds without creating a row.
    ASSERT_OK(queue->mark_attempt("segment", "unknown", true));
    EXPECT_EQ(raw.one("SELECT count(*) FROM segments"), "1");
}

// A row is purged when its last_attempt_at is strictly before now minus retention, and the default
// retention is 3'600'000 ms. With the default, now - 3'600'000 equals the cutoff and stays, while
// now - 3'600'001 goes. Retention -1 puts the cutoff at now + 1, so a row marked at now goes.
TEST_F(StoreTest, CleanupCutoffIsStrictAndTakesAnyRetention) {
    const std::int64_t now = 1'760'000'000'000;
    clock = now;
    struct Case {
        const char* name;
        std::optional<std::int64_t> retention;
        std::optional<std::int64_t> last_attempt;
        const char* status;
        bool purged;
    };
    const Case cases[] = {
        {"default: exactly an hour old stays", std::nullopt, now - 3'600'000, "uploaded", false},
        {"default: a millisecond older goes", std::nullopt, now - 3'600'001, "dead", true},
        {"default: no time counts as 0", std::nullopt, std::nullopt, "uploaded", true},
        {"default: pending never goes", std::nullopt, 0, "pending", false},
        {"zero: just before now goes", 0, now - 1, "uploaded", true},
        {"zero: now stays", 0, now, "dead", false},
        {"negative: marked now goes", -1, now, "uploaded", true},
        {"negative: a minute ahead stays", -1, now + 60'000, "uploaded", false},
        {"huge retention wraps without a crash", INT64_MAX, now, "uploaded", true},
    };
    // Each case stores a screenshot and a segment with the same status and time, so both tables
    // follow one rule. Only the screenshot has a file, so at most one deletion is expected.
    for (const Case& c : cases) {
        RawDb raw(db_path());
        raw.exec("DELETE FROM screenshots; DELETE FROM segments;");
        deleted.clear();
        fs::path file = capture("c");
        auto shot = screenshot("s", file.string());
        shot.status = c.status;
        shot.last_attempt_at = c.last_attempt;
        ASSERT_OK(queue->enqueue_screenshot(shot));
        auto seg = segment("g");
        seg.status = c.status;
        seg.last_attempt_at = c.last_attempt;
        ASSERT_OK(queue->enqueue_segment(seg));
        ASSERT_OK(queue->cleanup(c.retention));
        std::string expect_rows = c.purged ? "0" : "1";
        EXPECT_EQ(raw.one("SELECT count(*) FROM screenshots"), expect_rows) << c.name;
        EXPECT_EQ(raw.one("SELECT count(*) FROM segments"), expect_rows) << c.name;
        EXPECT_EQ(fs::exists(file), !c.purged) << c.name;
        EXPECT_EQ(deleted.size(), c.purged ? 1u : 0u) << c.name;
    }
}

// Cleanup deletes capture files before it deletes rows, and a later failure does not undo the
// earlier steps. The first trigger stops the screenshot delete after both files are gone. The
// second stops the segment delete after the screenshot rows are gone.
TEST_F(StoreTest, FailingDeleteLeavesTheEarlierStepsDone) {
    fs::path f1 = capture("1"), f2 = capture("2");
    for (auto [u, f] : {std::pair{"s1", f1}, std::pair{"s2", f2}}) {
        auto s = screenshot(u, f.string());
        s.status = "uploaded";
        ASSERT_OK(queue->enqueue_screenshot(s));
    }
    auto g = segment("g");
    g.status = "dead";
    ASSERT_OK(queue->enqueue_segment(g));
    RawDb raw(db_path());
    raw.exec("CREATE TRIGGER keep_shots BEFORE DELETE ON screenshots BEGIN SELECT RAISE(ABORT, 'refused'); END;");
    auto r = queue->cleanup(std::nullopt);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().display(), "db error: refused");
    EXPECT_FALSE(fs::exists(f1) || fs::exists(f2));
    // The two counts are joined as strings: "2" screenshots and "1" segment give "21".
    EXPECT_EQ(raw.one("SELECT count(*) FROM screenshots") + raw.one("SELECT count(*) FROM segments"), "21");

    raw.exec("DROP TRIGGER keep_shots;"
             "CREATE TRIGGER keep_segs BEFORE DELETE ON segments BEGIN SELECT RAISE(ABORT, 'segments refused'); END;");
    deleted.clear();
    r = queue->cleanup(std::nullopt);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().display(), "db error: segments refused");
    // The screenshot rows survived the first failure, so the second cleanup passes the same two
    // paths to the deletion callback again.
    EXPECT_EQ(deleted, (std::vector<std::string>{f1.string(), f2.string()}));  // the same paths again
    EXPECT_EQ(raw.one("SELECT count(*) FROM screenshots") + raw.one("SELECT count(*) FROM segments"), "01");

    raw.exec("DROP TRIGGER keep_segs");
    ASSERT_OK(queue->cleanup(std::nullopt));
    EXPECT_EQ(raw.one("SELECT count(*) FROM segments"), "0");
}

// A throw from the deletion callback inside mark_uploaded poisons the store. Every later command,
// and snapshot itself, then fails with the same text, even after the callback stops throwing.
TEST_F(StoreTest, FaultInsideAnOperationBreaksTheLockForGood) {
    fs::path f = capture("p");
    ASSERT_OK(queue->enqueue_screenshot(screenshot("s", f.string())));
    ASSERT_OK(queue->enqueue_segment(segment("g")));
    throw_in_deleter = true;
    const std::string poisoned = "db error: poisoned lock: another task failed inside";
    auto first = queue_mark_uploaded(*queue, "screenshot", "s");
    ASSERT_FALSE(first);
    EXPECT_EQ(first.error(), poisoned);
    EXPECT_TRUE(queue->poisoned());
    throw_in_deleter = false;

    std::vector<CommandAnswer> later;
    later.push_back(queue_snapshot(*queue));
    later.push_back(queue_enqueue_segment(*queue, segment("new")));
    later.push_back(queue_enqueue_screenshot(*queue, screenshot("new", "/p")));
    later.push_back(queue_mark_uploaded(*queue, "segment", "g"));
    later.push_back(queue_mark_attempt(*queue, "segment", "g", true));
    later.push_back(queue_cleanup(*queue, 0));
    for (auto& a : later) {
        ASSERT_FALSE(a);
        EXPECT_EQ(a.error(), poisoned);
    }
    EXPECT_EQ(queue->snapshot().error().display(), poisoned);
    RawDb raw(db_path());
    // The throw happened before anything was committed, so the screenshot is still pending and the
    // segment is unchanged.
    EXPECT_EQ(raw.one("SELECT status FROM screenshots"), "pending");
    EXPECT_EQ(raw.one("SELECT group_concat(local_uuid || status) FROM segments"), "gpending");
}

// Each change gives one stored value a type or encoding the reader refuses. The whole snapshot and
// snapshot_json then fail with the column's index and name, and the row counts stay the same. The
// indexes follow the record's field order, for example memo at 12 and attempts at 13 in segments.
TEST_F(StoreTest, UnreadableRowsFailTheWholeListingAndDamageNothing) {
    RawDb raw(db_path());
    struct Case {
        const char* name;
        const char* tamper;
        const char* error;
    };
    const Case cases[] = {
        {"real in an integer column", "UPDATE segments SET contract_id=1.5",
         "db error: Invalid column type Real at index: 2, name: contract_id"},
        {"text in an integer column", "UPDATE segments SET attempts='x'",
         "db error: Invalid column type Text at index: 13, name: attempts"},
        {"blob in a text column", "UPDATE screenshots SET file_path=X'00'",
         "db error: Invalid column type Blob at index: 8, name: file_path"},
        {"null where none is allowed", "UPDATE screenshots SET local_uuid=NULL",
         "db error: Invalid column type Null at index: 0, name: local_uuid"},
        {"text that is not UTF-8", "UPDATE segments SET memo=CAST(X'41FF42' AS TEXT)",
         "db error: Invalid UTF-8 text at index: 12, name: memo"},
        {"encoded surrogate", "UPDATE segments SET session_id=CAST(X'EDA080' AS TEXT)",
         "db error: Invalid UTF-8 text at index: 1, name: session_id"},
    };
    for (const Case& c : cases) {
        // Each case starts from one good row in each table, so only the changed value can cause
        // the failure.
        raw.exec("DELETE FROM segments; DELETE FROM screenshots");
        ASSERT_OK(queue->enqueue_segment(segment("good")));
        ASSERT_OK(queue->enqueue_screenshot(screenshot("shot", "/p")));
        std::string before = raw.one("SELECT count(*) FROM segments") + raw.one("SELECT count(*) FROM screenshots");
        raw.exec(c.tamper);
        auto s = queue->snapshot();
        auto j = queue->snapshot_json();
        ASSERT_FALSE(s) << c.name;
        ASSERT_FALSE(j) << c.name;
        EXPECT_EQ(s.error().display(), c.error) << c.name;
        EXPECT_EQ(j.error().display(), c.error) << c.name;
        EXPECT_EQ(raw.one("SELECT count(*) FROM segments") + raw.one("SELECT count(*) FROM screenshots"), before);
    }
    raw.exec("DELETE FROM segments; DELETE FROM screenshots");
    ASSERT_OK(queue->enqueue_segment(segment("good")));
    ASSERT_OK(queue->enqueue_screenshot(screenshot("shot", "/p")));
    EXPECT_EQ(listed_segments(), std::vector<std::string>{"good"});
    EXPECT_EQ(listed_screenshots(), std::vector<std::string>{"shot"});
    // After the bad rows are deleted, the store lists normally again and the file passes its
    // integrity check.
    EXPECT_EQ(raw.one("PRAGMA integrity_check"), "ok");
}

// The memo is 1 MiB with a quote and a NUL byte inside it. It must come back at full length, which
// shows that text is stored by length and not cut at the NUL.
TEST_F(StoreTest, LargeAndUnusualTextsRoundTrip) {
    auto s = segment("big");
    s.memo = std::string(1 << 20, 'm');
    (*s.memo)[7] = '"';
    (*s.memo)[8] = '\0';
    // Quotes, a backslash, control characters and multi-byte UTF-8 test the escaping in both JSON
    // writers.
    s.session_id = "ws \"q\" \\ \n \t \x01 \xd9\x86\xf0\x9f\x98\x80";
    s.status = "weird";
    ASSERT_OK(queue->enqueue_segment(s));
    // The second row drops the odd status, so it defaults to pending and is the only row listed.
    s.local_uuid = "big2";
    s.status = std::nullopt;
    ASSERT_OK(queue->enqueue_segment(s));
    auto snap = queue->snapshot();
    ASSERT_TRUE(snap);
    ASSERT_EQ(snap->segments.size(), 1u);  // "weird" is stored, not listed
    EXPECT_EQ(snap->segments[0].memo, s.memo);
    EXPECT_EQ(snap->segments[0].session_id, s.session_id);
    // The direct JSON writer and the record writer agree, and the page can parse it.
    auto text = queue->snapshot_json();
    ASSERT_TRUE(text);
    // snapshot_json writes JSON directly from the rows and must match to_json on the decoded
    // snapshot byte for byte.
    EXPECT_EQ(*text, json::to_json(*snap));
    auto parsed = nlohmann::json::parse(*text);
    EXPECT_EQ(parsed["segments"][0]["memo"].get<std::string>(), *s.memo);
}

// Each mutating command answers the JSON text "null". Snapshot answers the queue as JSON with
// segments first, and failures give the error display text.
TEST_F(StoreTest, CommandsAnswerJsonOrErrorText) {
    auto q = std::ref(*queue);
    EXPECT_EQ(queue_enqueue_segment(q, segment("a")).value(), "null");
    EXPECT_EQ(queue_enqueue_screenshot(q, screenshot("b", "/p")).value(), "null");
    EXPECT_EQ(queue_mark_attempt(q, "segment", "a", false).value(), "null");
    EXPECT_EQ(queue_mark_uploaded(q, "segment", "zzz").value(), "null");
    EXPECT_EQ(queue_cleanup(q, std::nullopt).value(), "null");
    auto snap = queue_snapshot(q);
    ASSERT_TRUE(snap);
    auto j = nlohmann::ordered_json::parse(*snap);
    // The mark_attempt call above is why attempts reads 1.
    EXPECT_EQ(j["segments"][0]["attempts"], 1);
    EXPECT_EQ(j["screenshots"][0]["file_path"], "/p");
    EXPECT_EQ(j.begin().key(), "segments");

    RawDb raw(db_path());
    // Dropping the table makes both the screenshot enqueue and the snapshot, which reads both
    // tables, fail with SQLite's message.
    raw.exec("DROP TABLE screenshots");
    auto err = queue_enqueue_screenshot(q, screenshot("c", "/p"));
    ASSERT_FALSE(err);
    EXPECT_EQ(err.error(), "db error: no such table: screenshots");
    EXPECT_EQ(queue_snapshot(q).error(), "db error: no such table: screenshots");
}
