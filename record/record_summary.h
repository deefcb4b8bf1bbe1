#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "plans/plan_type_patterns.h"
#include "record/live_record_entry.h"

namespace pk10 {

// How the recorded live forecasts did.
struct RecordSummary {
    int total = 0;
    int hits = 0;
    int misses = 0;
    int longestMissRun = 0;  // most 无 in a row
    int currentMissRun = 0;  // 无 in a row at the newest end

    static RecordSummary of(const std::vector<LiveRecordEntry>& entries);
};

// "实测：共N期，中X期，挂Y期，实测中奖率Z%", the rate rounded like the plan's statistics.
std::string summaryLine(const RecordSummary& summary);

// One point of the running live hit rate: after `count` entries, `percent` of them hit.
struct RatePoint {
    int count = 0;
    double percent = 0;
};

// The running hit rate over the entries (oldest first), at most about `maxPoints` points: every
// k-th entry and always the last, so a chart of 100,000 entries stays light.
std::vector<RatePoint> runningRate(const std::vector<LiveRecordEntry>& entries, int maxPoints);

// The chance of a hit for a forecast of plan type `type` held `span` periods when it is a coin
// toss each period (odd/even or big/small of one position: 1 − 0.5ⁿ), as a fraction;
// nullopt for plan types whose chance this does not know.
std::optional<double> chanceRate(std::string_view type, int span, const PlanTypePatterns& patterns);

// A percentage rounded to two decimals without trailing zeros, as the statistics write rates.
std::string formatPercent(double percent);

}  // namespace pk10
