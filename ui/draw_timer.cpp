/*
 * Turns DrawClock's countdown and polls into view updates and plan input. It gathers every draw
 * one tick takes into a single list for the listener.
 */
#include "ui/draw_timer.h"

#include "ui/draw_batch.h"
#include "ui/shell_texts.h"

namespace pk10 {

void DrawTimer::tick() {
    // Ticks 0 and 1 only count, and the third does the work, so at 100 ms the countdown refreshes
    // every 300 ms.
    if (tickCounter_ < 2) {
        ++tickCounter_;
        return;
    }
    tickCounter_ = 0;
    const std::string text = clock_->countdownText();
    if (!text.empty()) {
        view_->setCountdownText(text);
        return;
    }
    // Pumping once lets the drawing text show before the poll waits on the service.
    view_->setCountdownText(std::string(kDrawingText));
    pump_->pumpOnce();
    const bool accepted = clock_->poll(*latest_);
    // Only a change of reachability is passed to the view.
    if (clock_->serviceUnreachable() != shownUnreachable_) {
        shownUnreachable_ = !shownUnreachable_;
        view_->showServiceUnreachable(shownUnreachable_);
    }
    if (!accepted) {
        return;
    }
    const Draw draw = latest_->draw;
    std::vector<Draw> taken;
    takeMissedDraws(draw, taken);
    view_->showLatestDraw(std::string(kCurrentPeriodCaption) + periodText(draw.period),
                          draw.numbers);
    pump_->pumpOnce();
    // Nothing newer is waiting here, so liveness depends only on whether the next draw was due
    // when the service sent this one.
    if (DrawBatch::isLive({draw.period, latest_->serviceTime, latest_->nextDrawTime}, false)) {
        plans_->onNewDraw(draw);
    } else {
        plans_->onMissedDraw(draw);
    }
    history_->push_front(draw);
    view_->addHistoryRow(periodText(draw.period), draw.numbers);
    taken.push_back(draw);
    if (drawsTaken_) {
        drawsTaken_(taken);
    }
}

void DrawTimer::takeMissedDraws(const Draw& newest, std::vector<Draw>& taken) {
    // With an empty history the gap cannot be known, so no missed draws are fetched.
    if (history_->empty()) {
        return;
    }
    for (const Draw& draw : missed_->between(history_->front().period, newest.period)) {
        plans_->onMissedDraw(draw);
        history_->push_front(draw);
        view_->addHistoryRow(periodText(draw.period), draw.numbers);
        taken.push_back(draw);
    }
}

}  // namespace pk10
