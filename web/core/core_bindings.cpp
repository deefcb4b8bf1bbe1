// What the browser page asks of the core. Every call answers a plain object: {ok: true, ...}
// with its figures, or {ok: false, error} saying why there are none; bad input is never thrown.
// Draws come oldest first, as a JS array (web_draws.h) or as the text of a draw file. The page's
// own plan lives in a PlanSession (plan_session.h); the shell's texts come from here too.

#include <emscripten/bind.h>
#include <emscripten/val.h>

#include <algorithm>
#include <cstdio>
#include <span>
#include <string>

#include "base/clock.h"
#include "draws/trend_columns.h"
#include "draws/trend_statistics.h"
#include "plans/plan_setup.h"
#include "plans/plan_statistics.h"
#include "ui/shell_texts.h"
#include "web/core/plan_session.h"
#include "web/core/web_answer.h"
#include "web/core/web_draws.h"

namespace pk10 {
namespace {

using emscripten::val;

// A forecast is held for one period at least and ten at most, as pk10-plan backtest takes it.
constexpr int kMinSpan = 1;
constexpr int kMaxSpan = 10;

// Feeds every draw to a plan of `type` as the program feeds live draws (pk10-plan backtest):
// the plan box text, the open forecast and the statistics.
val backtestOf(const std::string& type, int span, const Result<std::vector<Draw>>& draws) {
    if (span < kMinSpan || span > kMaxSpan) {
        return failure("the span must be " + std::to_string(kMinSpan) + ".." +
                       std::to_string(kMaxSpan));
    }
    if (!draws) {
        return failure(draws.error());
    }
    SystemUptime uptime;
    PlanSetup setup(uptime);
    if (!setup.addProductPlan(type, type, span)) {
        return failure("unknown or refused plan type: " + type);
    }
    for (const Draw& draw : *draws) {
        setup.manager.feedDraw(draw, draw.drawValue);
    }
    const PlanManager& manager = setup.manager;
    const PlanStatistics statistics = PlanStatistics::of(manager.planAt(manager.findPlan(type)));
    val result = success();
    result.set("text", planBoxText(manager, type));
    result.set("forecast", manager.currentForecastNamed(type));
    result.set("total", statistics.total);
    result.set("hits", statistics.hits);
    result.set("misses", statistics.misses);
    result.set("hitRate", formatHitRate(statistics.total, statistics.hits));
    return result;
}

val backtest(const std::string& type, int span, const val& draws) {
    return backtestOf(type, span, drawsFromJs(draws));
}

val backtestCsv(const std::string& type, int span, const std::string& csv) {
    return backtestOf(type, span, drawsFromCsv(csv));
}

val trendColumns() {
    val columns = val::array();
    for (const TrendColumn& column : kTrendColumns) {
        val described = val::object();
        described.set("caption", std::string(column.windowCaption));
        described.set("name", std::string(column.csvName));
        described.set("decimals", column.decimals);
        described.set("percent", column.percent);
        columns.call<void>("push", described);
    }
    return columns;
}

val trendPairItems() {
    val items = val::array();
    for (const std::string_view item : kTrendPairItems) {
        items.call<void>("push", std::string(item));
    }
    return items;
}

val trendPairs(int car) {
    val pairs = val::array();
    for (const int item : trendPairsOf(car)) {
        pairs.call<void>("push", item);
    }
    return pairs;
}

// One row's figures by name, and its cells as the trend tables show them, in column order.
val trendRow(const TrendRow& row) {
    val shown = val::object();
    shown.set("item", row.item);
    shown.set("count", row.count);
    shown.set("expected", row.expected);
    shown.set("deviation", row.deviation);
    shown.set("currentMiss", row.currentMiss);
    shown.set("maxMiss", row.maxMiss);
    shown.set("avgMiss", row.avgMiss);
    shown.set("longestRun", row.longestRun);
    shown.set("chanceOfLongest", row.chanceOfLongest);
    val cells = val::array();
    for (const TrendColumn& column : kTrendColumns) {
        cells.call<void>("push", trendCellText(row, column));
    }
    shown.set("cells", cells);
    return shown;
}

// The trend at `position` over the newest `count` draws (all of them when there are fewer), as
// pk10-plan trend computes it.
val trendOf(int position, int count, const Result<std::vector<Draw>>& draws) {
    if (count < 1) {
        return failure("the count must be at least 1");
    }
    if (position < 1 || position > kTrendPositions) {
        return failure("the position must be 1.." + std::to_string(kTrendPositions));
    }
    if (!draws) {
        return failure(draws.error());
    }
    if (draws->empty()) {
        return failure("no draws");
    }
    const std::span<const Draw> window = std::span<const Draw>(*draws).last(
        std::min(static_cast<std::size_t>(count), draws->size()));
    const TrendResult trend = trendStatistics(window, position);
    if (!trend.ok()) {
        return failure(trend.error);
    }
    val rows = val::array();
    for (const TrendRow& row : trend.rows) {
        rows.call<void>("push", trendRow(row));
    }
    val result = success();
    result.set("draws", static_cast<int>(window.size()));
    result.set("firstPeriod", periodText(window.front().period));
    result.set("lastPeriod", periodText(window.back().period));
    result.set("columns", trendColumns());
    result.set("rows", rows);
    result.set("independence", std::string(kTrendIndependence));
    return result;
}

val trend(int position, int count, const val& draws) {
    return trendOf(position, count, drawsFromJs(draws));
}

val trendCsv(int position, int count, const std::string& csv) {
    return trendOf(position, count, drawsFromCsv(csv));
}

// 取下期预测 of a plan of `type`, as pk10-plan forecast prints it.
val nextForecast(const std::string& type, int span, int seed) {
    SystemUptime uptime;
    PlanSetup setup(uptime);
    if (!setup.manager.addPlanByType(type, "", span)) {
        return failure("unknown or refused plan type: " + type);
    }
    val result = success();
    result.set("forecast", setup.manager.planAt(1)->strategy->取下期预测(seed));
    return result;
}

// 验证预测 of a plan of `type`: whether `forecast` hit the draw of `numbers`.
val checkForecast(const std::string& type, const val& numbers, const std::string& forecast) {
    const Result<DrawNumbers> cars = carsFromJs(numbers);
    if (!cars) {
        return failure(cars.error());
    }
    SystemUptime uptime;
    PlanSetup setup(uptime);
    if (!setup.manager.addPlanByType(type, "", kMinSpan)) {
        return failure("unknown or refused plan type: " + type);
    }
    val result = success();
    result.set("hit", setup.manager.planAt(1)->strategy->验证预测(*cars, forecast));
    return result;
}

// What the desktop program's shell says, for the page to say the same (ui/shell_texts.h).
val shellTexts() {
    val texts = val::object();
    texts.set("connecting", std::string(kConnectingText));
    texts.set("drawing", std::string(kDrawingText));
    texts.set("currentPeriodCaption", std::string(kCurrentPeriodCaption));
    texts.set("countdownCaption", std::string(kCountdownCaption));
    texts.set("serviceRetrying", std::string(kServiceRetryingText));
    texts.set("serviceBack", std::string(kServiceBackText));
    texts.set("newestDrawFailed", std::string(kNewestDrawFailedText));
    texts.set("recentDrawsFailed", std::string(kRecentDrawsFailedText));
    texts.set("plansCleared", std::string(kPlansClearedText));
    texts.set("unknownChanceRate", std::string(kUnknownChanceRate));
    texts.set("trendIndependence", std::string(kTrendIndependence));
    return texts;
}

std::string trendOwnDraws(int draws) {
    return trendOwnDrawsText(static_cast<std::size_t>(std::max(draws, 0)));
}

std::string recordReadFailed(const std::string& why) {
    return recordReadFailedText(why);
}

}  // namespace
}  // namespace pk10

