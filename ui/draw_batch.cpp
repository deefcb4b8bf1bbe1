/*
 * Sorts a batch of draws against the newest period already held. The constructor keeps each newer
 * period once, in order, in a map. The static helpers then give the missed-draw fetch count and
 * whether the newest draw is live, and callers such as the draw timer can also use them on their
 * own.
 */
#include "ui/draw_batch.h"

#include <algorithm>
#include <map>

#include "draws/service_time.h"

namespace pk10 {

DrawBatch::DrawBatch(PeriodNumber held, const std::vector<BatchDraw>& batch, bool newerWaiting) {
    // A period that came twice counts as its last reply says.
    std::map<PeriodNumber, const BatchDraw*> fresh;
    for (const BatchDraw& draw : batch) {
        if (draw.period > kNoPeriod && draw.period > held) {
            fresh[draw.period] = &draw;
        }
    }
    if (fresh.empty()) {
        return;
    }
    for (const auto& [period, draw] : fresh) {
        periods_.push_back(period);
    }
    const BatchDraw& newest = *fresh.rbegin()->second;
    const std::int32_t missed = missedCount(held, newest.period);
    // The batch fills the gap when every period in it came: then nothing is fetched.
    if (held > kNoPeriod &&
        newest.period - held - 1 > static_cast<PeriodNumber>(fresh.size() - 1)) {
        // Example: held 100 and fresh {101, 103} leave a gap of 2 against one other new period, so
        // fetchCount is missedCount(100, 103) = 2. With {101, 102, 103} the gap equals 2 and
        // nothing is fetched.
        fetchCount_ = missed;
    }
    newestLive_ = isLive(newest, newerWaiting);
}

std::int32_t DrawBatch::missedCount(PeriodNumber held, PeriodNumber newest) {
    if (held <= kNoPeriod || newest - held <= 1) {
        return 0;
    }
    // Capped at kMaxMissedFetch: held 100 and newest 1000 give min(899, 500) = 500.
    return static_cast<std::int32_t>(std::min<PeriodNumber>(newest - held - 1, kMaxMissedFetch));
}

bool DrawBatch::isLive(const BatchDraw& newest, bool newerWaiting) {
    return !newerWaiting && !nextWasDue(newest.serviceTime, newest.nextDrawTime);
}

bool DrawBatch::nextWasDue(std::string_view serviceTime, std::string_view nextDrawTime) {
    const std::optional<ServiceTime> sent = ServiceTime::read(serviceTime);
    const std::optional<ServiceTime> next = ServiceTime::read(nextDrawTime);
    // Equal times count as due, because only a positive interval leaves the draw live.
    return sent && next && sent->msUntil(*next) <= 0;
}

}  // namespace pk10
