/*
 * Implements the single-process draw store over one SQLite connection opened in serialized mode
 * and further guarded by dbMutex_. open() makes the parent folder, opens or creates the file, and
 * runs a setup script that turns on WAL and creates the tables and index when absent. Each method
 * prepares its statement through the Statement wrapper, which finalises it on every return path.
 * The load methods share select(), which binds limit, period and times by fixed parameter numbers.
 * Nothing else writes the file, so waitForNews only sleeps and holdSourceRight always grants the
 * right.
 */
#include "server/store/sqlite_draw_store.h"

#include <sqlite3.h>

#include <filesystem>
#include <thread>

namespace pk10 {
namespace {

// sqlite3_open_v2 leaves the handle null only when it cannot allocate it, hence the message for
// null.
std::string lastError(sqlite3* db) {
    return db ? sqlite3_errmsg(db) : "out of memory";
}

// A prepared statement that finalises itself.
class Statement {
public:
    // A failed prepare leaves stmt_ null, which operator bool exposes; finalising a null statement
    // does nothing.
    Statement(sqlite3* db, const char* sql) { sqlite3_prepare_v2(db, sql, -1, &stmt_, nullptr); }
    ~Statement() { sqlite3_finalize(stmt_); }
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;
    sqlite3_stmt* get() const { return stmt_; }
    explicit operator bool() const { return stmt_ != nullptr; }

private:
    sqlite3_stmt* stmt_ = nullptr;
};

std::string columnText(sqlite3_stmt* stmt, int column) {
    const unsigned char* text = sqlite3_column_text(stmt, column);
    // A NULL column yields empty text.
    return text ? reinterpret_cast<const char*>(text) : "";
}

}  // namespace

std::unique_ptr<SqliteDrawStore> SqliteDrawStore::open(const std::string& path,
                                                       std::string& error) {
    std::error_code ec;
    const std::filesystem::path parent = std::filesystem::path(path).parent_path();
    if (!parent.empty()) {
        // Errors are left in ec; if the folder is still missing, opening the file fails and that
        // error is reported instead.
        std::filesystem::create_directories(parent, ec);
    }
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(path.c_str(), &db,
                        SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX,
                        nullptr) != SQLITE_OK) {
        error = "cannot open " + path + ": " + lastError(db);
        // The handle is closed even on failure because open_v2 may return one that carries the
        // error message; closing null does nothing.
        sqlite3_close(db);
        return nullptr;
    }
    // A statement waits up to 5 seconds for a lock held by another connection before giving up
    // with SQLITE_BUSY.
    sqlite3_busy_timeout(db, 5000);
    char* message = nullptr;
    // Every schema statement uses IF NOT EXISTS, so reopening an existing file changes nothing;
    // WAL lets readers go on while a write is in progress, and synchronous=NORMAL syncs less often
    // in that mode.
    const char* setup =
        "PRAGMA journal_mode=WAL;"
        "PRAGMA synchronous=NORMAL;"
        "CREATE TABLE IF NOT EXISTS draws ("
        "  period INTEGER PRIMARY KEY,"
        "  draw_time TEXT NOT NULL,"
        "  numbers TEXT NOT NULL);"
        "CREATE INDEX IF NOT EXISTS draws_by_time ON draws (draw_time);"
        "CREATE TABLE IF NOT EXISTS facts (name TEXT PRIMARY KEY, value TEXT NOT NULL);";
    if (sqlite3_exec(db, setup, nullptr, nullptr, &message) != SQLITE_OK) {
        error = "cannot set up " + path + ": " + (message ? message : lastError(db));
        sqlite3_free(message);
        sqlite3_close(db);
        return nullptr;
    }
    return std::unique_ptr<SqliteDrawStore>(new SqliteDrawStore(db));
}

SqliteDrawStore::SqliteDrawStore(sqlite3* db) : db_(db) {}

SqliteDrawStore::~SqliteDrawStore() {
    sqlite3_close(db_);
}

bool SqliteDrawStore::insert(const std::vector<StoredDraw>& draws, std::string& error) {
    std::lock_guard lock(dbMutex_);
    {
        // BEGIN IMMEDIATE takes the write lock up front, so any wait for it happens here rather
        // than partway through the batch.
        if (sqlite3_exec(db_, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) != SQLITE_OK) {
            error = lastError(db_);
            return false;
        }
        bool ok = true;
        {
            // One prepared statement is reset and rebound for each draw; OR IGNORE skips a row
            // whose period is already stored without failing the step.
            Statement insertDraw(
                db_, "INSERT OR IGNORE INTO draws (period, draw_time, numbers) VALUES (?, ?, ?)");
            ok = static_cast<bool>(insertDraw);
            // The loop stops at the first failed step, and the error text is read before ROLLBACK
            // can replace it.
            for (std::size_t i = 0; ok && i < draws.size(); ++i) {
                const StoredDraw& draw = draws[i];
                sqlite3_stmt* stmt = insertDraw.get();
                sqlite3_reset(stmt);
                sqlite3_bind_int64(stmt, 1, draw.period);
                // SQLITE_STATIC makes SQLite use the bytes in place; the draw's strings live until
                // the step for that draw has finished.
                sqlite3_bind_text(stmt, 2, draw.drawTime.data(),
                                  static_cast<int>(draw.drawTime.size()), SQLITE_STATIC);
                sqlite3_bind_text(stmt, 3, draw.numbers.data(),
                                  static_cast<int>(draw.numbers.size()), SQLITE_STATIC);
                ok = sqlite3_step(stmt) == SQLITE_DONE;
            }
        }
        if (!ok) {
            error = lastError(db_);
            sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
            return false;
        }
        if (sqlite3_exec(db_, "COMMIT", nullptr, nullptr, nullptr) != SQLITE_OK) {
            error = lastError(db_);
            // A failed COMMIT may leave the transaction open, so it is rolled back.
            sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
            return false;
        }
    }
    return true;
}