// embind reads the names it binds as Latin-1, so the forecast operations are bound under ASCII
// names here and take their own names in core_names.js.
EMSCRIPTEN_BINDINGS(pk10_core) {
    emscripten::function("backtest", &pk10::backtest);
    emscripten::function("backtestCsv", &pk10::backtestCsv);
    emscripten::function("trend", &pk10::trend);
    emscripten::function("trendCsv", &pk10::trendCsv);
    emscripten::function("trendPairItems", &pk10::trendPairItems);
    emscripten::function("trendPairsOf", &pk10::trendPairs);
    emscripten::function("nextForecast", &pk10::nextForecast);
    emscripten::function("checkForecast", &pk10::checkForecast);
    emscripten::function("shellTexts", &pk10::shellTexts);
    emscripten::function("trendOwnDrawsText", &pk10::trendOwnDraws);
    emscripten::function("recordReadFailedText", &pk10::recordReadFailed);
    emscripten::class_<pk10::PlanSession>("PlanSession")
        .constructor<>()
        .function("start", &pk10::PlanSession::start)
        .function("setHistory", &pk10::PlanSession::setHistory)
        .function("rebuild", &pk10::PlanSession::rebuild)
        .function("regenerate", &pk10::PlanSession::regenerate)
        .function("onNewDraw", &pk10::PlanSession::onNewDraw)
        .function("onMissedDraw", &pk10::PlanSession::onMissedDraw)
        .function("snapshot", &pk10::PlanSession::snapshot)
        .function("resume", &pk10::PlanSession::resume)
        .function("text", &pk10::PlanSession::text)
        .function("newestPeriod", &pk10::PlanSession::newestPeriod)
        .function("recordReport", &pk10::PlanSession::recordReport)
        .function("recordCsv", &pk10::PlanSession::recordCsv);
}
