#include "queue/database.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <system_error>
#include <thread>

#include "common/private_files.hpp"

namespace velmor::queue {

namespace {

constexpr const char* kSchema =
    "PRAGMA journal_mode=WAL;"
    "CREATE TABLE IF NOT EXISTS segments ("
    " id INTEGER PRIMARY KEY AUTOINCREMENT,"
    " local_uuid TEXT UNIQUE,"
    " session_id TEXT NOT NULL,"
    " contract_id INTEGER NOT NULL,"
    " started_at TEXT NOT NULL,"
    " ended_at TEXT NOT NULL,"
    " duration_seconds INTEGER NOT NULL,"
    " keyboard_count INTEGER NOT NULL,"
    " mouse_count INTEGER NOT NULL,"
    " active_percent INTEGER NOT NULL,"
    " idle_seconds INTEGER NOT NULL,"
    " is_manual INTEGER NOT NULL DEFAULT 0,"
    " is_low_activity INTEGER NOT NULL DEFAULT 0,"
    " memo TEXT,"
    " attempts INTEGER NOT NULL DEFAULT 0,"
    " last_attempt_at INTEGER,"
    " status TEXT NOT NULL DEFAULT 'pending',"
    " sha256 TEXT"
    ");"
    "CREATE TABLE IF NOT EXISTS screenshots ("
    " id INTEGER PRIMARY KEY AUTOINCREMENT,"
    " local_uuid TEXT UNIQUE,"
    " contract_id INTEGER NOT NULL,"
    " segment_local_uuid TEXT NOT NULL,"
    " captured_at TEXT NOT NULL,"
    " monitor_index INTEGER NOT NULL DEFAULT 0,"
    " width INTEGER NOT NULL,"
    " height INTEGER NOT NULL,"
    " sha256 TEXT NOT NULL,"
    " file_path TEXT NOT NULL,"
    " attempts INTEGER NOT NULL DEFAULT 0,"
    " last_attempt_at INTEGER,"
    " status TEXT NOT NULL DEFAULT 'pending'"
    ");"
    "CREATE INDEX IF NOT EXISTS idx_segments_status ON segments(status);"
    "CREATE INDEX IF NOT EXISTS idx_segments_attempt ON segments(last_attempt_at);"
    "CREATE INDEX IF NOT EXISTS idx_screenshots_status ON screenshots(status);"
    "CREATE INDEX IF NOT EXISTS idx_screenshots_attempt ON screenshots(last_attempt_at);";

constexpr const char* kMigration = "ALTER TABLE segments ADD COLUMN memo TEXT";

// How long a statement waits for another connection's lock.
constexpr int kBusyTimeoutMs = 5000;

// sqlite3_exec's message, or the connection's when exec gave none.
QueueError exec_error(sqlite3* db, char* message) {
    std::string text = message ? message : sqlite3_errmsg(db);
    sqlite3_free(message);
    return QueueError::db(std::move(text));
}

// Runs `sql` (the schema, or its migration, whose second run is told apart), and again
// while another connection holds the lock it needs, up to the busy timeout. Two copies of
// the program opening a new queue at once: one reads the schema while the other writes it,
// and SQLite then refuses the first one's write at once instead of waiting, as waiting
// could never end. SQLITE_OK, or the failing statement's code with its message in `message`.
int exec_again_while_busy(sqlite3* db, const char* sql, char** message) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(kBusyTimeoutMs);
    for (;;) {
        const int rc = sqlite3_exec(db, sql, nullptr, nullptr, message);
        if ((rc & 0xff) != SQLITE_BUSY || std::chrono::steady_clock::now() >= until) return rc;
        sqlite3_free(*message);
        *message = nullptr;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

}  // namespace

QueueError db_error(sqlite3* db) { return QueueError::db(sqlite3_errmsg(db)); }

Result<Database, QueueError> open_queue_db(const std::filesystem::path& path) {
    // SQLite would create the file 0644, and gives its log and shared-memory files the
    // database file's mode: made 0600 here first, all three stay private. Files left wider
    // by an earlier version are narrowed. A failure here is left for SQLite to report.
    if (int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, kPrivateFileMode); fd >= 0) ::close(fd);
    for (const char* suffix : {"", "-wal", "-shm"}) restrict_to_owner(path.string() + suffix);
    sqlite3* raw = nullptr;
    int rc = sqlite3_open_v2(path.c_str(), &raw,
                             SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX,
                             nullptr);
    Database db(raw);  // closed on every path below, also when the open failed
    if (rc != SQLITE_OK) return fail(QueueError::db(raw ? sqlite3_errmsg(raw) : sqlite3_errstr(rc)));
    sqlite3_extended_result_codes(raw, 1);
    sqlite3_busy_timeout(raw, kBusyTimeoutMs);
    // An enqueue that has answered is the only copy of a freelancer's paid time: it must
    // survive a crash or a power loss, so every commit is synced (never NORMAL or OFF).
    char* message = nullptr;
    if (sqlite3_exec(raw, "PRAGMA synchronous=FULL;", nullptr, nullptr, &message) != SQLITE_OK)
        return fail(exec_error(raw, message));
    return db;
}

Status<QueueError> apply_schema(sqlite3* db) {
    char* message = nullptr;
    if (exec_again_while_busy(db, kSchema, &message) != SQLITE_OK) return fail(exec_error(db, message));
    return {};
}

Status<QueueError> apply_migration(sqlite3* db) {
    char* message = nullptr;
    if (exec_again_while_busy(db, kMigration, &message) == SQLITE_OK) return {};
    QueueError err = exec_error(db, message);
    std::string lower = err.detail();
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (lower.find("duplicate column") != std::string::npos) return {};
    return fail(std::move(err));
}

Result<Database, QueueError> open_store(const AppData& app) {
    auto dir = app.data_directory();
    if (!dir) return fail(QueueError::io(dir.error()));
    if (std::error_code ec = create_private_directory(*dir)) return fail(QueueError::io(ec.message()));
    auto db = open_queue_db(*dir / kQueueFileName);
    if (!db) return fail(std::move(db).error());
    if (auto s = apply_schema(db->get()); !s) return fail(std::move(s).error());
    if (auto s = apply_migration(db->get()); !s) return fail(std::move(s).error());
    return std::move(db).value();
}

Result<Statement, QueueError> Statement::prepare(sqlite3* db, std::string_view sql) {
    sqlite3_stmt* s = nullptr;
    int rc = sqlite3_prepare_v2(db, sql.data(), static_cast<int>(sql.size()), &s, nullptr);
    if (rc != SQLITE_OK) {
        sqlite3_finalize(s);
        return fail(db_error(db));
    }
    return Statement(db, s);
}

Status<QueueError> Statement::check_bind(int rc) {
    if (rc == SQLITE_OK) return {};
    return fail(db_error(db_));
}

Status<QueueError> Statement::bind(int index, std::int64_t value) {
    return check_bind(sqlite3_bind_int64(stmt_.get(), index, value));
}

Status<QueueError> Statement::bind(int index, std::string_view value) {
    // SQLITE_STATIC: the caller keeps the text alive until the statement has run.
    return check_bind(sqlite3_bind_text64(stmt_.get(), index, value.data(), value.size(), SQLITE_STATIC, SQLITE_UTF8));
}

Status<QueueError> Statement::bind_null(int index) { return check_bind(sqlite3_bind_null(stmt_.get(), index)); }

Status<QueueError> Statement::bind(int index, const std::optional<std::string>& value) {
    return value ? bind(index, std::string_view(*value)) : bind_null(index);
}

Status<QueueError> Statement::bind(int index, const std::optional<std::int64_t>& value) {
    return value ? bind(index, *value) : bind_null(index);
}

Result<bool, QueueError> Statement::step() {
    int rc = sqlite3_step(stmt_.get());
    if (rc == SQLITE_ROW) return true;
    if (rc == SQLITE_DONE) return false;
    return fail(db_error(db_));
}

Status<QueueError> Statement::run() {
    for (;;) {
        auto r = step();
        if (!r) return fail(std::move(r).error());
        if (!*r) return {};
    }
}

}  // namespace velmor::queue
