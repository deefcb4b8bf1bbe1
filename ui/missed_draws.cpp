#include "ui/missed_draws.h"

#include <algorithm>

namespace pk10 {

std::vector<Draw> MissedDraws::between(PeriodNumber lastPeriod, PeriodNumber newPeriod) {
    const std::int32_t gap = DrawBatch::missedCount(lastPeriod, newPeriod);
    if (gap == 0) {
        return {};
    }
    // The service lists its newest draws; a few more than the gap cover the new draw and those
    // it made since.
    const std::int32_t count = std::min(gap + 6, kMaxFetch);
    DrawTable table;
    if (!service_->selectDraw(count, table) || table.rows == 0) {
        return {};
    }
    const auto draws = readDraws(table);
    if (!draws) {
        return {};
    }
    std::vector<Draw> missed;
    for (const Draw& draw : *draws) {
        const bool taken = std::any_of(missed.begin(), missed.end(),
                                       [&](const Draw& d) { return d.period == draw.period; });
        if (draw.period > lastPeriod && draw.period < newPeriod && !taken) {
            missed.push_back(draw);
        }
    }
    std::sort(missed.begin(), missed.end(),
              [](const Draw& a, const Draw& b) { return a.period < b.period; });
    return missed;
}

}  // namespace pk10
