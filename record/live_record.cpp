#include "record/live_record.h"

#include <sqlite3.h>

#include <array>
#include <chrono>
#include <cstdlib>
#include <system_error>

#include "base/result.h"

namespace pk10 {
namespace {

constexpr const char* kFileName = "live-record.sqlite3";

// Marks the file as ours, so an unrelated SQLite file is never taken for a record.
constexpr int kApplicationId = 0x504B3130;  // "PK10"

// The record's shape at version 0, before it carried a version; kept as it is, so that a file of
// any age and a new file reach the current shape by the same steps below.
constexpr const char* kSchema = R"sql(
CREATE TABLE IF NOT EXISTS entries (
  id INTEGER PRIMARY KEY,
  made_at INTEGER NOT NULL,
  plan_type TEXT NOT NULL,
  span INTEGER NOT NULL,
  first_period TEXT NOT NULL,
  last_period TEXT NOT NULL,
  forecast TEXT NOT NULL,
  state TEXT NOT NULL CHECK (state IN ('中', '无')),
  result_period TEXT NOT NULL,
  result_numbers TEXT NOT NULL,
  settled_at INTEGER NOT NULL);
CREATE TRIGGER IF NOT EXISTS entries_kept BEFORE UPDATE ON entries
  BEGIN SELECT RAISE(ABORT, 'live record entries are never rewritten'); END;
CREATE TRIGGER IF NOT EXISTS entries_not_removed BEFORE DELETE ON entries
  BEGIN SELECT RAISE(ABORT, 'live record entries are never removed'); END;
)sql";

// The steps from each version to the next, oldest first: kSteps[n] takes version n to n + 1, in
// the transaction that stamps the new version. A change of the record's shape is a new step at
// the end, never an edit of one before it: users' files have taken those already.
constexpr std::array<const char*, 1> kSteps{
    // 0 → 1: the shape of version 0, now with a version.
    "",
};

// The version this program writes.
constexpr int kSchemaVersion = static_cast<int>(kSteps.size());

constexpr const char* kSelect =
    "SELECT made_at, plan_type, span, first_period, last_period, forecast, state, "
    "result_period, result_numbers, settled_at FROM entries ORDER BY id";

struct Statement {
    sqlite3_stmt* stmt = nullptr;
    ~Statement() { sqlite3_finalize(stmt); }
};

std::string errorText(sqlite3* db) {
    return db != nullptr ? sqlite3_errmsg(db) : "out of memory";
}

// A file that can never be a usable record: damaged, or not a database (or someone else's).
// Every other failure (a plain SQLITE_ERROR among them) may pass or be another program's doing
// on a shared file, and never costs the user the file.
bool isBadFile(int code) {
    const int primary = code & 0xff;
    return primary == SQLITE_NOTADB || primary == SQLITE_CORRUPT;
}

// Whether the entries can be read as this program reads them; SQLITE_OK or the failure.
int checkSelect(sqlite3* db, std::string& why) {
    Statement select;
    const int code = sqlite3_prepare_v2(db, kSelect, -1, &select.stmt, nullptr);
    if (code != SQLITE_OK) {
        why = errorText(db);
    }
    return code;
}

std::string singleText(sqlite3* db, const char* sql, int& code) {
    Statement s;
    code = sqlite3_prepare_v2(db, sql, -1, &s.stmt, nullptr);
    if (code != SQLITE_OK) {
        return {};
    }
    code = sqlite3_step(s.stmt);
    if (code != SQLITE_ROW) {
        return {};
    }
    code = SQLITE_OK;
    const unsigned char* text = sqlite3_column_text(s.stmt, 0);
    return text != nullptr ? reinterpret_cast<const char*>(text) : "";
}

int storedVersion(sqlite3* db, int& code) {
    return std::atoi(singleText(db, "PRAGMA user_version", code).c_str());
}

std::string newerVersionText(int found) {
    return "made by a newer program (record version " + std::to_string(found) +
           ", this program knows up to " + std::to_string(kSchemaVersion) + ")";
}

Result<void> run(sqlite3* db, const std::string& sql) {
    char* message = nullptr;
    if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &message) != SQLITE_OK) {
        Error error{message != nullptr ? message : errorText(db)};
        sqlite3_free(message);
        return error;
    }
    return {};
}

