#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "server/pg_connection.h"
#include "server/spent_keys.h"

namespace pk10 {

// The spent call keys in PostgreSQL's spent_keys table, through a few connections so the I/O
// threads seldom wait for one another.
class PgSpentKeys : public SpentKeys {
public:
    PgSpentKeys(const std::string& uri, int connections);

    Result spend(std::string_view id, std::int64_t expiresAt) override;
    void forgetExpired(std::int64_t now) override;

private:
    struct Slot {
        std::mutex mutex;
        std::unique_ptr<PgConnection> connection;
        bool tuned = false;
    };
    PgConnection::Result run(const std::string& sql, std::initializer_list<std::string> params);

    std::vector<std::unique_ptr<Slot>> slots_;
    std::atomic<std::size_t> next_{0};
};

}  // namespace pk10
