/*
 * Keeps the recent draws as an immutable shared snapshot: readers copy a pointer to it, while
 * refresh reloads the draws from a DrawStore and assign swaps a new snapshot in. The newest period
 * is mirrored in an atomic, so newestPeriod reads it without the lock. A listener set with onSwap
 * is called with each new snapshot after the swap, outside the lock.
 */
#include "server/store/draw_cache.h"

namespace pk10 {

DrawCache::DrawCache() : recent_(std::make_shared<const std::vector<StoredDraw>>()) {}

bool DrawCache::refresh(DrawStore& store, std::string& error) {
    // Refreshes run one at a time, so two loads never interleave their swaps.
    std::lock_guard refreshLock(refreshMutex_);
    std::vector<StoredDraw> draws;
    // One more than is kept tells whether the store goes back further.
    if (!store.loadRecent(DrawStore::kRecentCount + 1, draws, error)) {
        return false;
    }
    // With kRecentCount + 1 rows returned the store holds older draws; the extra row is dropped,
    // so the snapshot keeps at most kRecentCount.
    const bool older = draws.size() > DrawStore::kRecentCount;
    if (older) {
        draws.pop_back();
    }
    assign(std::move(draws), older);
    return true;
}

void DrawCache::assign(std::vector<StoredDraw> draws, bool olderInStore) {
    auto snapshot = std::make_shared<const std::vector<StoredDraw>>(std::move(draws));
    // The front of the snapshot is taken as the newest draw; an empty snapshot stores kNoPeriod.
    const std::int64_t newestPeriod = snapshot->empty() ? kNoPeriod : snapshot->front().period;
    {
        std::lock_guard lock(recentMutex_);
        recent_ = snapshot;
        newestPeriod_.store(newestPeriod, std::memory_order_release);
        olderInStore_.store(olderInStore, std::memory_order_release);
    }
    if (listener_) {
        // The listener runs after the lock is released, so it may call recent() without
        // deadlocking.
        listener_(*snapshot);
    }
}

void DrawCache::onSwap(SwapListener listener) {
    listener_ = std::move(listener);
}

std::shared_ptr<const std::vector<StoredDraw>> DrawCache::recent() const {
    std::lock_guard lock(recentMutex_);
    // The copied pointer keeps its snapshot alive after a later swap replaces it.
    return recent_;
}

std::optional<StoredDraw> DrawCache::newest() const {
    const auto draws = recent();
    if (draws->empty()) {
        return std::nullopt;
    }
    return draws->front();
}

std::optional<std::int64_t> DrawCache::newestPeriod() const {
    const std::int64_t period = newestPeriod_.load(std::memory_order_acquire);
    // kNoPeriod marks an empty cache, so it is reported as nullopt.
    if (period == kNoPeriod) {
        return std::nullopt;
    }
    return period;
}

}  // namespace pk10