// Takes the file from the version it has to kSchemaVersion in one transaction, so another program
// sees it either as it was or in the new shape. The version is read again under the write lock,
// as another program may have taken the same steps since it was first read.
Result<void> stepsInTransaction(sqlite3* db) {
    int code = SQLITE_OK;
    const int found = storedVersion(db, code);
    if (code != SQLITE_OK) {
        return Error{errorText(db)};
    }
    if (found > kSchemaVersion) {
        return Error{newerVersionText(found)};
    }
    if (found == kSchemaVersion) {
        return {};
    }
    if (found == 0) {
        if (auto created = run(db, kSchema); !created) {
            return created;
        }
    }
    for (int from = found; from < kSchemaVersion; ++from) {
        if (auto step = run(db, kSteps[static_cast<std::size_t>(from)]); !step) {
            return step;
        }
    }
    if (auto stamped = run(db, "PRAGMA application_id = " + std::to_string(kApplicationId) +
                                   "; PRAGMA user_version = " + std::to_string(kSchemaVersion));
        !stamped) {
        return stamped;
    }
    // The entries must read as this program reads them before the new shape is kept.
    std::string why;
    if (checkSelect(db, why) != SQLITE_OK) {
        return Error{why};
    }
    return {};
}

Result<void> bringUpToDate(sqlite3* db) {
    if (auto begun = run(db, "BEGIN IMMEDIATE"); !begun) {
        return begun;
    }
    auto done = stepsInTransaction(db);
    if (done) {
        done = run(db, "COMMIT");
    }
    if (!done) {
        sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
    }
    return done;
}

// Checks an opened file and sets it up. SQLITE_OK, or the code of what failed (with `why`).
int prepare(sqlite3* db, bool writing, std::string& why) {
    sqlite3_busy_timeout(db, 5000);
    int code = SQLITE_OK;
    // Reading the header page tells a database from anything else.
    const std::string appId = singleText(db, "PRAGMA application_id", code);
    if (code != SQLITE_OK) {
        why = errorText(db);
        return code;
    }
    const std::string tables =
        singleText(db, "SELECT count(*) FROM sqlite_schema WHERE type = 'table'", code);
    if (code != SQLITE_OK) {
        why = errorText(db);
        return code;
    }
    const bool empty = tables == "0";
    if (!empty && appId != std::to_string(kApplicationId)) {
        why = "not a live record";
        return SQLITE_NOTADB;
    }
    if (!empty) {
        const std::string check = singleText(db, "PRAGMA quick_check", code);
        if (code != SQLITE_OK || check != "ok") {
            why = code != SQLITE_OK ? errorText(db) : check;
            return code != SQLITE_OK ? code : SQLITE_CORRUPT;
        }
    }
    const int found = storedVersion(db, code);
    if (code != SQLITE_OK) {
        why = errorText(db);
        return code;
    }
    // A newer program's file may mean something this one cannot tell; it is left to that program.
    // Not a damaged file: it is never moved aside.
    if (found > kSchemaVersion) {
        why = newerVersionText(found);
        return SQLITE_ERROR;
    }
    // Checked before anything is written, so a file this program cannot use stays as it is; a
    // file to be brought up to date is checked inside that transaction.
    if (!empty && (found == kSchemaVersion || !writing)) {
        code = checkSelect(db, why);
        if (code != SQLITE_OK) {
            return code;
        }
    }
    if (writing) {
        // Before the switch to WAL, which rewrites the header: a file whose steps fail is left
        // byte for byte as it was.
        if (found < kSchemaVersion) {
            if (const auto updated = bringUpToDate(db); !updated) {
                why = updated.error();
                return SQLITE_ERROR;
            }
        }
        const std::string mode = singleText(db, "PRAGMA journal_mode = WAL", code);
        if (code != SQLITE_OK) {
            why = errorText(db);
            return code;
        }
    }
    return empty ? checkSelect(db, why) : SQLITE_OK;
}

