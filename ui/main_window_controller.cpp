/*
 * Runs the main window's start-up and handles the period switch, plan clearing and advert
 * navigation, all through the shared shell context. create must run first: it opens the settings
 * file, restores the formula period count into the state, and sets state.startupDone, which
 * onAdvertNavigate checks.
 */
#include "ui/main_window_controller.h"

#include <string>

#include "base/text_rules.h"
#include "ui/shell_texts.h"
#include "ui/startup_tasks.h"

namespace pk10 {

bool MainWindowController::create(const std::filesystem::path& workingDirectory) {
    const ShellContext& c = *context_;
    ShellState& state = *c.state;
    MainWindow& window = *c.window;

    *settings_ = SettingsFile::inDirectory(workingDirectory, state.product.title);
    settings_->setHidden();
    const std::int32_t stored =
        textToInt(settings_->read(kFormulaPeriodsKey, std::to_string(kDefaultFormulaPeriods)));
    // The stored count is 1-based and the box's index 0-based; the state takes its count back from
    // what the box actually selected, so it matches what the window shows.
    window.selectFormulaItem(stored - 1);
    state.formulaPeriods = window.selectedFormulaItem() + 1;

    c.splash->showStatus(kConnectingText);
    window.setTitle(state.product.title);
    window.setPeriodPanelWhite();
    window.clearHistoryRows();

    // The draw refresh runs only after app init succeeds; either failing destroys the window
    // before the draw timer starts or startupDone is set.
    if (!tasks_->runAppInit(window, window.planBox()) || !tasks_->runDrawRefresh()) {
        window.destroyWindow();
        return false;
    }
    window.setDrawTimerRunning(true);
    state.startupDone = true;
    c.splash->closeStatus();
    window.showAndActivate();
    return true;
}

void MainWindowController::onSwitchPeriods() {
    ShellState& state = *context_->state;
    const std::int32_t n = context_->window->readFormulaPeriods();
    // An unchanged count writes no setting and rebuilds no plans.
    if (n == state.formulaPeriods) {
        return;
    }
    state.formulaPeriods = n;
    settings_->write(kFormulaPeriodsKey, std::to_string(n));
    context_->plans->rebuild(state.formulaPeriods);
}

void MainWindowController::onClearPlans() {
    context_->plans->regenerate(context_->state->formulaPeriods);
    context_->messages->showMessage(kPlansClearedText);
}

bool MainWindowController::onAdvertNavigate(std::string_view address) {
    // Before start-up completes, navigations proceed inside the box; afterwards the address goes
    // to the opener and the box stays on its page.
    if (!context_->state->startupDone) {
        return true;
    }
    context_->opener->open(address);
    return false;
}

}  // namespace pk10
