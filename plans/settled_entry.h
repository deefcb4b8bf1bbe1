#pragma once

#include <cstdint>
#include <string>

#include "plans/plan.h"

namespace pk10 {

// How a draw reaches the plans: `live` when it is the newest draw as it arrives, so the entries
// it opens are forecasts made before any of their periods was drawn; `at` when it was taken
// (Unix seconds).
struct DrawMoment {
    std::int64_t at = 0;
    bool live = false;
};

// A live entry the moment a draw settled it (中 or a final 无).
struct SettledEntry {
    std::string planName;
    std::int32_t span = 0;
    PlanEntry entry;
    std::int64_t settledAt = 0;  // Unix seconds
    // Final misses in a row that end with this entry, as the plan shows them; 0 after a hit.
    std::int32_t missRun = 0;
};

// Where the plan controller hands each settled live entry.
class SettledEntrySink {
public:
    virtual ~SettledEntrySink() = default;
    virtual void entrySettled(const SettledEntry& settled) = 0;
};

}  // namespace pk10
