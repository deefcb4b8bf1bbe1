#pragma once

#include <string>
#include <vector>

#include "base/clock.h"
#include "plans/plan_manager.h"
#include "record/live_recorder.h"
#include "record/record_summary.h"

namespace pk10 {

// What the 实测记录 window shows: the recorded live entries with their summary beside the rate
// the plan box shows now and the chance rate of the plan type, and the running rate for the
// chart.
struct LiveRecordReport {
    std::vector<LiveRecordEntry> entries;  // oldest first
    RecordSummary summary;
    std::string summaryLine;    // "实测：共N期，中X期，挂Y期，实测中奖率Z%"
    std::string liveRate;       // "Z%"
    std::string planRate;       // the plan box's rate now, "R%"
    std::string chanceRate;     // "C%", or "—" for a plan type whose chance is not known
    double chancePercent = -1;  // below 0 when not known
    int span = 0;
    std::vector<RatePoint> points;  // running live hit rate, oldest first
    std::string notice;             // why the record is missing or incomplete; empty when fine
    const Clock* clock = nullptr;   // for the local times
};

// The most points the chart draws; more entries are thinned.
inline constexpr int kChartPoints = 2000;

// Reads the record anew (other programs may have added to it) and puts the report together for
// the plan `planName`.
LiveRecordReport buildLiveRecordReport(LiveRecorder& recorder, const PlanManager& plans,
                                       std::string_view planName, const PlanTypePatterns& patterns,
                                       const Clock& clock);

}  // namespace pk10
