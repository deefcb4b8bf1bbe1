/*
 * Counts a plan's outcomes and turns them into the text under the plan box: of() tallies the
 * entries, formatHitRate and formatRate round the percentage, and statisticsSentence and
 * planBoxText assemble the lines.
 */
#include "plans/plan_statistics.h"

#include <cmath>
#include <cstdio>

namespace pk10 {

PlanStatistics PlanStatistics::of(const Plan* plan) {
    PlanStatistics statistics;
    // A missing plan reports zero entries, zero hits and zero misses.
    if (plan == nullptr) {
        return statistics;
    }
    statistics.total = plan->entryCount();
    for (const PlanEntry& entry : plan->entries) {
        if (entry.state == EntryState::Hit) {
            ++statistics.hits;
        } else if (entry.state == EntryState::Miss) {
            ++statistics.misses;
        }
    }
    return statistics;
}

std::string formatHitRate(int total, int hits) {
    if (hits == 0) {
        return "0";
    }
    // The zero-hit case returns early, so a plan with no hits never divides by zero here.
    return formatRate(100.0 / (static_cast<double>(total) / hits));
}

std::string formatRate(double percent) {
    // The tiny bias makes values such as 0.125 that sit just below a half in binary round up.
    const double scaled = percent * 100.0 + 1e-12;
    double whole = std::floor(scaled);
    // For 66.6667, scaled is 6666.67; it floors to 6666 and its fraction of .67 lifts it to 6667,
    // which prints as 66.67.
    if (scaled - whole >= 0.5) {
        whole += 1.0;
    }
    char buffer[32];
    // %.13g drops trailing zeros, so 5000 / 100 prints as 50 and 1250 / 100 as 12.5.
    std::snprintf(buffer, sizeof buffer, "%.13g", whole / 100.0);
    return buffer;
}

std::string statisticsSentence(const PlanStatistics& s) {
    return "当前计划统计：总计" + std::to_string(s.total) + "期，中" + std::to_string(s.hits) +
           "期，挂" + std::to_string(s.misses) + "期，中奖率为" + formatHitRate(s.total, s.hits) +
           "%\r\n彩票有风险，投注需谨慎！";
}

std::string planBoxText(const PlanManager& manager, std::string_view planName) {
    // When the lookup yields no plan, of() gives zeros and the sentence still follows the rendered
    // text.
    const Plan* plan = manager.planAt(manager.findPlan(planName));
    return manager.renderPlanNamed(planName) + "\r\n\r\n" +
           statisticsSentence(PlanStatistics::of(plan));
}

}  // namespace pk10