int openFile(const std::filesystem::path& file, bool writing, sqlite3*& db, std::string& why) {
    const int flags = writing ? SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX
                              : SQLITE_OPEN_READONLY | SQLITE_OPEN_FULLMUTEX;
    db = nullptr;
    int code = sqlite3_open_v2(file.string().c_str(), &db, flags, nullptr);
    if (code == SQLITE_OK) {
        code = prepare(db, writing, why);
    } else {
        why = errorText(db);
    }
    if (code != SQLITE_OK) {
        sqlite3_close(db);
        db = nullptr;
    }
    return code;
}

// Renames the file (and its WAL companions) to FILE.bad-<Unix seconds>; the path it went to.
std::filesystem::path setAside(const std::filesystem::path& file) {
    const auto now = std::chrono::duration_cast<std::chrono::seconds>(
                         std::chrono::system_clock::now().time_since_epoch())
                         .count();
    std::filesystem::path aside = file;
    aside += ".bad-" + std::to_string(now);
    std::error_code error;
    for (int n = 1; std::filesystem::exists(aside, error); ++n) {
        aside = file;
        aside += ".bad-" + std::to_string(now) + "-" + std::to_string(n);
    }
    std::filesystem::rename(file, aside, error);
    if (error) {
        return {};
    }
    for (const char* companion : {"-wal", "-shm"}) {
        std::filesystem::path from = file;
        from += companion;
        std::filesystem::path to = aside;
        to += companion;
        std::error_code ignored;
        if (std::filesystem::exists(from, ignored)) {
            std::filesystem::rename(from, to, ignored);
        }
    }
    return aside;
}

std::string pathText(const std::filesystem::path& path) {
    const auto text = path.u8string();
    return {reinterpret_cast<const char*>(text.data()), text.size()};
}

}  // namespace

LiveRecord::Opened LiveRecord::openForWriting(const std::filesystem::path& file) {
    Opened result;
    std::error_code error;
    if (file.has_parent_path()) {
        std::filesystem::create_directories(file.parent_path(), error);
    }
    sqlite3* db = nullptr;
    std::string why;
    int code = openFile(file, true, db, why);
    if (code != SQLITE_OK && isBadFile(code) && std::filesystem::exists(file, error)) {
        const std::filesystem::path aside = setAside(file);
        if (aside.empty()) {
            result.notice = "实测记录文件损坏，无法移开：" + pathText(file) + "（" + why +
                            "）。本次运行不保存实测记录。";
            return result;
        }
        result.notice =
            "实测记录文件损坏（" + why + "），已另存为 " + pathText(aside) + "，并新建实测记录。";
        code = openFile(file, true, db, why);
    }
    if (code != SQLITE_OK) {
        result.notice =
            "无法打开实测记录文件 " + pathText(file) + "（" + why + "）。本次运行不保存实测记录。";
        return result;
    }
    result.record.reset(new LiveRecord(db, file));
    return result;
}

LiveRecord::Opened LiveRecord::openForReading(const std::filesystem::path& file) {
    Opened result;
    std::error_code error;
    if (!std::filesystem::exists(file, error)) {
        result.notice = "没有实测记录文件：" + pathText(file);
        return result;
    }
    sqlite3* db = nullptr;
    std::string why;
    if (openFile(file, false, db, why) != SQLITE_OK) {
        result.notice = "无法读取实测记录文件 " + pathText(file) + "（" + why + "）";
        return result;
    }
    result.record.reset(new LiveRecord(db, file));
    return result;
}

LiveRecord::~LiveRecord() {
    sqlite3_close(db_);
}

