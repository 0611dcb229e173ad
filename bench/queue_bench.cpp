// Queue figures, side by side in one run:
//  - enqueue rate of QueueState (one commit per upsert, synchronous FULL) against the raw
//    SQLite C API running the same upsert on the same settings with a statement kept prepared;
//  - queue_snapshot of 10,000 pending segments including its JSON, against a bare SELECT.
// Usage: queue_bench [directory for the database files] (default: the system temp directory)
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "queue/commands.hpp"
#include "queue/database.hpp"
#include "queue/store.hpp"

namespace fs = std::filesystem;
using namespace velmor::queue;
using Clock = std::chrono::steady_clock;

namespace {

// Every segment carries the same field values and only the uuid differs, so each upsert writes a
// row of the same shape and size and the store and raw sides do the same work per row.
EnqueueSegmentInput segment(const std::string& uuid) {
    EnqueueSegmentInput s;
    s.local_uuid = uuid;
    s.session_id = "ws_123456";
    s.contract_id = 42;
    s.started_at = "2026-01-05T09:00:00.000Z";
    s.ended_at = "2026-01-05T09:10:00.000Z";
    s.duration_seconds = 600;
    s.keyboard_count = 1234;
    s.mouse_count = 5678;
    s.active_percent = 87;
    s.idle_seconds = 45;
    s.is_low_activity = false;
    s.memo = "working on the invoice export";
    return s;
}

// The index is printed as eight hex digits after the prefix, e.g. prefix "q" and i = 26 give
// "q0000001a-1b2c-4d3e-8f40-123456789abc"; distinct prefixes keep the store's, the raw file's and
// the snapshot fill's rows apart, and distinct keys make each upsert an insert.
std::string uuid(const char* prefix, int i) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%s%08x-1b2c-4d3e-8f40-123456789abc", prefix, i);
    return buf;
}

double ms_since(Clock::time_point t) { return std::chrono::duration<double, std::milli>(Clock::now() - t).count(); }

// Takes the vector by value, so sorting leaves the caller's order alone; with the five round rates
// the middle one is index 2, with fifteen timings index 7.
double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// Both the raw side and the snapshot fill run this same statement text, so the comparison differs
// only in the path around it.
const std::string kUpsert(kUpsertSegment);

// The raw C API: one statement prepared once, reset per row, autocommit per upsert.
double raw_rate(sqlite3* db, int n, int round) {
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v3(db, kUpsert.c_str(), -1, SQLITE_PREPARE_PERSISTENT, &st, nullptr);
    auto t = Clock::now();
    for (int i = 0; i < n; ++i) {
        // round * n + i keeps uuids unique across rounds, e.g. round 2 with n = 400 starts at 800,
        // so no round overwrites an earlier round's row.
        auto s = segment(uuid("raw", round * n + i));
        // SQLITE_STATIC tells SQLite not to copy the text, so s must still be alive at
        // sqlite3_step; it is, being destroyed only at the end of this iteration, after the reset.
        sqlite3_bind_text(st, 1, s.local_uuid.c_str(), -1, SQLITE_STATIC);
        sqlite3_bind_text(st, 2, s.session_id.c_str(), -1, SQLITE_STATIC);
        sqlite3_bind_int64(st, 3, s.contract_id);
        sqlite3_bind_text(st, 4, s.started_at.c_str(), -1, SQLITE_STATIC);
        sqlite3_bind_text(st, 5, s.ended_at.c_str(), -1, SQLITE_STATIC);
        sqlite3_bind_int64(st, 6, s.duration_seconds);
        sqlite3_bind_int64(st, 7, s.keyboard_count);
        sqlite3_bind_int64(st, 8, s.mouse_count);
        sqlite3_bind_int64(st, 9, s.active_percent);
        sqlite3_bind_int64(st, 10, s.idle_seconds);
        sqlite3_bind_int64(st, 11, 0);
        sqlite3_bind_int64(st, 12, 0);
        sqlite3_bind_text(st, 13, s.memo->c_str(), -1, SQLITE_STATIC);
        sqlite3_bind_int64(st, 14, 0);
        sqlite3_bind_null(st, 15);
        sqlite3_bind_text(st, 16, "pending", -1, SQLITE_STATIC);
        sqlite3_bind_null(st, 17);
        // A failed step is reported and the loop goes on; the reset still runs, so the statement
        // can be bound again for the next row.
        if (sqlite3_step(st) != SQLITE_DONE) std::fprintf(stderr, "raw: %s\n", sqlite3_errmsg(db));
        sqlite3_reset(st);
    }
    // The clock is read before finalize, so only the upserts fall inside the figure.
    double ms = ms_since(t);
    sqlite3_finalize(st);
    // Rows per second, e.g. 400 rows in 250 ms give 400 / 0.25 = 1600 /s.
    return n / (ms / 1000.0);
}

