// The rules the page shares with the desktop program's shell, for the page to follow them as the
// desktop does: when the next draw is due and when to look at the service (DueTime), what to
// take of draws that came together (DrawBatch), the product's settings and numbers, and a draw's
// row of 历史开奖 with the cars' colours. Calls that read the page's data answer
// {ok: true, ...} or {ok: false, error}; bad input is never thrown.

#include <emscripten/bind.h>
#include <emscripten/val.h>

#include <string>
#include <vector>

#include "base/text_rules.h"
#include "draws/car_colours.h"
#include "draws/draw_summary.h"
#include "ui/draw_batch.h"
#include "ui/draw_notices.h"
#include "ui/draw_refresh_task.h"
#include "ui/due_time.h"
#include "ui/main_window_controller.h"
#include "ui/product_settings.h"
#include "ui/trend_feed.h"
#include "web/core/page_due_clock.h"
#include "web/core/web_answer.h"
#include "web/core/web_draws.h"

namespace pk10 {
namespace {

using emscripten::val;

// The page looks at the service again this soon after it could not be reached. The desktop has
// no such wait: while a draw is overdue its polls come every DueTime::kPollSpacingMs anyway.
constexpr int kServiceRetryMs = 3000;

// A reply's time as the page hands it over: a string, or null for none.
std::string timeText(const val& text) {
    return text.isString() ? text.as<std::string>() : std::string();
}

void takeReply(PageDueClock& clock, const val& serviceTime, const val& nextDrawTime,
               double monotonicMs, double wallMs) {
    clock.take(timeText(serviceTime), timeText(nextDrawTime), monotonicMs, wallMs);
}

bool nextWasDue(const val& serviceTime, const val& nextDrawTime) {
    return DrawBatch::nextWasDue(timeText(serviceTime), timeText(nextDrawTime));
}

val periodsOf(const std::vector<PeriodNumber>& periods) {
    val shown = val::array();
    for (const PeriodNumber period : periods) {
        shown.call<void>("push", periodText(period));
    }
    return shown;
}

// `held`: '' (or null) for none, else the newest period held; `batch`: {period, serverTime,
// nextAt} as the replies brought them.
val drawBatch(const val& held, const val& batch, bool newerWaiting) {
    PeriodNumber heldPeriod = kNoPeriod;
    if (!held.isNull() && !held.isUndefined() &&
        !(held.isString() && held.as<std::string>().empty())) {
        const std::optional<PeriodNumber> period = periodFromJs(held);
        if (!period) {
            return failure("the held period must be a whole number from 1, or ''");
        }
        heldPeriod = *period;
    }
    if (!batch.isArray()) {
        return failure("the batch must be an array");
    }
    const unsigned count = batch["length"].as<unsigned>();
    std::vector<BatchDraw> draws;
    draws.reserve(count);
    for (unsigned i = 0; i < count; ++i) {
        const val draw = batch[i];
        if (draw.isNull() || draw.typeOf().as<std::string>() != "object") {
            return failure("draw " + std::to_string(i + 1) + ": a draw must be an object");
        }
        const std::optional<PeriodNumber> period = periodFromJs(draw["period"]);
        if (!period) {
            return failure("draw " + std::to_string(i + 1) +
                           ": the period must be a whole number from 1");
        }
        draws.push_back({*period, timeText(draw["serverTime"]), timeText(draw["nextAt"])});
    }
    const DrawBatch taken(heldPeriod, draws, newerWaiting);
    val result = success();
    result.set("periods", periodsOf(taken.newPeriods()));
    result.set("fetchCount", taken.fetchCount());
    result.set("newestLive", taken.newestLive());
    return result;
}

// This product and the numbers the page shares with the desktop program.
val product() {
    val facts = val::object();
    facts.set("title", std::string(kProductTitle));
    facts.set("planType", std::string(kProductPlanType));
    facts.set("historyCount", DrawRefreshTask::kHistorySize);
    facts.set("keptDraws", TrendFeed::kMaxDraws);
    facts.set("maxMissedFetch", DrawBatch::kMaxMissedFetch);
    facts.set("defaultFormulaPeriods", MainWindowController::kDefaultFormulaPeriods);
    facts.set("formulaPeriodsKey", std::string(MainWindowController::kFormulaPeriodsKey));
    facts.set("noticesKey", std::string(DrawNotices::kSettingKey));
    facts.set("pollSpacingMs", static_cast<double>(DueTime::kPollSpacingMs));
    facts.set("retryMs", kServiceRetryMs);
    return facts;
}

// The rows of 历史开奖 for draws {period, numbers, drawnAt}, in the order given.
val drawRows(const val& draws) {
    if (!draws.isArray()) {
        return failure("the draws must be an array");
    }
    const unsigned count = draws["length"].as<unsigned>();
    val rows = val::array();
    for (unsigned i = 0; i < count; ++i) {
        const std::string which = "draw " + std::to_string(i + 1) + ": ";
        Result<Draw> draw = drawFromJs(draws[i]);
        if (!draw) {
            return failure(which + draw.error());
        }
        draw->drawTime = timeText(draws[i]["drawnAt"]);
        const Result<DrawSummary> summary = DrawSummary::of(*draw);
        if (!summary) {
            return failure(which + summary.error());
        }
        val numbers = val::array();
        for (const std::string& car : draw->cars) {
            numbers.call<void>("push", textToInt(car));
        }
        val dragonTiger = val::array();
        for (const std::string_view item : summary->dragonTiger()) {
            dragonTiger.call<void>("push", std::string(item));
        }
        val row = val::object();
        row.set("period", periodText(draw->period));
        row.set("numbers", numbers);
        row.set("time", summary->time());
        row.set("sum", summary->sum());
        row.set("sumSize", std::string(summary->sumSize()));
        row.set("sumParity", std::string(summary->sumParity()));
        row.set("dragonTiger", dragonTiger);
        rows.call<void>("push", row);
    }
    val result = success();
    result.set("rows", rows);
    return result;
}

// The cars' colours, cars 1..10 in order.
val carColours() {
    val backgrounds = val::array();
    val texts = val::array();
    for (const CarColour& colour : kCarColours) {
        backgrounds.call<void>("push", std::string(colour.background));
        texts.call<void>("push", std::string(colour.text));
    }
    val colours = val::object();
    colours.set("background", backgrounds);
    colours.set("text", texts);
    return colours;
}

}  // namespace
}  // namespace pk10

EMSCRIPTEN_BINDINGS(pk10_page_rules) {
    emscripten::function("nextWasDue", &pk10::nextWasDue);
    emscripten::function("drawBatch", &pk10::drawBatch);
    emscripten::function("product", &pk10::product);
    emscripten::function("drawRows", &pk10::drawRows);
    emscripten::function("carColours", &pk10::carColours);
    emscripten::class_<pk10::PageDueClock>("DueClock")
        .constructor<>()
        .function("take", &pk10::takeReply)
        .function("known", &pk10::PageDueClock::known)
        .function("countdownText", &pk10::PageDueClock::countdownText)
        .function("overdueMs", &pk10::PageDueClock::overdueMs)
        .function("shouldPoll", &pk10::PageDueClock::shouldPoll);
}
