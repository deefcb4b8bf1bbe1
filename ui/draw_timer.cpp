#include "ui/draw_timer.h"

namespace pk10 {

void DrawTimer::tick() {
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
    view_->setCountdownText("正在开奖……");
    pump_->pumpOnce();
    const bool accepted = clock_->poll(*latest_);
    if (clock_->serviceUnreachable() != shownUnreachable_) {
        shownUnreachable_ = !shownUnreachable_;
        view_->showServiceUnreachable(shownUnreachable_);
    }
    if (!accepted) {
        return;
    }
    const DrawRecord draw = latest_->draw;
    takeMissedDraws(draw);
    view_->showLatestDraw("当前期号：" + draw.period, draw.numbers);
    pump_->pumpOnce();
    plans_->onNewDraw(draw);
    history_->push_front(draw);
    view_->addHistoryRow(draw.period, draw.numbers);
}

void DrawTimer::takeMissedDraws(const DrawRecord& newest) {
    if (history_->empty()) {
        return;
    }
    for (const DrawRecord& draw : missed_->between(history_->front().period, newest.period)) {
        plans_->onMissedDraw(draw);
        history_->push_front(draw);
        view_->addHistoryRow(draw.period, draw.numbers);
    }
}

}  // namespace pk10
