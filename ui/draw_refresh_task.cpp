/*
 * Loads the draws at start-up. run sets up the plan from the product settings and the formula
 * periods read from the window. loadDraws then polls for the newest draw, fills the history
 * through fetchHistory and shows it. A false return means start-up cannot go on.
 */
#include "ui/draw_refresh_task.h"

#include "protocol/app_settings.h"

#include "ui/shell_texts.h"

namespace pk10 {

bool DrawRefreshTask::run() {
    const ShellContext& c = *context_;
    c.splash->closeStatus();
    const std::int32_t n = c.window->readFormulaPeriods();
    c.planManager->addPlanByType(c.state->product.planType, c.state->product.planName, n);
    // These fixed plan settings are applied before loadDraws rebuilds the plans from the history.
    c.planManager->setMaxEntries(0);
    c.planManager->setHitRate(80);
    c.planManager->setResetAfterMisses(0);
    return loadDraws();
}

bool DrawRefreshTask::loadDraws() {
    const ShellContext& c = *context_;
    c.pump->pumpOnce();
    c.window->setAdvertAddress(c.appSettings->advert1);
    c.pump->pumpOnce();
    NewestDraw newest;
    // The poll's result is not checked: the label below shows whatever newest holds, its default
    // when nothing was accepted.
    c.clock->poll(newest);
    fetchHistory(kHistorySize, *c.history, *c.service, *c.messages);
    if (c.history->empty()) {
        c.messages->showMessage(std::string(kNewestDrawFailedText));
        return false;
    }
    c.window->showLatestDraw(std::string(kCurrentPeriodCaption) + periodText(newest.draw.period),
                             newest.draw.numbers);
    // The history keeps the newest draw at its front, so walking it from the back adds rows oldest
    // first.
    for (auto it = c.history->rbegin(); it != c.history->rend(); ++it) {
        c.window->addHistoryRow(periodText(it->period), it->numbers);
    }
    c.plans->rebuild(c.state->formulaPeriods);
    return true;
}

bool fetchHistory(std::int32_t count, DrawHistory& list, ServiceOperations& service,
                  MessageBoxes& messages) {
    DrawTable table;
    if (!service.selectDraw(count, table)) {
        messages.showMessage(std::string(kRecentDrawsFailedText) + service.lastError());
        return false;
    }
    // A table with fewer than five columns carries no draws.
    std::vector<Draw> rows;
    if (table.rows > 0) {
        auto draws = readDraws(table);
        if (!draws) {
            messages.showMessage(std::string(kRecentDrawsFailedText) + service.lastError());
            return false;
        }
        rows = std::move(*draws);
    }
    // The list is reset to count default draws first, so a short reply leaves defaults at the
    // tail: count 100 with 60 rows leaves 40.
    list.assign(static_cast<std::size_t>(count), Draw{});
    // Rows past `count` are dropped: the list holds exactly `count` records.
    for (std::size_t r = 0; r < rows.size() && r < list.size(); ++r) {
        list[r] = std::move(rows[r]);
    }
    return true;
}

}  // namespace pk10
