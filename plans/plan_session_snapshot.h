#pragma once

#include <cstdint>
#include <deque>
#include <string>
#include <string_view>

#include "base/result.h"
#include "draws/draw.h"
#include "plans/plan.h"
#include "plans/plan_setup.h"

namespace pk10 {

// What a plan session keeps so that it can go on after its program starts again exactly as it
// would have gone on: the entries of its plan (the plan box lines, settled and open, with what
// settles the open forecast), the shared generator's state, the formula period count the plan
// was built with and the newest draw the session had taken. Its text is JSON.
//
// A snapshot is only put back into a session of the same plan: reading refuses text that is not
// a snapshot, another format version, another plan type, a plan made otherwise (strategy, its
// positions and counts, display style, the manager's settings), another formula period count,
// periods that do not fit and entries the plan could not have made. A refused snapshot changes
// nothing.
class PlanSessionSnapshot {
public:
    // The version of the text written; other versions are refused.
    static constexpr int kFormatVersion = 1;

    // The snapshot of the plan named `planName` of `setup`, whose newest draw taken is
    // `newestPeriod` (kNoPeriod with none).
    static Result<PlanSessionSnapshot> take(const PlanSetup& setup, std::string_view planName,
                                            PeriodNumber newestPeriod);
    // Reads a snapshot's text for the plan named `planName` of `setup`; nothing is changed.
    static Result<PlanSessionSnapshot> read(std::string_view text, const PlanSetup& setup,
                                            std::string_view planName);

    std::string text() const;
    // Puts the plan's entries and the generator's state into `setup`, whose plan must be the one
    // the snapshot was taken of or read for; refused (and nothing changed) otherwise.
    Result<void> restoreInto(PlanSetup& setup) const;

    const std::string& planType() const { return planType_; }
    std::int32_t formulaPeriods() const { return formulaPeriods_; }
    PeriodNumber newestPeriod() const { return newestPeriod_; }
    const std::deque<PlanEntry>& entries() const { return entries_; }
    std::uint32_t generatorState() const { return generatorState_; }

private:
    PlanSessionSnapshot() = default;

    std::string planType_;
    std::string shape_;  // the plan's shape as compact JSON, as the session describes it
    std::int32_t formulaPeriods_ = 0;
    PeriodNumber newestPeriod_ = kNoPeriod;
    std::deque<PlanEntry> entries_;
    std::uint32_t generatorState_ = 0;
};

}  // namespace pk10
