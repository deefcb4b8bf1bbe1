// The 走势 window at 500 draws, offscreen: opening it (the draws from a stand-in service, the
// grid, the statistics, one paint) and one new draw while it is open.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <QApplication>
#include <QComboBox>
#include <algorithm>
#include <array>
#include <numeric>
#include <string>

#include "ui/qt/qt_trend_window.h"
#include "ui/service_operations.h"
#include "ui/trend_feed.h"

namespace pk10 {
namespace {

// Draw `period` as the service writes it: ten cars in an order fixed by the period.
Draw drawOf(int period) {
    std::array<int, 10> cars{};
    std::iota(cars.begin(), cars.end(), 1);
    unsigned state = static_cast<unsigned>(period) * 2654435761u;
    for (int i = 9; i > 0; --i) {
        state = state * 1664525u + 1013904223u;
        std::swap(cars[static_cast<std::size_t>(i)], cars[(state >> 8) % (i + 1)]);
    }
    Draw draw;
    draw.period = period;
    for (const int car : cars) {
        draw.numbers += (draw.numbers.empty() ? "" : ",") + std::string(car < 10 ? "0" : "") +
                        std::to_string(car);
    }
    return draw;
}

// Answers "select_draw" with the newest draws up to `newest`, as the service does.
class StandInService final : public ServiceOperations {
public:
    bool init(std::string_view, std::int32_t) override { return true; }
    std::string lastError() const override { return {}; }
    void copySettings(AppSettings&) const override {}
    bool newestDraw(std::vector<std::string>&) override { return false; }
    bool selectDraw(std::int32_t count, DrawTable& table) override {
        table = {};
        table.columns = 5;
        for (int i = 0; i < count; ++i) {
            const Draw draw = drawOf(newest - i);
            table.cells.insert(table.cells.end(),
                               {"", periodText(draw.period), "", draw.numbers, "0"});
            ++table.rows;
        }
        return true;
    }
    std::string latestPeriod() override { return std::to_string(newest); }

    int newest = 700500;
};

// What the 走势 button does with 500 draws chosen: fetch them, fill the window, paint it once.
void BM_OpenTrendWindow(benchmark::State& state) {
    StandInService service;
    DrawHistory history;
    TrendFeed feed(service, history);
    QtTrendWindow window(feed);
    window.countBox()->setCurrentIndex(3);
    for (auto _ : state) {
        window.open();
        benchmark::DoNotOptimize(window.grab().width());
    }
}
BENCHMARK(BM_OpenTrendWindow)->Unit(benchmark::kMillisecond);

// A new draw while the window shows 500: taken from the program's history, shown, painted.
void BM_NewDrawWhileOpen(benchmark::State& state) {
    StandInService service;
    DrawHistory history{drawOf(service.newest)};
    TrendFeed feed(service, history);
    QtTrendWindow window(feed);
    window.countBox()->setCurrentIndex(3);
    window.open();
    for (auto _ : state) {
        history.push_front(drawOf(++service.newest));
        feed.takeNewDraws();
        benchmark::DoNotOptimize(window.grab().width());
    }
}
BENCHMARK(BM_NewDrawWhileOpen)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace pk10

int main(int argc, char** argv) {
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QApplication application(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
