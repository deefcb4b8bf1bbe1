#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "server/store/draw_store.h"
#include "server/store/pg_connection.h"

namespace pk10 {

// The store replicas share: PostgreSQL through libpq. A new draw is announced on the channel
// "pk10_draws" in the transaction that stores it; the right to publish is a session advisory
// lock, released by PostgreSQL when its holder's connection ends.
class PgDrawStore : public DrawStore {
public:
    static std::unique_ptr<PgDrawStore> open(const std::string& uri, std::string& error);
    ~PgDrawStore() override;
    PgDrawStore(const PgDrawStore&) = delete;
    PgDrawStore& operator=(const PgDrawStore&) = delete;

    bool shared() const override { return true; }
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
    bool holdSourceRight(std::string& error) override;

    // The schema version this build creates and migrates to.
    static constexpr int kSchemaVersion = 4;

private:
    explicit PgDrawStore(std::string uri);
    bool migrate(std::string& error);
    // Runs a query of draws (period, draw_time, numbers) on the query connection.
    bool select(const std::string& sql, const std::vector<std::string>& params,
                std::vector<StoredDraw>& draws, std::string& error);

    std::mutex queryMutex_;
    PgConnection query_;
    // Only the thread that waits for news uses this one.
    PgConnection listener_;
    bool listening_ = false;
    // Only the publishing thread uses this one: it holds the advisory lock.
    PgConnection sourceLock_;
    bool holdingRight_ = false;
};

}  // namespace pk10
