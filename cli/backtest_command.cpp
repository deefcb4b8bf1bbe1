/*
 * Adds the "backtest" subcommand, which runs one plan type over a CSV file of draws and prints the
 * plan's box text. runBacktest checks the span, reads the draws, then registers the plan in a
 * PlanSetup. It then either feeds every draw to the manager in file order, or with --shaped
 * rebuilds a controller from the newest 50 draws. Exit code 2 means a bad argument or a refused
 * plan, 1 an unreadable file, and 0 success.
 */
#include "cli/backtest_command.h"

#include "cli/draw_file.h"
#include "plans/plan_controller.h"
#include "plans/plan_setup.h"
#include "plans/plan_statistics.h"

namespace pk10 {
namespace {

// A forecast is held for at least one period and at most ten.
constexpr int kMinSpan = 1;
constexpr int kMaxSpan = 10;

// Keeps only the latest text passed to showText, so shapedText returns whatever the rebuild showed
// last, or an empty string if nothing was shown.
struct CapturingBox final : PlanBox {
    void showText(std::string_view text) override { shown = text; }
    std::string shown;
};

std::string shapedText(PlanSetup& setup, const Uptime& uptime, const BacktestOptions& options,
                       const std::vector<Draw>& draws) {
    // The file is oldest first, so the reverse iterators take its last draws newest first: of 120
    // draws, the history holds draws 120 down to 71; a shorter file gives all its draws.
    const std::size_t newest = std::min<std::size_t>(50, draws.size());
    const DrawHistory history(draws.rbegin(), draws.rbegin() + static_cast<std::ptrdiff_t>(newest));
    NoEventPump pump;
    CapturingBox box;
    PlanController controller(setup.manager, history, uptime, pump);
    controller.bind(box, options.type);
    controller.rebuild(options.span);
    return box.shown;
}

}  // namespace

int runBacktest(const BacktestOptions& options, std::ostream& out, std::ostream& err) {
    // CLI::Range checks the same bounds when parsing, but runBacktest is a plain function and can
    // be called with other options.
    if (options.span < kMinSpan || options.span > kMaxSpan) {
        err << "pk10-plan: --span must be " << kMinSpan << ".." << kMaxSpan << "\n";
        return 2;
    }
    const std::optional<std::vector<Draw>> draws = readDrawFile(options.drawsFile, err);
    if (!draws) {
        return 1;
    }
    SystemUptime uptime;
    PlanSetup setup(uptime);
    if (!setup.addProductPlan(options.type, options.type, options.span)) {
        err << "pk10-plan: unknown or refused plan type: " << options.type << "\n";
        return 2;
    }
    if (options.shaped) {
        out << shapedText(setup, uptime, options, *draws) << "\r\n";
        return 0;
    }
    // Draws are fed in file order, oldest first.
    for (const Draw& draw : *draws) {
        setup.manager.feedDraw(draw, draw.drawValue);
    }
    out << planBoxText(setup.manager, options.type) << "\r\n";
    return 0;
}

void addBacktestCommand(CLI::App& app, std::ostream& out, std::ostream& err, int& exitCode) {
    // Shared because the callback lambda, which outlives this function, must still reach the
    // parsed values when the subcommand runs.
    auto options = std::make_shared<BacktestOptions>();
    CLI::App* command =
        app.add_subcommand("backtest", "Run a plan over a file of real draws and print it");
    command->add_option("type", options->type, "Plan type, e.g. 冠军单双")->required();
    command->add_option("--draws", options->drawsFile, "CSV of draws, oldest first")->required();
    command->add_option("--span", options->span, "Periods a forecast is held")
        ->capture_default_str()
        ->check(CLI::Range(kMinSpan, kMaxSpan));
    command->add_flag("--shaped", options->shaped,
                      "Rebuild from the newest 50 draws as the program does at start-up");
    command->callback(
        [options, &out, &err, &exitCode] { exitCode = runBacktest(*options, out, err); });
}

}  // namespace pk10