bool LiveRecord::append(const LiveRecordEntry& e) {
    Statement s;
    int code = sqlite3_prepare_v2(db_,
                                  "INSERT INTO entries (made_at, plan_type, span, first_period, "
                                  "last_period, forecast, state, result_period, result_numbers, "
                                  "settled_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
                                  -1, &s.stmt, nullptr);
    if (code == SQLITE_OK) {
        sqlite3_bind_int64(s.stmt, 1, e.madeAt);
        sqlite3_bind_text(s.stmt, 2, e.planType.data(), static_cast<int>(e.planType.size()),
                          SQLITE_TRANSIENT);
        sqlite3_bind_int(s.stmt, 3, e.span);
        const auto text = [&](int index, const std::string& value) {
            sqlite3_bind_text(s.stmt, index, value.data(), static_cast<int>(value.size()),
                              SQLITE_TRANSIENT);
        };
        // Periods are kept as the text the plan box shows.
        text(4, periodText(e.firstPeriod));
        text(5, periodText(e.lastPeriod));
        text(6, e.forecast);
        sqlite3_bind_text(s.stmt, 7, e.stateText(), -1, SQLITE_STATIC);
        text(8, periodText(e.resultPeriod));
        text(9, e.resultNumbers);
        sqlite3_bind_int64(s.stmt, 10, e.settledAt);
        code = sqlite3_step(s.stmt);
    }
    if (code != SQLITE_DONE) {
        lastError_ = errorText(db_);
        return false;
    }
    return true;
}

bool LiveRecord::appendAll(const std::vector<LiveRecordEntry>& entries) {
    if (sqlite3_exec(db_, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) != SQLITE_OK) {
        lastError_ = errorText(db_);
        return false;
    }
    for (const LiveRecordEntry& entry : entries) {
        if (!append(entry)) {
            const std::string why = lastError_;
            sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
            lastError_ = why;
            return false;
        }
    }
    if (sqlite3_exec(db_, "COMMIT", nullptr, nullptr, nullptr) != SQLITE_OK) {
        lastError_ = errorText(db_);
        sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
        return false;
    }
    return true;
}

std::optional<std::vector<LiveRecordEntry>> LiveRecord::readAll() {
    Statement s;
    int code = sqlite3_prepare_v2(db_, kSelect, -1, &s.stmt, nullptr);
    std::vector<LiveRecordEntry> entries;
    const auto text = [&](int column) {
        const unsigned char* value = sqlite3_column_text(s.stmt, column);
        return std::string(value != nullptr ? reinterpret_cast<const char*>(value) : "",
                           static_cast<std::size_t>(sqlite3_column_bytes(s.stmt, column)));
    };
    while (code == SQLITE_OK && (code = sqlite3_step(s.stmt)) == SQLITE_ROW) {
        LiveRecordEntry& e = entries.emplace_back();
        e.madeAt = sqlite3_column_int64(s.stmt, 0);
        e.planType = text(1);
        e.span = sqlite3_column_int(s.stmt, 2);
        e.firstPeriod = parsePeriod(text(3)).value_or(kNoPeriod);
        e.lastPeriod = parsePeriod(text(4)).value_or(kNoPeriod);
        e.forecast = text(5);
        e.hit = text(6) == "中";
        e.resultPeriod = parsePeriod(text(7)).value_or(kNoPeriod);
        e.resultNumbers = text(8);
        e.settledAt = sqlite3_column_int64(s.stmt, 9);
        code = SQLITE_OK;
    }
    if (code != SQLITE_DONE) {
        lastError_ = errorText(db_);
        return std::nullopt;
    }
    return entries;
}

std::filesystem::path defaultLiveRecordPath(std::string_view productFolder) {
    std::filesystem::path base;
    const char* data = std::getenv("XDG_DATA_HOME");
    // The XDG rules: a relative or empty value is ignored.
    if (data != nullptr && data[0] == '/') {
        base = data;
    } else {
        const char* home = std::getenv("HOME");
        base = std::filesystem::path(home != nullptr ? home : ".") / ".local" / "share";
    }
    const std::u8string folder(reinterpret_cast<const char8_t*>(productFolder.data()),
                               productFolder.size());
    return base / std::filesystem::path(folder) / kFileName;
}

}  // namespace pk10
