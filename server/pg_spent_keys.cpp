/*
 * Keeps spent call keys in PostgreSQL through a fixed pool of connection slots, each guarded by
 * its own mutex. run picks a slot, sets the session up once per connection and executes one
 * statement. spend inserts a key and reports whether it was new, and forgetExpired deletes rows
 * past their expiry.
 */
#include "server/pg_spent_keys.h"

#include <algorithm>

#include "protocol/codec.h"

namespace pk10 {

PgSpentKeys::PgSpentKeys(const std::string& uri, int connections) {
    // There is always at least one slot, even when connections is 0 or less.
    for (int i = 0; i < std::max(1, connections); ++i) {
        auto slot = std::make_unique<Slot>();
        slot->connection = std::make_unique<PgConnection>(uri);
        slots_.push_back(std::move(slot));
    }
}

PgConnection::Result PgSpentKeys::run(const std::string& sql,
                                      std::initializer_list<std::string> params) {
    // A free connection if there is one, else wait for the next in turn.
    const std::size_t start = next_.fetch_add(1, std::memory_order_relaxed);
    Slot* slot = nullptr;
    std::unique_lock<std::mutex> lock;
    for (std::size_t i = 0; i < slots_.size() && !slot; ++i) {
        Slot& candidate = *slots_[(start + i) % slots_.size()];
        std::unique_lock<std::mutex> attempt(candidate.mutex, std::try_to_lock);
        if (attempt.owns_lock()) {
            slot = &candidate;
            lock = std::move(attempt);
        }
    }
    if (!slot) {
        slot = slots_[start % slots_.size()].get();
        lock = std::unique_lock<std::mutex>(slot->mutex);
    }
    PgConnection& connection = *slot->connection;
    if (!connection.connected()) {
        // A connection that reports itself not connected has tuned cleared, so the SET is sent
        // again before the statement.
        slot->tuned = false;
    }
    if (!slot->tuned) {
        // A spent key is worth a minute; waiting for the disk on each would cost every call.
        slot->tuned = connection.exec("SET synchronous_commit = off").ok;
    }
    return connection.exec(sql, params);
}

SpentKeys::Result PgSpentKeys::spend(std::string_view id, std::int64_t expiresAt) {
    const auto result =
        run("INSERT INTO spent_keys (id, expires_at) VALUES ($1, $2) ON CONFLICT (id) DO NOTHING",
            {bytesToHex(id), std::to_string(expiresAt)});
    if (!result.ok) {
        return Result::Unavailable;
    }
    // ON CONFLICT DO NOTHING leaves a key that is already present untouched, so 1 affected row
    // means Fresh and 0 means Spent.
    return result.affected == 1 ? Result::Fresh : Result::Spent;
}

void PgSpentKeys::forgetExpired(std::int64_t now) {
    run("DELETE FROM spent_keys WHERE expires_at < $1", {std::to_string(now)});
}

}  // namespace pk10
