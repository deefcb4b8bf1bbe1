/*
 * Keeps the draws for the 走势 window, newest first. load asks the service and falls back to the
 * program's history when the answer is missing or empty. takeNewDraws adds history draws newer
 * than those held, or reloads the history, then calls the listener. Growth is trimmed to
 * kMaxDraws.
 */
#include "ui/trend_feed.h"

#include <algorithm>

#include "ui/shell_texts.h"

namespace pk10 {
void TrendFeed::load(int count, bool fresh) {
    count = std::clamp(count, 1, kMaxDraws);
    if (loading_) {
        return;
    }
    // A set already fetched from the service that is at least this large serves a smaller count
    // without asking again.
    if (!fresh && fromService_ && asked_ >= count) {
        return;
    }
    // The flag is held across the call so that a call made while events run during it returns at
    // once.
    loading_ = true;
    DrawTable table;
    const bool answered = service_->selectDraw(count, table);
    loading_ = false;
    std::optional<std::vector<Draw>> records;
    if (answered && table.rows > 0) {
        records = readDraws(table);
    }
    if (!records || records->empty()) {
        useHistory();
        return;
    }
    draws_.assign(records->begin(), records->end());
    asked_ = count;
    fromService_ = true;
    notice_.clear();
    // Draws the program took while the service answered.
    mergeHistory();
}

std::vector<Draw> TrendFeed::newest(int count) const {
    // A negative count counts as zero. Reading the last n entries of the newest-first list
    // backwards yields them oldest first.
    const auto n = std::min(draws_.size(), static_cast<std::size_t>(std::max(count, 0)));
    return {draws_.rend() - static_cast<std::ptrdiff_t>(n), draws_.rend()};
}

void TrendFeed::takeNewDraws() {
    if (fromService_) {
        mergeHistory();
    } else {
        useHistory();
    }
    if (listener_) {
        listener_();
    }
}

void TrendFeed::mergeHistory() {
    std::vector<const Draw*> newer;
    for (const Draw& draw : *history_) {
        // The history is walked newest first and stops at the first draw not newer than the held
        // front. With nothing held, all of it is taken.
        if (!draws_.empty() && draw.period <= draws_.front().period) {
            break;
        }
        newer.push_back(&draw);
    }
    // Pushing the collected draws oldest first to the front keeps draws_ newest first.
    for (auto it = newer.rbegin(); it != newer.rend(); ++it) {
        draws_.push_front(**it);
    }
    while (draws_.size() > static_cast<std::size_t>(kMaxDraws)) {
        draws_.pop_back();
    }
}

void TrendFeed::useHistory() {
    draws_ = *history_;
    fromService_ = false;
    asked_ = 0;
    notice_ = trendOwnDrawsText(draws_.size());
}

}  // namespace pk10
