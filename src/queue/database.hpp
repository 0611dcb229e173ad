#pragma once
// queue.db: the connection, its settings, the schema and the one migration.
#include <sqlite3.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.hpp"
#include "queue/queue_error.hpp"
#include "common/app_data.hpp"

namespace velmor::queue {

struct SqliteCloser {
    void operator()(sqlite3* db) const { sqlite3_close_v2(db); }
};
using Database = std::unique_ptr<sqlite3, SqliteCloser>;

inline constexpr const char* kQueueFileName = "queue.db";

// Opens (creating when missing) the database at `path`: read-write, URI names allowed, no
// per-connection mutex (the store serialises all use), extended result codes, 5,000 ms busy
// timeout, synchronous FULL. Failure: QueueError::Db with SQLite's message.
Result<Database, QueueError> open_queue_db(const std::filesystem::path& path);

// Runs the schema script (WAL, both tables, four indexes); idempotent.
Status<QueueError> apply_schema(sqlite3* db);

// Adds `memo` to a segments table made before it existed; a database that has it already
// answers with SQLite's duplicate-column error, which is ignored.
Status<QueueError> apply_migration(sqlite3* db);

// The whole opening as the setup hook does it: resolve and create the application data
// directory (QueueError::Io), then open queue.db in it, apply the schema and the migration
// (QueueError::Db; the connection is closed again on failure).
Result<Database, QueueError> open_store(const AppData& app);

// One prepared statement, finalised on every path. Values are bound, never spliced.
class Statement {
public:
    // Prepares `sql` on `db`; failure: QueueError::Db with SQLite's message.
    static Result<Statement, QueueError> prepare(sqlite3* db, std::string_view sql);

    // Bind positions start at 1. Texts are bound without a copy: they must outlive step().
    Status<QueueError> bind(int index, std::int64_t value);
    Status<QueueError> bind(int index, std::string_view value);
    Status<QueueError> bind_null(int index);
    Status<QueueError> bind(int index, const std::optional<std::string>& value);
    Status<QueueError> bind(int index, const std::optional<std::int64_t>& value);

    // SQLITE_ROW: true; SQLITE_DONE: false; anything else: QueueError::Db.
    Result<bool, QueueError> step();
    // Steps until done; for statements that return no rows.
    Status<QueueError> run();

    sqlite3_stmt* get() const { return stmt_.get(); }
    sqlite3* db() const { return db_; }

private:
    struct Finaliser {
        void operator()(sqlite3_stmt* s) const { sqlite3_finalize(s); }
    };
    Statement(sqlite3* db, sqlite3_stmt* s) : db_(db), stmt_(s) {}
    Status<QueueError> check_bind(int rc);
    sqlite3* db_;
    std::unique_ptr<sqlite3_stmt, Finaliser> stmt_;
};

// QueueError::Db with the connection's current error message.
QueueError db_error(sqlite3* db);

}  // namespace velmor::queue
