#pragma once

#include <cstdint>
#include <vector>

#include "draws/draw.h"
#include "ui/draw_batch.h"
#include "ui/service_operations.h"

namespace pk10 {

// The draws between the last one the program has and a newer one that skipped them (the program
// was paused, or the service unreachable, for more than a draw): fetched with one "select_draw".
class MissedDraws {
public:
    // The most a "select_draw" may ask for; older missed draws stay a gap.
    static constexpr std::int32_t kMaxFetch = DrawBatch::kMaxMissedFetch;

    explicit MissedDraws(ServiceOperations& service) : service_(&service) {}

    // The draws after `lastPeriod` and before `newPeriod` that the service still has, oldest
    // first; none when the periods follow each other, either is no period, or the fetch fails.
    std::vector<Draw> between(PeriodNumber lastPeriod, PeriodNumber newPeriod);

private:
    ServiceOperations* service_;
};

}  // namespace pk10
