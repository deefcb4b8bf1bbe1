#pragma once

#include <cstdint>
#include <string>

#include "plans/settled_entry.h"

namespace pk10 {

// One settled live forecast as the record keeps it.
struct LiveRecordEntry {
    std::int64_t madeAt = 0;  // Unix seconds: when the forecast was on screen
    std::string planType;
    std::int32_t span = 0;
    PeriodNumber firstPeriod = kNoPeriod;
    PeriodNumber lastPeriod = kNoPeriod;
    std::string forecast;
    bool hit = false;  // 中, else a final 无
    PeriodNumber resultPeriod = kNoPeriod;
    std::string resultNumbers;   // as the draw carries them
    std::int64_t settledAt = 0;  // Unix seconds

    static LiveRecordEntry from(const SettledEntry& settled) {
        LiveRecordEntry e;
        e.madeAt = settled.entry.madeAt;
        e.planType = settled.planName;
        e.span = settled.span;
        e.firstPeriod = settled.entry.firstPeriod;
        e.lastPeriod = settled.entry.lastPeriod;
        e.forecast = settled.entry.forecast;
        e.hit = settled.entry.state == EntryState::Hit;
        e.resultPeriod = settled.entry.resultPeriod;
        e.resultNumbers = settled.entry.resultDraw;
        e.settledAt = settled.settledAt;
        return e;
    }
    // "中" or "无".
    const char* stateText() const { return hit ? "中" : "无"; }

    bool operator==(const LiveRecordEntry&) const = default;
};

}  // namespace pk10
