#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "server/store/stored_draw.h"

namespace pk10 {

// Where the published draws live: SQLite for one service process, PostgreSQL for replicas
// sharing one store. Every method may block on the database, so none is called on the request
// path: replicas answer from a DrawCache.
class DrawStore {
public:
    // How many of the newest draws a cache keeps: the most a "select_draw" may ask for.
    static constexpr std::size_t kRecentCount = 500;

    // A `postgresql://` (or `postgres://`) URI opens PostgreSQL, anything else is a SQLite file
    // (its parent folder made if needed). The schema is created or brought up to date. nullptr
    // and a message on failure.
    static std::unique_ptr<DrawStore> open(const std::string& where, std::string& error);
    static bool isPostgresUri(const std::string& where);

    virtual ~DrawStore() = default;

    // Whether other processes may share the store (and its right to publish).
    virtual bool shared() const = 0;

    // Adds draws in one transaction and tells the other processes sharing the store; a period
    // already stored keeps its first draw.
    virtual bool insert(const std::vector<StoredDraw>& draws, std::string& error) = 0;
    // Up to `limit` newest draws, newest first.
    virtual bool loadRecent(std::size_t limit, std::vector<StoredDraw>& draws,
                            std::string& error) = 0;
    // Up to `limit` draws with a period below `before`, newest first.
    virtual bool loadBefore(std::int64_t before, std::size_t limit, std::vector<StoredDraw>& draws,
                            std::string& error) = 0;
    // Up to `limit` draws with a period above `after` drawn from `fromTime` to `toTime` (local
    // "YYYY-MM-DD HH:MM:SS", both included), oldest first: a history read in steps.
    virtual bool loadDrawnBetween(const std::string& fromTime, const std::string& toTime,
                                  std::int64_t after, std::size_t limit,
                                  std::vector<StoredDraw>& draws, std::string& error) = 0;
    virtual std::int64_t count() = 0;

    // Which draw source fills the store ("simulate", "replay FILE"); "" when none was recorded.
    virtual std::string source() = 0;
    virtual bool setSource(const std::string& source, std::string& error) = 0;

    // Waits up to `timeout` for another process to announce new draws: true when one did.
    // A store nobody else writes to only waits.
    virtual bool waitForNews(std::chrono::milliseconds timeout) = 0;

    // Whether this process may publish draws now. A shared store lets one process at a time
    // hold the right, until that process ends; the others keep asking.
    virtual bool holdSourceRight(std::string& error) = 0;
};

}  // namespace pk10
