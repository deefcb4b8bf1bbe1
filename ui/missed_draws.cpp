#include "ui/missed_draws.h"

#include <algorithm>

namespace pk10 {

std::vector<Draw> MissedDraws::between(PeriodNumber lastPeriod, PeriodNumber newPeriod) {
    if (lastPeriod <= kNoPeriod || newPeriod - lastPeriod <= 1) {
        return {};
    }
    // The service lists its newest draws; a few more than the gap cover draws it made since.
    const auto count =
        static_cast<std::int32_t>(std::min<PeriodNumber>(newPeriod - lastPeriod + 5, kMaxFetch));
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
