/*
 * Builds what the live-record window shows by reading every recorded entry anew, summarising them,
 * and formatting the live hit rate beside the named plan's current rate and the plan type's chance
 * rate. The entries are then thinned into chart points. A failed read leaves the entries empty,
 * and its error becomes the notice unless the recorder already reported a problem.
 */
#include "ui/live_record_report.h"

#include "plans/plan_statistics.h"
#include "ui/shell_texts.h"

namespace pk10 {

LiveRecordReport buildLiveRecordReport(LiveRecorder& recorder, const PlanManager& plans,
                                       std::string_view planName, const PlanTypePatterns& patterns,
                                       const Clock& clock) {
    LiveRecordReport report;
    report.clock = &clock;
    report.notice = recorder.problem();
    // The recorder's own problem wins; a read failure fills the notice only while it is still
    // empty.
    if (LiveRecord* record = recorder.record()) {
        if (auto entries = record->readAll()) {
            report.entries = std::move(*entries);
        } else if (report.notice.empty()) {
            report.notice = recordReadFailedText(record->lastError());
        }
    }
    report.summary = RecordSummary::of(report.entries);
    report.summaryLine = summaryLine(report.summary);
    report.liveRate = formatHitRate(report.summary.total, report.summary.hits) + "%";
    // The plan found may be null, which is why span falls back to 0 below.
    const Plan* plan = plans.planAt(plans.findPlan(planName));
    const PlanStatistics shown = PlanStatistics::of(plan);
    report.planRate = formatHitRate(shown.total, shown.hits) + "%";
    report.span = plan != nullptr ? plan->span : 0;
    // Without a known chance, chancePercent keeps its default below zero and the text is the
    // unknown marker; a known fraction such as 0.25 becomes 25.0.
    if (const auto chance = chanceRate(planName, report.span, patterns)) {
        report.chancePercent = *chance * 100.0;
        report.chanceRate = formatPercent(report.chancePercent) + "%";
    } else {
        report.chanceRate = kUnknownChanceRate;
    }
    report.points = runningRate(report.entries, kChartPoints);
    return report;
}

}  // namespace pk10
