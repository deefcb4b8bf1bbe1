#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "server/store/draw_store.h"

struct sqlite3;

namespace pk10 {

// The store of one service process: a SQLite file in WAL mode.
class SqliteDrawStore : public DrawStore {
public:
    static std::unique_ptr<SqliteDrawStore> open(const std::string& path, std::string& error);
    ~SqliteDrawStore() override;
    SqliteDrawStore(const SqliteDrawStore&) = delete;
    SqliteDrawStore& operator=(const SqliteDrawStore&) = delete;

    bool shared() const override { return false; }
    bool insert(const std::vector<StoredDraw>& draws, std::string& error) override;
    bool loadRecent(std::size_t limit, std::vector<StoredDraw>& draws, std::string& error) override;
    bool loadBefore(std::int64_t before, std::size_t limit, std::vector<StoredDraw>& draws,
                    std::string& error) override;
    bool loadDrawnBetween(const std::string& fromTime, const std::string& toTime,
                          std::int64_t after, std::size_t limit, std::vector<StoredDraw>& draws,
                          std::string& error) override;
    std::int64_t count() override;
    std::string source() override;
    bool setSource(const std::string& source, std::string& error) override;
    bool waitForNews(std::chrono::milliseconds timeout) override;
    // One process owns a SQLite store, so it always holds the right.
    bool holdSourceRight(std::string& error) override;

private:
    explicit SqliteDrawStore(sqlite3* db);
    // Runs a query of draws: ?1 is `limit`, ?2 `period` and ?3, ?4 `times`, each when given.
    bool select(const char* sql, std::optional<std::int64_t> period,
                std::optional<std::pair<std::string, std::string>> times, std::size_t limit,
                std::vector<StoredDraw>& draws, std::string& error);

    sqlite3* db_;
    std::mutex dbMutex_;
};

}  // namespace pk10