double store_rate(QueueState& q, int n, int round) {
    auto t = Clock::now();
    for (int i = 0; i < n; ++i) {
        auto r = q.enqueue_segment(segment(uuid("q", round * n + i)));
        // A failed enqueue is printed and still counts in the row total, so it does not lower n in
        // the rate.
        if (!r) std::fprintf(stderr, "store: %s\n", r.error().display().c_str());
    }
    return n / (ms_since(t) / 1000.0);
}

}  // namespace

int main(int argc, char** argv) {
    // mkdtemp replaces the six X's and creates the directory, so each run gets its own database
    // files.
    fs::path base = argc > 1 ? fs::path(argv[1]) : fs::temp_directory_path();
    std::string tmpl = (base / "velmor-queue-bench-XXXXXX").string();
    if (!mkdtemp(tmpl.data())) {
        std::perror("mkdtemp");
        return 1;
    }
    fs::path dir = tmpl;
    velmor::AppData app(dir / "store");
    auto store_db = open_store(app);
    auto raw_db = open_queue_db(dir / "raw.db");
    // The raw file gets its tables from apply_schema, so both sides upsert into the same table
    // layout.
    if (!store_db || !raw_db || !apply_schema(raw_db->get())) {
        std::fprintf(stderr, "cannot open the databases\n");
        return 1;
    }
    QueueState q(std::move(store_db).value(), app, {});

    // Enqueue: alternate the two in rounds so that disk noise hits both alike.
    constexpr int kRounds = 5, kPerRound = 400;
    std::vector<double> store_rates, raw_rates;
    // Each round runs the store, then the raw API, 400 rows each, and each side's five rates give
    // one median below.
    for (int round = 0; round < kRounds; ++round) {
        store_rates.push_back(store_rate(q, kPerRound, round));
        raw_rates.push_back(raw_rate(raw_db->get(), kPerRound, round));
    }
    double s = median(store_rates), r = median(raw_rates);
    std::printf("enqueue (one commit each, synchronous FULL, %d x %d):\n", kRounds, kPerRound);
    std::printf("  QueueState::enqueue_segment  %8.0f /s\n", s);
    std::printf("  raw SQLite C API             %8.0f /s\n", r);
    // e.g. raw 2000 /s against store 1600 /s gives 1.25, inside the goal.
    std::printf("  raw / store                  %8.2f  (goal <= 1.50)\n", r / s);

    // Snapshot of 10,000 pending rows (filled in one transaction; the fill is not measured).
    sqlite3_exec(raw_db->get(), "DELETE FROM segments", nullptr, nullptr, nullptr);
    {
        // A second connection to the store's own queue file, so the fill lands in the rows
        // QueueState reads without going through its enqueue path.
        auto fill = open_queue_db(dir / "store" / kQueueFileName);
        sqlite3* db = fill->get();
        // Clears the enqueue rounds' rows and opens one transaction, so the 10,000 inserts cost a
        // single commit at COMMIT.
        sqlite3_exec(db, "DELETE FROM segments; DELETE FROM screenshots; BEGIN", nullptr, nullptr, nullptr);
        sqlite3_stmt* st = nullptr;
        sqlite3_prepare_v2(db, kUpsert.c_str(), -1, &st, nullptr);
        for (int i = 0; i < 10000; ++i) {
            auto seg = segment(uuid("snap", i));
            sqlite3_bind_text(st, 1, seg.local_uuid.c_str(), -1, SQLITE_TRANSIENT);
            sqlite3_bind_text(st, 2, seg.session_id.c_str(), -1, SQLITE_STATIC);
            sqlite3_bind_int64(st, 3, seg.contract_id);
            sqlite3_bind_text(st, 4, seg.started_at.c_str(), -1, SQLITE_TRANSIENT);
            sqlite3_bind_text(st, 5, seg.ended_at.c_str(), -1, SQLITE_TRANSIENT);
            for (int c = 6; c <= 10; ++c) sqlite3_bind_int64(st, c, 100 + c);
            sqlite3_bind_int64(st, 11, 0);
            // Fields vary by index: position 12 alternates 0 and 1, the memo is null when i is a
            // multiple of 3, position 14 cycles 0 to 3 and position 15 differs per row.
            sqlite3_bind_int64(st, 12, i % 2);
            if (i % 3)
                sqlite3_bind_text(st, 13, seg.memo->c_str(), -1, SQLITE_TRANSIENT);
            else
                sqlite3_bind_null(st, 13);
            sqlite3_bind_int64(st, 14, i % 4);
            sqlite3_bind_int64(st, 15, 1760000000000 + i);
            // Every tenth row is "dead", the rest "pending"; the bare SELECT reads both statuses,
            // so it walks all 10,000 rows.
            sqlite3_bind_text(st, 16, i % 10 ? "pending" : "dead", -1, SQLITE_STATIC);
            sqlite3_bind_null(st, 17);
            sqlite3_step(st);
            sqlite3_reset(st);
        }
        sqlite3_finalize(st);
        sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
    }
    // The first snapshot after the fill is timed on its own as the cold figure, before the fifteen
    // repeated runs.
    auto cold = Clock::now();
    if (!queue_snapshot(q)) return 1;
    double first_ms = ms_since(cold);
    std::vector<double> json_ms, records_ms, select_ms;
    std::size_t bytes = 0;
    for (int i = 0; i < 15; ++i) {
        auto t = Clock::now();
        auto answer = queue_snapshot(q);
        json_ms.push_back(ms_since(t));
        if (!answer) {
            std::fprintf(stderr, "snapshot: %s\n", answer.error().c_str());
            return 1;
        }
        // Only the last answer's size is kept for the report.
        bytes = answer->size();
        t = Clock::now();
        auto snap = q.snapshot();
        records_ms.push_back(ms_since(t));
        // Bare SELECT of the same columns, stepping only.
        auto bare = open_queue_db(dir / "store" / kQueueFileName);
        sqlite3_stmt* st = nullptr;
        sqlite3_prepare_v2(bare->get(),
                           "SELECT local_uuid, session_id, contract_id, started_at, ended_at, duration_seconds,"
                           " keyboard_count, mouse_count, active_percent, idle_seconds, is_manual, is_low_activity,"
                           " memo, attempts, last_attempt_at, status, sha256 FROM segments"
                           " WHERE status IN ('pending','dead') ORDER BY id ASC",
                           -1, &st, nullptr);
        // The clock starts after the fresh connection is opened and the statement prepared, so
        // only stepping is timed; adding each row's uuid length makes every row be read.
        t = Clock::now();
        std::size_t sum = 0;
        while (sqlite3_step(st) == SQLITE_ROW) sum += static_cast<std::size_t>(sqlite3_column_bytes(st, 0));
        select_ms.push_back(ms_since(t));
        sqlite3_finalize(st);
        // A zero sum means no row came back, and the run fails rather than print a meaningless
        // time.
        if (sum == 0) return 1;
    }
    std::printf("snapshot of 10,000 pending segments (median of 15):\n");
    std::printf("  queue_snapshot with JSON     %8.2f ms  (%zu bytes; goal < 20 ms)\n", median(json_ms), bytes);
    std::printf("  first queue_snapshot         %8.2f ms\n", first_ms);
    std::printf("  QueueState::snapshot records %8.2f ms\n", median(records_ms));
    std::printf("  bare SELECT, stepping only   %8.2f ms\n", median(select_ms));

    // The error_code overload does not throw, so a failed cleanup leaves the directory behind
    // without failing the run.
    std::error_code ec;
    fs::remove_all(dir, ec);
    return 0;
}
