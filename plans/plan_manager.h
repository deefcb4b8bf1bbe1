#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/clock.h"
#include "plans/plan.h"
#include "plans/plan_type_patterns.h"
#include "plans/settled_entry.h"
#include "strategies/strategy_registry.h"

namespace pk10 {

// Keeps one plan per plan type and settles their forecasts against every draw. Plans are
// addressed by 1-based index or found by name (first match wins).
class PlanManager {
public:
    PlanManager(RandomGenerator& random, const Uptime& uptime, StrategyRegistry& registry,
                const PlanTypePatterns& patterns)
        : random_(&random), uptime_(&uptime), registry_(&registry), patterns_(&patterns) {}

    void clear();
    void clearEntries();
    void setResetAfterMisses(std::int32_t value) { resetAfterMisses_ = value; }
    void setHitRate(std::int32_t percent) { hitRate_ = percent; }
    // On the plan named `name` when `one`, else on every plan.
    void setPlanSpan(std::int32_t value, std::string_view name, bool one);
    void setPlanDisplayStyle(std::int32_t value, std::string_view name, bool one);
    void setName(std::string_view name);
    void addPlan(const ForecastStrategy& prototype);
    void removePlan(std::string_view name);
    void refreshPlan(Plan& plan) const;
    void setMaxEntries(std::int32_t value) { maxEntries_ = value; }

    std::string renderPlan(const Plan& plan, std::string_view prefix) const;
    // One entry's line of the plan box, without its line end: "101→103期 冠军单双【单】 102期→中";
    // the forecast in 【】 unless the plan shows it once below its entries.
    static std::string entryLine(const PlanEntry& entry, std::string_view prefix,
                                 std::string_view planName, std::int32_t span, bool withForecast);
    // A settled entry's line as the plan box showed it.
    std::string settledLine(const SettledEntry& settled) const;
    bool addPlanByType(std::string_view type, std::string_view name, std::int32_t span);
    // Checks one draw and settles every plan against it; false (and no change) when the draw,
    // or `nextCars` when given, does not hold ten cars. `nextCars` is the following period's
    // draw when it is already known (history replay), else empty. `moment` says whether the
    // draw is the newest as it arrives (the entries it opens are live) and when it was taken.
    bool feedDraw(const Draw& draw, std::int32_t seedPart, const DrawNumbers& nextCars = {},
                  DrawMoment moment = {});
    // The live entries settled since the last call, in the order they were settled.
    std::vector<SettledEntry> takeSettled();
    bool hasRecentStates(const Plan& plan, EntryState state, int window, int need,
                         bool consecutive) const;
    // Opens the entry after `period`.
    void appendEntry(Plan& plan, PeriodNumber period, std::int32_t seed,
                     const DrawNumbers& knownNumbers);

    int findPlan(std::string_view name) const;
    std::string planNameAt(int index) const;
    std::string name() const { return name_; }
    std::int32_t nameSeed() const { return nameSeed_; }
    int planCount() const { return static_cast<int>(plans_.size()); }
    std::int32_t maxEntries() const { return maxEntries_; }
    std::int32_t hitRate() const { return hitRate_; }
    std::int32_t resetAfterMisses() const { return resetAfterMisses_; }
    std::string renderPlanAt(int index) const;
    std::string renderPlanNamed(std::string_view name) const;
    // Replace `out` by a deep copy; `out` stays as it was when there is no such plan.
    void copyPlanAt(int index, Plan& out) const;
    void copyPlanNamed(std::string_view name, Plan& out) const;
    std::string currentForecastAt(int index) const;
    std::string currentForecastNamed(std::string_view name) const;
    // Read-only view of a plan without copying it; nullptr when there is none.
    const Plan* planAt(int index) const;
    // Replaces the entries of the plan named `name` (a session put back as it was); false and
    // no change when there is no such plan.
    bool setPlanEntries(std::string_view name, std::deque<PlanEntry> entries);

    // Name seeds: the leading hex digits of the MD5 of the name's GBK bytes.
    static std::int32_t planNameSeed(std::string_view name);
    static std::int32_t managerNameSeed(std::string_view name);

private:
    Plan* mutablePlanAt(int index);
    void noteSettled(const Plan& plan, const PlanEntry& entry);

    RandomGenerator* random_;
    const Uptime* uptime_;
    StrategyRegistry* registry_;
    const PlanTypePatterns* patterns_;

    std::string name_;
    std::int32_t nameSeed_ = 0;
    std::vector<Plan> plans_;
    std::int32_t maxEntries_ = 0;
    std::int32_t hitRate_ = 80;
    std::int32_t resetAfterMisses_ = 1;
    // The draw being processed: entries opened during a live one are live.
    DrawMoment moment_;
    std::vector<SettledEntry> settled_;
};

}  // namespace pk10
