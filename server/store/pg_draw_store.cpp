/*
 * Implements the shared draw store over PostgreSQL with three separate connections: one for
 * queries, guarded by a mutex; one that LISTENs for draw announcements; and one whose session
 * holds the publishing advisory lock. open() connects and runs migrate(), which applies each
 * pending schema step in order under a transaction-scoped advisory lock and then records the new
 * version. insert() sends a whole batch as array parameters in a single statement that also issues
 * the notification. The load methods share select(), which turns text rows into StoredDraw values.
 */
#include "server/store/pg_draw_store.h"

#include <libpq-fe.h>
#include <poll.h>

#include <vector>

namespace pk10 {
namespace {

// Advisory lock keys of this service (any two numbers no other user of the database takes).
constexpr const char* kMigrationLock = "7310014001";
constexpr const char* kSourceLock = "7310014002";

// A PostgreSQL array literal of texts.
std::string textArray(const std::vector<std::string>& values) {
    // An empty list gives "{}"; the size check puts a comma only between elements.
    std::string out = "{";
    for (const std::string& value : values) {
        if (out.size() > 1) {
            out += ',';
        }
        // Every element is quoted, and only double quotes and backslashes are escaped, as array
        // literal syntax requires inside quotes: the text say "hi" becomes "say \"hi\"".
        out += '"';
        for (const char c : value) {
            if (c == '"' || c == '\\') {
                out += '\\';
            }
            out += c;
        }
        out += '"';
    }
    out += '}';
    return out;
}

// Each step brings the schema from the version before it to its own.
const char* const kMigrations[] = {
    // 1: the draws and the facts about the store.
    "CREATE TABLE IF NOT EXISTS draws ("
    "  period BIGINT PRIMARY KEY,"
    "  draw_time TEXT NOT NULL,"
    "  numbers TEXT NOT NULL);"
    "CREATE TABLE IF NOT EXISTS facts (name TEXT PRIMARY KEY, value TEXT NOT NULL);",
    // 2: call keys spent by any replica (the table schema 3 drops). Unlogged, as a key lived
    // a minute.
    "CREATE UNLOGGED TABLE IF NOT EXISTS spent_keys ("
    "  id TEXT PRIMARY KEY,"
    "  expires_at BIGINT NOT NULL);"
    "CREATE INDEX IF NOT EXISTS spent_keys_expiry ON spent_keys (expires_at);",
    // 3: a call key opens only at the replica that issued it, which keeps it in memory: the
    // store is written per draw, never per call.
    "DROP TABLE IF EXISTS spent_keys;",
    // 4: the history is read by the day.
    "CREATE INDEX IF NOT EXISTS draws_by_time ON draws (draw_time);",
};
// Ties the step count to kSchemaVersion, so adding a step without raising the version, or the
// reverse, fails to compile.
static_assert(std::size(kMigrations) == PgDrawStore::kSchemaVersion);

}  // namespace

PgDrawStore::PgDrawStore(std::string uri)
    : query_(uri), listener_(uri), sourceLock_(std::move(uri)) {}

PgDrawStore::~PgDrawStore() = default;

std::unique_ptr<PgDrawStore> PgDrawStore::open(const std::string& uri, std::string& error) {
    // new is used because make_unique cannot reach the private constructor.
    std::unique_ptr<PgDrawStore> store(new PgDrawStore(uri));
    // A store whose schema cannot be brought up to date is not returned, and its connections close
    // with it.
    if (!store->query_.ensure(error) || !store->migrate(error)) {
        return nullptr;
    }
    return store;
}

bool PgDrawStore::migrate(std::string& error) {
    // Replicas starting together migrate one after another.
    auto begin = query_.exec("BEGIN", {}, false);
    if (!begin.ok) {
        error = begin.error;
        return false;
    }
    auto fail = [&](const std::string& message) {
        error = "cannot migrate the store: " + message;
        query_.exec("ROLLBACK", {}, false);
        return false;
    };
    auto step =
        query_.exec(std::string("SELECT pg_advisory_xact_lock(") + kMigrationLock + ")", {}, false);
    if (!step.ok) {
        return fail(step.error);
    }
    step = query_.exec("CREATE TABLE IF NOT EXISTS schema_version (version INTEGER NOT NULL)", {},
                       false);
    if (!step.ok) {
        return fail(step.error);
    }
    step = query_.exec("SELECT version FROM schema_version", {}, false);
    if (!step.ok) {
        return fail(step.error);
    }
    // An empty table means the store was never migrated, so every step runs from version 0.
    // Example: a store at version 2 runs kMigrations[2] and kMigrations[3], dropping spent_keys
    // and adding the time index.
    int version = step.rows.empty() ? 0 : std::stoi(step.rows[0][0]);
    // A store written by a newer build is refused rather than used with a schema this build does
    // not know.
    if (version > kSchemaVersion) {
        return fail("it has schema version " + std::to_string(version) + ", newer than this " +
                    "service's " + std::to_string(kSchemaVersion));
    }
    for (; version < kSchemaVersion; ++version) {
        step = query_.exec(kMigrations[version], {}, false);
        if (!step.ok) {
            return fail(step.error);
        }
    }
    // The table holds one row: it is emptied and refilled rather than updated, which also covers
    // the first run, when it has no row.
    step = query_.exec("DELETE FROM schema_version", {}, false);
    if (step.ok) {
        step = query_.exec("INSERT INTO schema_version VALUES ($1)",
                           {std::to_string(kSchemaVersion)}, false);
    }
    if (!step.ok) {
        return fail(step.error);
    }
    step = query_.exec("COMMIT", {}, false);
    if (!step.ok) {
        return fail(step.error);
    }
    return true;
}

bool PgDrawStore::insert(const std::vector<StoredDraw>& draws, std::string& error) {
    if (draws.empty()) {
        return true;
    }
    std::vector<std::string> periods;
    std::vector<std::string> times;
    std::vector<std::string> numbers;
    for (const StoredDraw& draw : draws) {
        // The three parallel arrays stay aligned by index, so unnest rebuilds each row from the
        // same position in each.
        periods.push_back(std::to_string(draw.period));
        times.push_back(draw.drawTime);
        numbers.push_back(draw.numbers);
    }
    // One statement, so a retry after a lost connection repeats all of it or none; the
    // announcement goes out when it commits, and only when a draw was new.
    std::lock_guard lock(queryMutex_);
    // HAVING count(*) > 0 yields no row, and so no pg_notify, when every period already existed;
    // the payload is the highest newly added period. exec's default retry is on here.
    const auto result = query_.exec(
        "WITH added AS ("
        "  INSERT INTO draws (period, draw_time, numbers)"
        "  SELECT * FROM unnest($1::BIGINT[], $2::TEXT[], $3::TEXT[])"
        "  ON CONFLICT (period) DO NOTHING RETURNING period)"
        "SELECT pg_notify('pk10_draws', max(period)::TEXT) FROM added HAVING count(*) > 0",
        {textArray(periods), textArray(times), textArray(numbers)});
    if (!result.ok) {
        error = result.error;
        return false;
    }
    return true;
}

bool PgDrawStore::loadRecent(std::size_t limit, std::vector<StoredDraw>& draws,
                             std::string& error) {
    return select("SELECT period, draw_time, numbers FROM draws ORDER BY period DESC LIMIT $1",
                  {std::to_string(limit)}, draws, error);
}

bool PgDrawStore::loadBefore(std::int64_t before, std::size_t limit, std::vector<StoredDraw>& draws,
                             std::string& error) {
    // Parameters are numbered by their position in the vector, so limit is $1 and before is $2,
    // matching the placeholders rather than their order in the text.
    return select(
        "SELECT period, draw_time, numbers FROM draws WHERE period < $2 "
        "ORDER BY period DESC LIMIT $1",
        {std::to_string(limit), std::to_string(before)}, draws, error);
}

bool PgDrawStore::loadDrawnBetween(const std::string& fromTime, const std::string& toTime,
                                   std::int64_t after, std::size_t limit,
                                   std::vector<StoredDraw>& draws, std::string& error) {
    // draw_time is compared as text, which follows time order for the fixed-width "YYYY-MM-DD
    // HH:MM:SS" form; passing the last period read as after fetches the next step of the history.
    return select(
        "SELECT period, draw_time, numbers FROM draws "
        "WHERE period > $2 AND draw_time >= $3 AND draw_time <= $4 ORDER BY period LIMIT $1",
        {std::to_string(limit), std::to_string(after), fromTime, toTime}, draws, error);
}

bool PgDrawStore::select(const std::string& sql, const std::vector<std::string>& params,
                         std::vector<StoredDraw>& draws, std::string& error) {
    std::lock_guard lock(queryMutex_);
    // Reads are retried once after a lost connection, since repeating a read changes nothing.
    const auto result = query_.exec(sql, params, true);
    if (!result.ok) {
        error = result.error;
        return false;
    }
    // draws is cleared only after the query succeeds, so a failed query leaves the caller's vector
    // as it was.
    draws.clear();
    draws.reserve(result.rows.size());
    for (const auto& row : result.rows) {
        // Columns arrive in the order selected: period, draw_time, numbers.
        draws.push_back({std::stoll(row[0]), row[1], row[2]});
    }
    return true;
}

std::int64_t PgDrawStore::count() {
    std::lock_guard lock(queryMutex_);
    const auto result = query_.exec("SELECT count(*) FROM draws");
    // A failed query reads as zero, the same as an empty store.
    return result.ok && !result.rows.empty() ? std::stoll(result.rows[0][0]) : 0;
}

std::string PgDrawStore::source() {
    std::lock_guard lock(queryMutex_);
    const auto result = query_.exec("SELECT value FROM facts WHERE name = 'source'");
    // A failed query and a store with no recorded source both give empty text.
    return result.ok && !result.rows.empty() ? result.rows[0][0] : std::string();
}

bool PgDrawStore::setSource(const std::string& source, std::string& error) {
    std::lock_guard lock(queryMutex_);
    // The upsert keeps a single 'source' row and replaces its value on later calls.
    const auto result = query_.exec(
        "INSERT INTO facts (name, value) VALUES ('source', $1) "
        "ON CONFLICT (name) DO UPDATE SET value = EXCLUDED.value",
        {source});
    if (!result.ok) {
        error = result.error;
        return false;
    }
    return true;
}

bool PgDrawStore::waitForNews(std::chrono::milliseconds timeout) {
    // The listener subscribes again when its connection is gone or LISTEN never succeeded, since a
    // new session starts with no subscriptions.
    if (!listener_.connected() || !listening_) {
        listening_ = false;
        std::string error;
        if (!listener_.ensure(error) || !listener_.exec("LISTEN pk10_draws", {}, false).ok) {
            listener_.close();
            ::poll(nullptr, 0, static_cast<int>(timeout.count()));
            return false;
        }
        listening_ = true;
        // News may have come while nobody listened.
        return true;
    }
    pg_conn* conn = listener_.raw();
    // Waits on the listener's socket for incoming data; a timeout or a poll error reports no news.
    pollfd wait{PQsocket(conn), POLLIN, 0};
    if (::poll(&wait, 1, static_cast<int>(timeout.count())) <= 0) {
        return false;
    }
    // A failed PQconsumeInput means the connection broke; closing it makes the next call reconnect
    // and LISTEN again.
    if (!PQconsumeInput(conn)) {
        listener_.close();
        listening_ = false;
        return false;
    }
    bool news = false;
    // Every queued notification is taken and freed; only whether any came matters, not their
    // payloads.
    while (PGnotify* notify = PQnotifies(conn)) {
        news = true;
        PQfreemem(notify);
    }
    return news;
}

bool PgDrawStore::holdSourceRight(std::string& error) {
    if (holdingRight_) {
        // The lock lasts as long as the session: make sure the session still does.
        if (sourceLock_.exec("SELECT 1", {}, false).ok) {
            return true;
        }
        holdingRight_ = false;
        sourceLock_.close();
    }
    const auto result =
        sourceLock_.exec(std::string("SELECT pg_try_advisory_lock(") + kSourceLock + ")");
    if (!result.ok) {
        error = result.error;
        return false;
    }
    holdingRight_ = !result.rows.empty() && result.rows[0][0] == "t";
    return holdingRight_;
}

}  // namespace pk10
