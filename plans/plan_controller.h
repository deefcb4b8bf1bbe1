#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/clock.h"
#include "base/event_pump.h"
#include "draws/draw.h"
#include "plans/plan_box.h"
#include "plans/plan_manager.h"
#include "plans/settled_entry.h"

namespace pk10 {

// Connects the plan manager with the window: feeds each new draw, rebuilds the plans from the
// draw history and shows the product's plan with its statistics in the plan box.
class PlanController {
public:
    PlanController(PlanManager& manager, const DrawHistory& history, const Uptime& uptime,
                   EventPump& pump)
        : manager_(&manager), history_(&history), uptime_(&uptime), pump_(&pump) {}

    void bind(PlanBox& box, std::string_view planName);
    // Where settled live entries go, and the clock that dates them. Without it no entry is live.
    void recordTo(SettledEntrySink& sink, const Clock& clock) {
        sinks_.push_back(&sink);
        clock_ = &clock;
    }
    // One more place settled live entries go, after those before it.
    void alsoTell(SettledEntrySink& sink) { sinks_.push_back(&sink); }
    // Feeds a draw as it arrives (seed part: the uptime), then shows the plan. The entries it
    // opens are live.
    void onNewDraw(const Draw& draw);
    // Feeds a draw that was missed and is taken late, in period order before the newest: it
    // settles entries like any draw, but what it opens is not live (its periods were drawn).
    void onMissedDraw(const Draw& draw);
    void showPlan();
    void regenerate(int span) { rebuild(span); }
    // Drops all entries, sets every plan's span and replays the newest 50 draws of the history,
    // each with the numbers of the draw that followed it; the newest is fed as a new draw.
    void rebuild(int span);

    const std::string& shownPlanName() const { return shownPlanName_; }

private:
    void feed(const Draw& draw, bool live);

    PlanManager* manager_;
    const DrawHistory* history_;
    const Uptime* uptime_;
    EventPump* pump_;
    PlanBox* box_ = nullptr;
    std::vector<SettledEntrySink*> sinks_;
    const Clock* clock_ = nullptr;
    std::string shownPlanName_;
};

}  // namespace pk10
