/*
 * Implements the page's PlanSession calls, each of which checks its input and answers a failure
 * object before it feeds the plan controller. start must succeed once before the calls that need a
 * plan; setHistory loads the draws, rebuild, regenerate or resume set up the plan box, and
 * onNewDraw or onMissedDraw feed later draws one at a time. The controller writes back through
 * showText and entrySettled, which this class receives as its PlanBox and SettledEntrySink. shown
 * hands that text and the entries settled since the last answer to the page, then empties them.
 */
#include "web/core/plan_session.h"

#include <sstream>

#include "plans/plan_session_snapshot.h"
#include "plans/plan_statistics.h"
#include "record/record_csv.h"
#include "record/record_summary.h"
#include "ui/draw_notices.h"
#include "ui/live_record_report.h"
#include "ui/shell_texts.h"
#include "web/core/web_answer.h"
#include "web/core/web_draws.h"
#include "web/core/web_record.h"

namespace pk10 {
namespace {

using emscripten::val;

// A forecast is held for one period at least and ten at most.
constexpr int kMinSpan = 1;
constexpr int kMaxSpan = 10;

bool spanFits(int span) {
    return span >= kMinSpan && span <= kMaxSpan;
}

// Gives the range in the failure text, e.g. "the span must be 1..10".
std::string spanRule() {
    return "the span must be " + std::to_string(kMinSpan) + ".." + std::to_string(kMaxSpan);
}

// Only used in resume's mismatch message, where an empty history reads as "none" rather than an
// empty period text.
std::string describedPeriod(PeriodNumber period) {
    return period == kNoPeriod ? std::string("none") : periodText(period);
}

}  // namespace

// Members are built in declaration order (time_, pump_, setup_, history_, controller_), so each
// one is built before the one that takes a reference to it.
PlanSession::PlanSession() : setup_(time_), controller_(setup_.manager, history_, time_, pump_) {}

val PlanSession::start(const std::string& type, int span) {
    if (started()) {
        return failure("the session has its plan already");
    }
    if (!spanFits(span)) {
        return failure(spanRule());
    }
    // The type doubles as the plan's name, and started() goes by that name being non-empty, so an
    // empty type has to be refused here or the session would look unstarted after adding a plan.
    if (type.empty() || !setup_.addProductPlan(type, type, span)) {
        return failure("unknown or refused plan type: " + type);
    }
    // Set only once the plan was added, so after a refused start the session is still unstarted
    // and start may be called again.
    planName_ = type;
    controller_.bind(*this, planName_);
    controller_.recordTo(*this, time_);
    return success();
}

val PlanSession::setHistory(const val& draws) {
    Result<std::vector<Draw>> read = drawsFromJs(draws);
    if (!read) {
        return failure(read.error());
    }
    // Each period must be above the one before; 100, 101, 101 fails with "draw 3: the periods must
    // rise".
    for (std::size_t i = 1; i < read->size(); ++i) {
        if ((*read)[i].period <= (*read)[i - 1].period) {
            return failure("draw " + std::to_string(i + 1) + ": the periods must rise");
        }
    }
    // Cleared only after every draw has passed its checks, so a refused list leaves the old
    // history in place.
    history_.clear();
    const std::size_t kept = std::min(read->size(), kHistoryLimit);
    // Walks the newest `kept` draws oldest first and pushes each to the front, so the newest ends
    // up first: draws 1, 2, 3 with a limit of 2 are held as 3, 2.
    for (auto draw = read->end() - static_cast<std::ptrdiff_t>(kept); draw != read->end(); ++draw) {
        history_.push_front(std::move(*draw));
    }
    return success();
}

val PlanSession::rebuild(int span, double uptime) {
    return replay(span, uptime);
}

val PlanSession::regenerate(int span, double uptime) {
    return replay(span, uptime);
}

val PlanSession::replay(int span, double uptime) {
    if (!started()) {
        return failure("the session has no plan");
    }
    if (!spanFits(span)) {
        return failure(spanRule());
    }
    // Set before the replay, so the forecast of the newest draw, fed as live, is seeded with the
    // page's time.
    time_.setUptime(uptime);
    controller_.rebuild(span);
    return shown();
}

val PlanSession::onNewDraw(const val& draw, double uptime) {
    return take(draw, true, uptime);
}

val PlanSession::onMissedDraw(const val& draw, double uptime) {
    return take(draw, false, uptime);
}

val PlanSession::take(const val& draw, bool live, double uptime) {
    if (!started()) {
        return failure("the session has no plan");
    }
    Result<Draw> read = drawFromJs(draw);
    if (!read) {
        return failure(read.error());
    }
    // Each draw settles the plan once and in period order, so every forecast meets its own draw.
    if (!history_.empty() && read->period <= history_.front().period) {
        return failure("draw " + periodText(read->period) + " is not after the newest held, " +
                       periodText(history_.front().period));
    }
    // The uptime is set after every check has passed, so a refused draw changes nothing.
    time_.setUptime(uptime);
    if (live) {
        controller_.onNewDraw(*read);
    } else {
        controller_.onMissedDraw(*read);
    }
    // The draw joins the history only after the controller has taken it.
    history_.push_front(std::move(*read));
    // The 501st draw drops the oldest, so at most kHistoryLimit draws are held.
    if (history_.size() > kHistoryLimit) {
        history_.pop_back();
    }
    return shown();
}

val PlanSession::snapshot() const {
    if (!started()) {
        return failure("the session has no plan");
    }
    // The newest period is stored in the snapshot (kNoPeriod with no draws) so that resume can
    // check it against the history.
    const Result<PlanSessionSnapshot> taken = PlanSessionSnapshot::take(
        setup_, planName_, history_.empty() ? kNoPeriod : history_.front().period);
    if (!taken) {
        return failure(taken.error());
    }
    val result = success();
    result.set("snapshot", taken->text());
    return result;
}

val PlanSession::resume(const std::string& snapshot, double uptime) {
    if (!started()) {
        return failure("the session has no plan");
    }
    const Result<PlanSessionSnapshot> read = PlanSessionSnapshot::read(snapshot, setup_, planName_);
    if (!read) {
        return failure(read.error());
    }
    const PeriodNumber newest = history_.empty() ? kNoPeriod : history_.front().period;
    // This check and the read above both run before restoreInto, so a refused snapshot leaves the
    // plan as it was.
    if (read->newestPeriod() != newest) {
        return failure("the snapshot's newest draw is " + describedPeriod(read->newestPeriod()) +
                       ", the history's " + describedPeriod(newest));
    }
    if (Result<void> restored = read->restoreInto(setup_); !restored) {
        return failure(restored.error());
    }
    time_.setUptime(uptime);
    controller_.showPlan();
    return shown();
}

std::string PlanSession::newestPeriod() const {
    return history_.empty() ? std::string() : periodText(history_.front().period);
}

void PlanSession::showText(std::string_view text) {
    text_ = text;
}

void PlanSession::entrySettled(const SettledEntry& settled) {
    settled_.push_back(settled);
}

// Each settled entry is reported once, in the answer to the call that settled it, because the list
// is emptied after it is copied out.
val PlanSession::shown() {
    val settled = val::array();
    for (const SettledEntry& entry : settled_) {
        val described = recordEntryToJs(LiveRecordEntry::from(entry));
        // The same line goes into the answer and into the notice text built from it.
        const std::string line = setup_.manager.settledLine(entry);
        described.set("line", line);
        described.set("notice", DrawNotices::noticeBody(line, entry));
        settled.call<void>("push", described);
    }
    settled_.clear();
    val result = success();
    result.set("text", text_);
    result.set("settled", settled);
    return result;
}

val PlanSession::recordReport(const val& entries) const {
    const Result<std::vector<LiveRecordEntry>> read = recordEntriesFromJs(entries);
    if (!read) {
        return failure(read.error());
    }
    const PlanManager& manager = setup_.manager;
    const RecordSummary summary = RecordSummary::of(*read);
    // Before start the name is empty and the plan may be null; span then reads 0.
    const Plan* plan = manager.planAt(manager.findPlan(planName_));
    const PlanStatistics statistics = PlanStatistics::of(plan);
    const int span = plan != nullptr ? plan->span : 0;
    val result = success();
    result.set("total", summary.total);
    result.set("hits", summary.hits);
    result.set("misses", summary.misses);
    result.set("longestMissRun", summary.longestMissRun);
    result.set("currentMissRun", summary.currentMissRun);
    result.set("summaryLine", summaryLine(summary));
    result.set("liveRate", formatHitRate(summary.total, summary.hits) + "%");
    result.set("planRate", formatHitRate(statistics.total, statistics.hits) + "%");
    result.set("span", span);
    // The chance is a fraction, so 0.25 is sent as 25 and shown as a percent; with no chance
    // known, chancePercent is -1 and the text is kUnknownChanceRate.
    if (const auto chance = chanceRate(planName_, span, setup_.patterns)) {
        result.set("chancePercent", *chance * 100.0);
        result.set("chanceRate", formatPercent(*chance * 100.0) + "%");
    } else {
        result.set("chancePercent", -1);
        result.set("chanceRate", std::string(kUnknownChanceRate));
    }
    val points = val::array();
    for (const RatePoint& point : runningRate(*read, kChartPoints)) {
        val shown = val::object();
        shown.set("count", point.count);
        shown.set("percent", point.percent);
        points.call<void>("push", shown);
    }
    result.set("points", points);
    return result;
}

val PlanSession::recordCsv(const val& entries) const {
    const Result<std::vector<LiveRecordEntry>> read = recordEntriesFromJs(entries);
    if (!read) {
        return failure(read.error());
    }
    std::ostringstream out;
    // time_ gives the local times in the browser's zone.
    writeRecordCsv(*read, time_, out);
    val result = success();
    result.set("text", out.str());
    return result;
}

}  // namespace pk10