bool SqliteDrawStore::loadRecent(std::size_t limit, std::vector<StoredDraw>& draws,
                                 std::string& error) {
    // No period and no times leave ?2 to ?4 unbound; this query uses only ?1.
    return select("SELECT period, draw_time, numbers FROM draws ORDER BY period DESC LIMIT ?1", {},
                  {}, limit, draws, error);
}

bool SqliteDrawStore::loadBefore(std::int64_t before, std::size_t limit,
                                 std::vector<StoredDraw>& draws, std::string& error) {
    return select(
        "SELECT period, draw_time, numbers FROM draws WHERE period < ?2 "
        "ORDER BY period DESC LIMIT ?1",
        before, {}, limit, draws, error);
}

bool SqliteDrawStore::loadDrawnBetween(const std::string& fromTime, const std::string& toTime,
                                       std::int64_t after, std::size_t limit,
                                       std::vector<StoredDraw>& draws, std::string& error) {
    return select(
        "SELECT period, draw_time, numbers FROM draws "
        "WHERE period > ?2 AND draw_time >= ?3 AND draw_time <= ?4 ORDER BY period LIMIT ?1",
        after, std::pair{fromTime, toTime}, limit, draws, error);
}

bool SqliteDrawStore::select(const char* sql, std::optional<std::int64_t> period,
                             std::optional<std::pair<std::string, std::string>> times,
                             std::size_t limit, std::vector<StoredDraw>& draws,
                             std::string& error) {
    std::lock_guard lock(dbMutex_);
    // draws is cleared before the query, so on failure it may hold the rows read before the error.
    draws.clear();
    Statement select(db_, sql);
    if (!select) {
        error = lastError(db_);
        return false;
    }
    sqlite3_stmt* stmt = select.get();
    sqlite3_bind_int64(stmt, 1, static_cast<sqlite3_int64>(limit));
    if (period) {
        sqlite3_bind_int64(stmt, 2, *period);
    }
    if (times) {
        sqlite3_bind_text(stmt, 3, times->first.data(), static_cast<int>(times->first.size()),
                          SQLITE_STATIC);
        sqlite3_bind_text(stmt, 4, times->second.data(), static_cast<int>(times->second.size()),
                          SQLITE_STATIC);
    }
    int rc = SQLITE_ROW;
    // Rows are collected until a step stops returning SQLITE_ROW; any result other than
    // SQLITE_DONE at that point is an error.
    while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
        draws.push_back({sqlite3_column_int64(stmt, 0), columnText(stmt, 1), columnText(stmt, 2)});
    }
    if (rc != SQLITE_DONE) {
        error = lastError(db_);
        return false;
    }
    return true;
}

std::string SqliteDrawStore::source() {
    std::lock_guard lock(dbMutex_);
    Statement select(db_, "SELECT value FROM facts WHERE name = 'source'");
    // A statement that failed to prepare and a missing row both give empty text.
    if (!select || sqlite3_step(select.get()) != SQLITE_ROW) {
        return {};
    }
    return columnText(select.get(), 0);
}

bool SqliteDrawStore::setSource(const std::string& source, std::string& error) {
    std::lock_guard lock(dbMutex_);
    // REPLACE deletes and reinserts the row keyed 'source', so the table keeps one such row.
    Statement insert(db_, "INSERT OR REPLACE INTO facts (name, value) VALUES ('source', ?)");
    if (!insert) {
        error = lastError(db_);
        return false;
    }
    sqlite3_bind_text(insert.get(), 1, source.data(), static_cast<int>(source.size()),
                      SQLITE_STATIC);
    if (sqlite3_step(insert.get()) != SQLITE_DONE) {
        error = lastError(db_);
        return false;
    }
    return true;
}

std::int64_t SqliteDrawStore::count() {
    std::lock_guard lock(dbMutex_);
    Statement select(db_, "SELECT COUNT(*) FROM draws");
    // A failed query reads as zero, the same as an empty store.
    if (!select || sqlite3_step(select.get()) != SQLITE_ROW) {
        return 0;
    }
    return sqlite3_column_int64(select.get(), 0);
}

bool SqliteDrawStore::waitForNews(std::chrono::milliseconds timeout) {
    // No other process writes a SQLite store, so there is never news; sleeping the whole timeout
    // paces the caller's loop.
    std::this_thread::sleep_for(timeout);
    return false;
}

bool SqliteDrawStore::holdSourceRight(std::string&) {
    return true;
}

}  // namespace pk10
