#include "server/store/draw_cache.h"

namespace pk10 {

DrawCache::DrawCache() : recent_(std::make_shared<const std::vector<StoredDraw>>()) {}

bool DrawCache::refresh(DrawStore& store, std::string& error) {
    std::lock_guard refreshLock(refreshMutex_);
    std::vector<StoredDraw> draws;
    if (!store.loadRecent(DrawStore::kRecentCount, draws, error)) {
        return false;
    }
    assign(std::move(draws));
    return true;
}

void DrawCache::assign(std::vector<StoredDraw> draws) {
    auto snapshot = std::make_shared<const std::vector<StoredDraw>>(std::move(draws));
    const std::int64_t newestPeriod = snapshot->empty() ? kNoPeriod : snapshot->front().period;
    {
        std::lock_guard lock(recentMutex_);
        recent_ = snapshot;
        newestPeriod_.store(newestPeriod, std::memory_order_release);
    }
    if (listener_) {
        listener_(*snapshot);
    }
}

void DrawCache::onSwap(SwapListener listener) {
    listener_ = std::move(listener);
}

std::shared_ptr<const std::vector<StoredDraw>> DrawCache::recent() const {
    std::lock_guard lock(recentMutex_);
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
    if (period == kNoPeriod) {
        return std::nullopt;
    }
    return period;
}

}  // namespace pk10
