/*
 * Sets up a real queue database in a new temporary data directory for each test, opened through
 * the same open_store call as the program, and gives tests helpers for building inputs, inspecting
 * the file and reopening the store. SetUp makes the directory and the AppData, then calls reopen,
 * which wraps the opened store in a QueueState with two test hooks. One is a deletion callback
 * that records every path it gets, can be made to throw, and otherwise deletes the real capture
 * file. The other is a clock that reads the atomic `clock` field. Tests set `clock` and
 * `throw_in_deleter`, read `deleted`, and use a RawDb connection to look at or change rows that
 * the store itself would not show.
 */
#pragma once
// A real queue.db in a fresh temporary data directory, opened as the setup hook opens it.
#include <gtest/gtest.h>

#include <sqlite3.h>
#include <stdlib.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "capture/capture_files.hpp"
#include "queue/commands.hpp"
#include "queue/database.hpp"
#include "queue/store.hpp"

namespace qtest {

namespace fs = std::filesystem;
using namespace velmor::queue;

// mkdtemp rewrites the trailing XXXXXX in place, so the template has to be a writable std::string
// buffer. The path returned is one level below the new folder; TearDown removes that folder, which
// takes the data directory with it.
inline fs::path make_temp_dir() {
    std::string tmpl = (fs::temp_directory_path() / "velmor-queue-XXXXXX").string();
    if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
    return fs::path(tmpl) / "com.velmor.tracker.pro";  // not created: the store creates it
}

// Sets all twelve required segment fields and leaves every optional one empty, so a test changes
// only the field it checks. duration_seconds 600 matches the ten minutes between started_at and
// ended_at.
inline EnqueueSegmentInput segment(std::string uuid) {
    EnqueueSegmentInput s;
    s.local_uuid = std::move(uuid);
    s.session_id = "ws_1";
    s.contract_id = 42;
    s.started_at = "2026-01-05T09:00:00.000Z";
    s.ended_at = "2026-01-05T09:10:00.000Z";
    s.duration_seconds = 600;
    s.keyboard_count = 120;
    s.mouse_count = 300;
    s.active_percent = 80;
    s.idle_seconds = 30;
    s.is_manual = false;
    s.is_low_activity = true;
    return s;
}

// Every screenshot points at the same segment_local_uuid "seg" and has the same 64-character
// sha256; only the uuid and file path differ between calls.
inline EnqueueScreenshotInput screenshot(std::string uuid, std::string path) {
    EnqueueScreenshotInput s;
    s.local_uuid = std::move(uuid);
    s.contract_id = 42;
    s.segment_local_uuid = "seg";
    s.captured_at = "2026-01-05T09:00:01.000Z";
    s.monitor_index = 0;
    s.width = 1920;
    s.height = 1080;
    s.sha256 = std::string(64, 'a');
    s.file_path = std::move(path);
    return s;
}

// A second, raw connection for looking at (and tampering with) the file.
struct RawDb {
    // The five-second busy timeout makes this connection wait for the store's lock instead of
    // failing at once. LockHeldPastTheBusyTimeoutFails relies on the same length being used on the
    // other side, since it expects a wait of at least 4900 ms.
    explicit RawDb(const fs::path& p) {
        if (sqlite3_open(p.c_str(), &db) != SQLITE_OK) throw std::runtime_error("open failed");
        sqlite3_busy_timeout(db, 5000);
    }
    ~RawDb() { sqlite3_close(db); }
    // May run several statements separated by semicolons. The error text is copied before
    // sqlite3_free and then goes into the thrown message, so a failing tamper step shows both the
    // SQL and the reason.
    void exec(const std::string& sql) {
        char* msg = nullptr;
        int rc = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &msg);
        std::string text = msg ? msg : "";
        sqlite3_free(msg);
        if (rc != SQLITE_OK) throw std::runtime_error(sql + ": " + text);
    }
    // First column of every row as text ("NULL" for null).
    std::vector<std::string> column(const std::string& sql) {
        sqlite3_stmt* st = nullptr;
        if (sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr) != SQLITE_OK)
            throw std::runtime_error(sql + ": " + sqlite3_errmsg(db));
        std::vector<std::string> out;
        // The loop ends at the first step that does not return a row, so an error partway through
        // is treated like the end and the rows read so far are returned.
        while (sqlite3_step(st) == SQLITE_ROW) {
            auto* t = sqlite3_column_text(st, 0);
            out.push_back(t ? reinterpret_cast<const char*>(t) : "NULL");
        }
        sqlite3_finalize(st);
        return out;
    }
    // Returns "<no row>" for an empty result so that a comparison fails with readable text instead
    // of indexing an empty vector.
    std::string one(const std::string& sql) {
        auto c = column(sql);
        return c.empty() ? "<no row>" : c[0];
    }
    sqlite3* db = nullptr;
};

