/*
 * Drives the plan manager from incoming draws and shows the outcome. feed passes each draw on with
 * the uptime as its seed part and a moment dated by the clock, if one was given. Every entry the
 * manager reports settled then goes to each sink, in the order the sinks were added. Last it
 * repaints the plan box and pumps events once. rebuild replays the stored history from older to
 * newer and then feeds the newest draw as a new one.
 */
#include "plans/plan_controller.h"

#include <algorithm>

#include "plans/plan_statistics.h"

namespace pk10 {

void PlanController::bind(PlanBox& box, std::string_view planName) {
    box_ = &box;
    shownPlanName_ = planName;
}

void PlanController::onNewDraw(const Draw& draw) {
    feed(draw, true);
}

void PlanController::onMissedDraw(const Draw& draw) {
    feed(draw, false);
}

void PlanController::feed(const Draw& draw, bool live) {
    DrawMoment moment;
    if (clock_ != nullptr) {
        // Without a clock the moment keeps its defaults, so nothing opened by this draw is dated
        // as live and no settled entry reaches the sinks.
        moment.at = clock_->unixNow();
        moment.live = live;
    }
    // A refused draw changes nothing; the plan is shown all the same.
    manager_->feedDraw(draw, static_cast<std::int32_t>(uptime_->milliseconds()), {}, moment);
    // takeSettled empties the manager's list, so each settled entry reaches each sink exactly
    // once.
    for (const SettledEntry& settled : manager_->takeSettled()) {
        for (SettledEntrySink* sink : sinks_) {
            sink->entrySettled(settled);
        }
    }
    showPlan();
}

void PlanController::showPlan() {
    if (box_ != nullptr) {
        box_->showText(planBoxText(*manager_, shownPlanName_));
    }
    pump_->pumpOnce();
}

void PlanController::rebuild(int span) {
    manager_->clearEntries();
    manager_->setPlanSpan(span, "", false);
    if (history_->empty()) {
        showPlan();
        return;
    }
    // History is newest first, so index i-1 is older than i-2 and each replayed draw gets the cars
    // of the draw after it. With n=3, [2] is fed with [1]'s cars, then [1] with [0]'s; [0] goes
    // through onNewDraw.
    const std::size_t n = std::min<std::size_t>(50, history_->size());
    for (std::size_t i = n; i >= 2; --i) {
        const Draw& draw = (*history_)[i - 1];
        manager_->feedDraw(draw, draw.drawValue, (*history_)[i - 2].cars);
    }
    onNewDraw(history_->front());
}

}  // namespace pk10
