/*
 * Derives figures from the live record: hit and miss counts with runs of misses, a one-line
 * summary, a thinned running hit rate for a chart, and the chance of a hit for coin-toss plan
 * types. Entries are read oldest first, so the last is the newest.
 */
#include "record/record_summary.h"

#include <algorithm>
#include <cmath>

#include "base/text_rules.h"
#include "plans/plan_statistics.h"

namespace pk10 {

// A hit resets the current run; each miss lengthens it and lifts the longest run when passed. Hit,
// miss, miss, hit, miss gives longest 2 and current 1.
RecordSummary RecordSummary::of(const std::vector<LiveRecordEntry>& entries) {
    RecordSummary s;
    s.total = static_cast<int>(entries.size());
    for (const LiveRecordEntry& entry : entries) {
        if (entry.hit) {
            ++s.hits;
            s.currentMissRun = 0;
        } else {
            ++s.misses;
            s.longestMissRun = std::max(s.longestMissRun, ++s.currentMissRun);
        }
    }
    return s;
}

std::string summaryLine(const RecordSummary& s) {
    return "实测：共" + std::to_string(s.total) + "期，中" + std::to_string(s.hits) + "期，挂" +
           std::to_string(s.misses) + "期，实测中奖率" + formatHitRate(s.total, s.hits) + "%";
}

std::vector<RatePoint> runningRate(const std::vector<LiveRecordEntry>& entries, int maxPoints) {
    std::vector<RatePoint> points;
    const int n = static_cast<int>(entries.size());
    if (n == 0) {
        return points;
    }
    // n over maxPoints rounded up, maxPoints below 1 taken as 1: n = 1000 and maxPoints = 300 give
    // step 4, so points at 1, 4, 8 … 1000, 251 in all.
    const int step = std::max(1, (n + std::max(1, maxPoints) - 1) / std::max(1, maxPoints));
    points.reserve(static_cast<std::size_t>(n / step + 2));
    int hits = 0;
    for (int i = 1; i <= n; ++i) {
        hits += entries[static_cast<std::size_t>(i - 1)].hit ? 1 : 0;
        if (i % step == 0 || i == n || i == 1) {
            points.push_back({i, 100.0 * hits / i});
        }
    }
    return points;
}

// Pick, top-positions group and car-position types are refused; otherwise the type must name 冠, 亚,
// 季 or position 1 to 10. Span 3 gives 1 − 0.125 = 0.875.
std::optional<double> chanceRate(std::string_view type, int span,
                                 const PlanTypePatterns& patterns) {
    if (span < 1 || patterns.match(PlanTypePatterns::PositionPick, type) ||
        patterns.match(PlanTypePatterns::TopPositionsGroup, type) ||
        patterns.match(PlanTypePatterns::CarPosition, type)) {
        return std::nullopt;
    }
    const auto word = patterns.match(PlanTypePatterns::PositionWord, type);
    if (!word) {
        return std::nullopt;
    }
    const std::string& position = (*word)[0];
    const std::int32_t number = textToInt(position);
    if (position != "冠" && position != "亚" && position != "季" && (number < 1 || number > 10)) {
        return std::nullopt;
    }
    // Five of the ten cars are odd (and five big), so each period is an even chance.
    return 1.0 - std::pow(0.5, span);
}

std::string formatPercent(double percent) {
    return formatRate(percent);
}

}  // namespace pk10