class QueueFixture : public ::testing::Test {
protected:
    // The order matters: reopen dereferences `app`, so the AppData has to exist before reopen is
    // called.
    void SetUp() override {
        data_dir = make_temp_dir();
        app = std::make_unique<velmor::AppData>(data_dir);
        reopen();
    }
    // The queue is dropped first so the store's connection is closed before its files are removed.
    // The error_code overload keeps a failed removal from throwing out of TearDown.
    void TearDown() override {
        queue.reset();
        std::error_code ec;
        fs::remove_all(data_dir.parent_path(), ec);
    }
    // ASSERT_TRUE only returns from reopen. If the open fails, `queue` stays null and the test
    // goes on with a failure already recorded.
    void reopen() {
        queue.reset();
        auto db = open_store(*app);
        ASSERT_TRUE(db) << db.error().display();
        // The program's own deletion, with the calls recorded and a fault on request.
        queue = std::make_unique<QueueState>(
            std::move(db).value(), *app,
            [this](const std::string& p) {
                // The path is recorded before the optional throw, so a test can see the call even
                // when it faults. The real deletion's result is ignored, because whether the file
                // remains is checked on disk.
                deleted.push_back(p);
                if (throw_in_deleter) throw std::runtime_error("fault while deleting");
                (void)velmor::capture::delete_capture_file(*app, p);
            },
            [this] { return clock.load(); });
    }
    // The store keeps queue.db directly in the data directory, and its WAL and shared-memory files
    // sit beside it.
    fs::path db_path() const { return data_dir / "queue.db"; }
    // A capture file named as the program names them; `tag` tells them apart.
    static std::string capture_name(const std::string& tag) {
        static constexpr char kHex[] = "0123456789abcdef";
        std::string hex;
        // Each byte of the tag becomes two hex digits, and the result is padded with '0' to 64
        // characters or cut to that length. For example, tag "1" (byte 0x31) gives "31" followed
        // by 62 zeros.
        for (unsigned char c : tag) hex += {kHex[c >> 4], kHex[c & 15]};
        hex.resize(64, '0');
        return "capture-" + hex + "-0.bin";
    }
    // Creates the captures folder if needed and writes fixed content, replacing any file already
    // there. Tests that loop over cases can therefore call it again for the same tag.
    fs::path capture(const std::string& tag) {
        fs::create_directories(data_dir / "captures");
        fs::path p = data_dir / "captures" / capture_name(tag);
        std::ofstream(p) << "encrypted";
        return p;
    }
    // Uses EXPECT rather than ASSERT so the helper can still return a value. A failed snapshot is
    // recorded and gives an empty list.
    std::vector<std::string> listed_segments() {
        auto s = queue->snapshot();
        EXPECT_TRUE(s) << s.error().display();
        std::vector<std::string> out;
        if (s)
            for (auto& r : s->segments) out.push_back(r.local_uuid);
        return out;
    }
    std::vector<std::string> listed_screenshots() {
        auto s = queue->snapshot();
        EXPECT_TRUE(s) << s.error().display();
        std::vector<std::string> out;
        if (s)
            for (auto& r : s->screenshots) out.push_back(r.local_uuid);
        return out;
    }

    fs::path data_dir;
    std::unique_ptr<velmor::AppData> app;
    std::unique_ptr<QueueState> queue;
    std::vector<std::string> deleted;
    // When set, the next deletion callback throws inside the store's operation, which
    // FaultInsideAnOperationBreaksTheLockForGood uses to poison the store.
    bool throw_in_deleter = false;
    // The clock is atomic because the store reads it through the lambda. Tests assign exact values
    // before calls whose last_attempt_at or cleanup cutoff they check.
    std::atomic<std::int64_t> clock{1'760'000'000'000};
};

// Evaluates the expression once and keeps the result, so its error can be printed. The do/while(0)
// wrapper makes the macro a single statement, so it works in an unbraced if/else.
#define ASSERT_OK(expr)                                             \
    do {                                                            \
        auto velmor_r_ = (expr);                                    \
        ASSERT_TRUE(velmor_r_) << velmor_r_.error().display();      \
    } while (0)

}  // namespace qtest
