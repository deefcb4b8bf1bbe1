#pragma once

#include <memory>
#include <mutex>
#include <string>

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
    std::int64_t count() override;
    std::string source() override;
    bool setSource(const std::string& source, std::string& error) override;
    bool waitForNews(std::chrono::milliseconds timeout) override;
    // One process owns a SQLite store, so it always holds the right.
    bool holdSourceRight(std::string& error) override;

private:
    explicit SqliteDrawStore(sqlite3* db);

    sqlite3* db_;
    std::mutex dbMutex_;
};

}  // namespace pk10
