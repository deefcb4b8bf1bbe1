#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "server/store/draw_store.h"

namespace pk10 {

// The newest draws in memory, read by every request without touching the store; refreshed
// after this process publishes and when the store announces a draw from another process.
class DrawCache {
public:
    DrawCache();

    // Reloads the newest DrawStore::kRecentCount draws; false with a message when the store
    // cannot be read (the cache keeps what it had).
    bool refresh(DrawStore& store, std::string& error);
    // Replaces the contents (newest first): what refresh does after its read. `olderInStore`:
    // the store holds draws older than these.
    void assign(std::vector<StoredDraw> draws, bool olderInStore = false);

    // Told of each snapshot swapped in, in order, on the thread that swapped it; must not block
    // (the draw source and the store's announcements wait on it). Set before the refreshes
    // start.
    using SwapListener = std::function<void(const std::vector<StoredDraw>& snapshot)>;
    void onSwap(SwapListener listener);

    // Newest first; a snapshot that later refreshes leave alone.
    std::shared_ptr<const std::vector<StoredDraw>> recent() const;
    std::optional<StoredDraw> newest() const;
    // The period of newest(), without taking a lock: asked for by every client every few
    // seconds.
    std::optional<std::int64_t> newestPeriod() const;
    // Whether the store held draws older than the snapshot when it was read (once true, it
    // stays so: the store only grows).
    bool olderInStore() const { return olderInStore_.load(std::memory_order_acquire); }

private:
    static constexpr std::int64_t kNoPeriod = std::numeric_limits<std::int64_t>::min();
    // Refreshes run one at a time so snapshots are published in the order they were read.
    std::mutex refreshMutex_;
    mutable std::mutex recentMutex_;
    std::shared_ptr<const std::vector<StoredDraw>> recent_;
    std::atomic<std::int64_t> newestPeriod_{kNoPeriod};
    std::atomic<bool> olderInStore_{false};
    SwapListener listener_;
};

}  // namespace pk10
