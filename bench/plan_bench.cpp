// Costs of the plan work the program does per draw and at start-up, on the real 2018 draws.
#include <benchmark/benchmark.h>

#include <fstream>

#include "draws/draw_csv.h"
#include "plans/plan_controller.h"
#include "plans/plan_setup.h"
#include "plans/plan_statistics.h"

namespace pk10 {
namespace {

// Reads the CSV once on first use and shares it with every benchmark. If reading fails, the list
// is empty.
const std::vector<Draw>& realDraws() {
    static const std::vector<Draw> draws = [] {
        std::ifstream file(PK10_SOURCE_DIR "/data/pk10-draws-2018.csv", std::ios::binary);
        auto read = readDrawCsv(file);
        return read ? std::move(read).value() : std::vector<Draw>{};
    }();
    return draws;
}

// A real draw's cars under another period.
Draw drawAt(PeriodNumber period) {
    const auto& draws = realDraws();
    // The period modulo the draw count cycles through the real draws, e.g. with 10,000 draws,
    // period 10,003 gets draw 3's cars.
    Draw draw = draws[static_cast<std::size_t>(period) % draws.size()];
    draw.period = period;
    return draw;
}

// One product plan of span 3. uptime is static inline, so every Setup and the controller in
// BM_Rebuild50 share one object.
struct Setup : PlanSetup {
    Setup() : PlanSetup(uptime) { addProductPlan("冠军单双", "冠军单双", 3); }

    // Feeds real draws live until the plan holds `entries` entries.
    void grow(std::size_t entries) {
        PeriodNumber period = 1;
        // Feeds periods 1, 2, … until plan 1 reaches `entries`. nextPeriod then lets later feeds
        // carry on the same sequence.
        while (static_cast<std::size_t>(manager.planAt(1)->entryCount()) < entries) {
            const Draw draw = drawAt(period++);
            manager.feedDraw(draw, draw.drawValue);
        }
        nextPeriod = period;
    }
    PeriodNumber nextPeriod = 1;
    static inline SystemUptime uptime;
};

// Discards the text, but DoNotOptimize keeps the rendering from being optimised away.
struct NullBox final : PlanBox {
    void showText(std::string_view text) override { benchmark::DoNotOptimize(text.data()); }
};

void BM_Rebuild50(benchmark::State& state) {
    Setup setup;
    DrawHistory history;
    const auto& draws = realDraws();
    // History holds the newest 50 draws, the newest first.
    for (std::size_t i = 0; i < 50; ++i) {
        history.push_back(draws[draws.size() - 1 - i]);
    }
    NoEventPump pump;
    NullBox box;
    PlanController controller(setup.manager, history, setup.uptime, pump);
    controller.bind(box, "冠军单双");
    for (auto _ : state) {
        controller.rebuild(3);
    }
}
BENCHMARK(BM_Rebuild50)->Unit(benchmark::kMicrosecond);

void BM_Backtest10000(benchmark::State& state) {
    const auto& rows = realDraws();
    for (auto _ : state) {
        // A fresh Setup each iteration, so every backtest starts from an empty plan.
        Setup setup;
        for (const Draw& draw : rows) {
            setup.manager.feedDraw(draw, draw.drawValue);
        }
        benchmark::DoNotOptimize(planBoxText(setup.manager, "冠军单双"));
    }
    state.counters["draws"] = static_cast<double>(rows.size());
}
BENCHMARK(BM_Backtest10000)->Unit(benchmark::kMillisecond);

void BM_RenderPlan(benchmark::State& state) {
    Setup setup;
    // The plan is grown before the timed loop, so only rendering is measured.
    setup.grow(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state) {
        benchmark::DoNotOptimize(setup.manager.renderPlanAt(1));
    }
}
BENCHMARK(BM_RenderPlan)->Arg(100)->Arg(100000)->Unit(benchmark::kMicrosecond);

// What one new draw costs the plan: feed, render and statistics.
void BM_NewDraw(benchmark::State& state) {
    Setup setup;
    setup.grow(static_cast<std::size_t>(state.range(0)));
    // Keeps the plan at its size while the benchmark feeds draws.
    setup.manager.setMaxEntries(static_cast<std::int32_t>(state.range(0)));
    for (auto _ : state) {
        // Continues from where grow stopped, so each fed draw is a new period.
        const Draw draw = drawAt(setup.nextPeriod++);
        setup.manager.feedDraw(draw, draw.drawValue);
        benchmark::DoNotOptimize(planBoxText(setup.manager, "冠军单双"));
    }
}
BENCHMARK(BM_NewDraw)->Arg(100)->Arg(100000)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace pk10

BENCHMARK_MAIN();
