// The live record at a year of draws: what opening the 实测记录 window costs (reading the file,
// the summary, the chart points, the window itself) and what one settled entry costs to write.
// Each figure at 100,000 entries is read against the same figure at 1,000, measured in the same
// run.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <QApplication>
#include <QTableView>
#include <filesystem>
#include <map>

#include "plans/plan_setup.h"
#include "record/live_recorder.h"
#include "record/record_summary.h"
#include "ui/live_record_report.h"
#include "ui/qt/qt_record_window.h"
#include "ui/qt/record_table_model.h"

namespace pk10 {
namespace {

LiveRecordEntry entryAt(int i) {
    LiveRecordEntry e;
    e.madeAt = 1780000000 + static_cast<std::int64_t>(i) * 75;
    e.planType = "冠军单双";
    e.span = 3;
    e.firstPeriod = static_cast<PeriodNumber>(700000 + 2 * i);
    e.lastPeriod = static_cast<PeriodNumber>(700002 + 2 * i);
    e.forecast = i % 2 == 0 ? "单" : "双";
    e.hit = (i * 7919) % 8 != 0;  // about seven in eight, as 1 − 0.5³
    e.resultPeriod = static_cast<PeriodNumber>(700001 + 2 * i);
    e.resultNumbers = "03,01,02,04,05,06,07,08,09,10";
    e.settledAt = e.madeAt + 40;
    return e;
}

// A record file of `count` entries, made once per size for the whole run.
const std::filesystem::path& recordOf(int count) {
    static std::map<int, std::filesystem::path> files;
    auto found = files.find(count);
    if (found != files.end()) {
        return found->second;
    }
    const std::filesystem::path file = std::filesystem::temp_directory_path() /
                                       ("pk10-record-bench-" + std::to_string(::getpid()) + "-" +
                                        std::to_string(count) + ".sqlite3");
    std::filesystem::remove(file);
    {
        auto opened = LiveRecord::openForWriting(file);
        std::vector<LiveRecordEntry> entries;
        for (int i = 0; i < count; ++i) {
            entries.push_back(entryAt(i));
        }
        opened.record->appendAll(entries);
    }
    return files.emplace(count, file).first->second;
}

void BM_ReadRecord(benchmark::State& state) {
    const auto& file = recordOf(static_cast<int>(state.range(0)));
    auto opened = LiveRecord::openForReading(file);
    for (auto _ : state) {
        benchmark::DoNotOptimize(opened.record->readAll()->size());
    }
}
BENCHMARK(BM_ReadRecord)->Arg(1000)->Arg(100000)->Unit(benchmark::kMillisecond);

void BM_SummaryAndChartPoints(benchmark::State& state) {
    std::vector<LiveRecordEntry> entries;
    for (int i = 0; i < state.range(0); ++i) {
        entries.push_back(entryAt(i));
    }
    for (auto _ : state) {
        benchmark::DoNotOptimize(RecordSummary::of(entries).hits);
        benchmark::DoNotOptimize(runningRate(entries, kChartPoints).size());
    }
}
BENCHMARK(BM_SummaryAndChartPoints)->Arg(1000)->Arg(100000)->Unit(benchmark::kMillisecond);

// What the 实测记录 button does: read the file anew, build the report, fill the window and
// paint it once.
void BM_OpenRecordWindow(benchmark::State& state) {
    const auto& file = recordOf(static_cast<int>(state.range(0)));
    LiveRecorder recorder(file);
    SystemUptime uptime;
    SystemClock clock;
    PlanSetup setup(uptime);
    setup.addProductPlan("冠军单双", "冠军单双", 3);
    QtRecordWindow window;
    for (auto _ : state) {
        window.showReport(
            buildLiveRecordReport(recorder, setup.manager, "冠军单双", setup.patterns, clock));
        benchmark::DoNotOptimize(window.grab().width());
    }
}
BENCHMARK(BM_OpenRecordWindow)->Arg(1000)->Arg(100000)->Unit(benchmark::kMillisecond);

// Scrolling through the entries: one page down and a repaint.
void BM_ScrollRecordTable(benchmark::State& state) {
    const auto& file = recordOf(static_cast<int>(state.range(0)));
    LiveRecorder recorder(file);
    SystemUptime uptime;
    SystemClock clock;
    PlanSetup setup(uptime);
    setup.addProductPlan("冠军单双", "冠军单双", 3);
    QtRecordWindow window;
    window.showReport(
        buildLiveRecordReport(recorder, setup.manager, "冠军单双", setup.patterns, clock));
    int row = 0;
    for (auto _ : state) {
        row = (row + 40) % static_cast<int>(state.range(0));
        window.table()->scrollTo(window.model()->index(row, 0));
        benchmark::DoNotOptimize(window.table()->grab().width());
    }
}
BENCHMARK(BM_ScrollRecordTable)->Arg(1000)->Arg(100000)->Unit(benchmark::kMillisecond);

// One settled entry written as the program writes it, into a record already a year long.
void BM_AppendEntry(benchmark::State& state) {
    const std::filesystem::path file =
        std::filesystem::temp_directory_path() /
        ("pk10-record-bench-append-" + std::to_string(::getpid()) + ".sqlite3");
    std::filesystem::copy_file(recordOf(static_cast<int>(state.range(0))), file,
                               std::filesystem::copy_options::overwrite_existing);
    {
        auto opened = LiveRecord::openForWriting(file);
        int i = static_cast<int>(state.range(0));
        for (auto _ : state) {
            opened.record->append(entryAt(i++));
        }
    }
    for (const char* suffix : {"", "-wal", "-shm"}) {
        std::filesystem::remove(file.string() + suffix);
    }
}
BENCHMARK(BM_AppendEntry)->Arg(1000)->Arg(100000)->Unit(benchmark::kMillisecond)->Iterations(50);

}  // namespace
}  // namespace pk10

int main(int argc, char** argv) {
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QApplication application(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    for (const auto& item :
         std::filesystem::directory_iterator(std::filesystem::temp_directory_path())) {
        if (item.path().filename().string().starts_with("pk10-record-bench-" +
                                                        std::to_string(::getpid()))) {
            std::filesystem::remove(item.path());
        }
    }
    return 0;
}
