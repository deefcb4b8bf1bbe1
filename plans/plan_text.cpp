/*
 * Renders plan entries as the text lines that the plan box and settlement messages show.
 * renderPlan and settledLine both go through entryLine, which writes one entry's period range,
 * plan name, optional forecast and outcome.
 */
#include "plans/plan_manager.h"

namespace pk10 {

std::string PlanManager::entryLine(const PlanEntry& entry, std::string_view prefix,
                                   std::string_view planName, std::int32_t span,
                                   bool withForecast) {
    std::string text;
    text.reserve(prefix.size() + planName.size() + 48);
    text += std::to_string(entry.firstPeriod);
    // A one-period plan shows only its first period, e.g. 101期; longer spans add →103.
    if (span != 1) {
        text += "→";
        text += std::to_string(entry.lastPeriod);
    }
    text += "期 ";
    text += prefix;
    text += planName;
    if (withForecast) {
        text += "【";
        text += entry.forecast;
        text += "】 ";
    } else {
        // Without the forecast, a single space separates the name from the outcome.
        text += " ";
    }
    switch (entry.state) {
        case EntryState::Miss:
            text += std::to_string(entry.resultPeriod);
            text += "期→无";
            break;
        case EntryState::Hit:
            text += std::to_string(entry.resultPeriod);
            text += "期→中";
            break;
        // Any state other than Hit and Miss counts as still open and shows 等开, with no result
        // period.
        default:
            text += "等开";
            break;
    }
    return text;
}

std::string PlanManager::settledLine(const SettledEntry& settled) const {
    const Plan* plan = planAt(findPlan(settled.planName));
    // A settled entry whose plan is no longer found is shown with its forecast in the line.
    const bool withForecast = plan == nullptr || plan->displayStyle != 2;
    // The manager's own name_ is the prefix written before the plan name.
    return entryLine(settled.entry, name_, settled.planName, settled.span, withForecast);
}

// The plan box text: one line per entry, oldest first, e.g.
//   101→103期 冠军单双【单】 102期→中
// Plans that show their forecast once (display style 2) end with a blank line and the current
// forecast indented by one space.
std::string PlanManager::renderPlan(const Plan& plan, std::string_view prefix) const {
    std::string text;
    const bool oneLine = plan.displayStyle != 2;
    text.reserve(plan.entries.size() * (plan.name.size() + prefix.size() + 48));
    for (const PlanEntry& entry : plan.entries) {
        text += entryLine(entry, prefix, plan.name, plan.span, oneLine);
        text += "\r\n";
    }
    // The footer is added only when there are entries, since back() needs one; the forecast it
    // shows is the newest entry's.
    if (!oneLine && !plan.entries.empty()) {
        text += "\r\n\r\n ";
        text += plan.entries.back().forecast;
        text += "\r\n";
    }
    return text;
}

}  // namespace pk10
