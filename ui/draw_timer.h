#pragma once

#include <functional>
#include <vector>

#include "base/event_pump.h"
#include "draws/draw.h"
#include "plans/plan_controller.h"
#include "ui/draw_clock.h"
#include "ui/main_view.h"
#include "ui/missed_draws.h"

namespace pk10 {

// The handler of 时钟_剩余开奖时间 (100 ms): on every third tick it updates the countdown and,
// once the due time has passed, polls; a new draw goes to the labels, the plan, the draw
// history and the top of the history list, in that order. When it skipped draws, those are
// fetched and taken first, in period order, each into the plan, the history and the list. The
// new draw is live unless its next draw was due by the time the service sent it (DrawBatch).
class DrawTimer {
public:
    // Told of the draws one tick took, oldest first, once they are in the plans and the history.
    using DrawsTaken = std::function<void(const std::vector<Draw>& draws)>;

    DrawTimer(DrawClock& clock, MissedDraws& missed, MainView& view, EventPump& pump,
              PlanController& plans, NewestDraw& latest, DrawHistory& history)
        : clock_(&clock),
          missed_(&missed),
          view_(&view),
          pump_(&pump),
          plans_(&plans),
          latest_(&latest),
          history_(&history) {}

    void tick();
    void onDrawsTaken(DrawsTaken listener) { drawsTaken_ = std::move(listener); }

private:
    void takeMissedDraws(const Draw& newest, std::vector<Draw>& taken);

    DrawClock* clock_;
    MissedDraws* missed_;
    MainView* view_;
    EventPump* pump_;
    PlanController* plans_;
    NewestDraw* latest_;
    DrawHistory* history_;
    int tickCounter_ = 0;
    bool shownUnreachable_ = false;
    DrawsTaken drawsTaken_;
};

}  // namespace pk10
