#pragma once

#include <emscripten/val.h>

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "base/event_pump.h"
#include "draws/draw.h"
#include "plans/plan_box.h"
#include "plans/plan_controller.h"
#include "plans/plan_setup.h"
#include "plans/settled_entry.h"
#include "web/core/page_time.h"

namespace pk10 {

// The plans of one open page, held for as long as it stays open, as the desktop program holds
// them: the draw history (newest first), the plan manager with the product's plan and the plan
// controller that feeds it and writes the plan box. The page rebuilds at start-up (or resumes
// the plan from the snapshot it kept), after 切换 and after 清理计划并重新获取, hands over each
// draw as it arrives and the draws it took late, and keeps the settled live entries handed back
// in its record.
//
// Every call answers a plain object: {ok: true, ...} or {ok: false, error}. The calls that feed
// draws or rebuild answer {ok, text, settled}: the plan box text and the live entries settled
// by that call, each a record entry (web_record.h) with its plan box line and the desktop
// notice's text.
class PlanSession final : private PlanBox, private SettledEntrySink {
public:
    // The most draws held: the trend's longest window. Plans replay the newest 50.
    static constexpr std::size_t kHistoryLimit = 500;

    PlanSession();
    PlanSession(const PlanSession&) = delete;
    PlanSession& operator=(const PlanSession&) = delete;

    // Adds the plan of `type`, named by its type, held `span` periods and set up as the desktop
    // program sets up the product's plan. Once per session.
    emscripten::val start(const std::string& type, int span);
    // The history anew: `draws` oldest first, periods rising; the newest kHistoryLimit are kept.
    emscripten::val setHistory(const emscripten::val& draws);
    // Drops every entry and replays the newest 50 draws with forecasts held `span` periods; the
    // newest draw is fed as a live one, seeded with `uptime` (the page's milliseconds).
    emscripten::val rebuild(int span, double uptime);
    // What 清理计划并重新获取 does: the same as rebuild.
    emscripten::val regenerate(int span, double uptime);
    // A draw as it arrives, the newest: the entry it opens is live.
    emscripten::val onNewDraw(const emscripten::val& draw, double uptime);
    // A draw taken late, in period order before the newest: it settles entries like any draw,
    // but what it opens is not live.
    emscripten::val onMissedDraw(const emscripten::val& draw, double uptime);
    // {ok, snapshot}: the text that puts the plan back as it is now
    // (plans/plan_session_snapshot.h), for the page to keep across a reload.
    emscripten::val snapshot() const;
    // Puts the plan back from a snapshot's text instead of rebuilding it, after start and
    // setHistory: the plan box shows what it showed when the snapshot was taken, and the draws
    // fed after it go on as they would have. Refused, and nothing changed, when the snapshot is
    // unreadable or of another plan (type, shape or formula period count), or when the history's
    // newest draw is not the newest the snapshot's session had taken. Answers as rebuild does.
    emscripten::val resume(const std::string& snapshot, double uptime);

    std::string text() const { return text_; }
    // The newest draw's period, "" with no draws.
    std::string newestPeriod() const;
    // What the 实测记录 window shows of `entries` (oldest first) beside the plan.
    emscripten::val recordReport(const emscripten::val& entries) const;
    // `entries` as the desktop's record CSV, local times in the browser's zone.
    emscripten::val recordCsv(const emscripten::val& entries) const;

private:
    void showText(std::string_view text) override;
    void entrySettled(const SettledEntry& settled) override;

    bool started() const { return !planName_.empty(); }
    emscripten::val take(const emscripten::val& draw, bool live, double uptime);
    emscripten::val replay(int span, double uptime);
    // {ok: true, text, settled} with the entries settled since the last answer.
    emscripten::val shown();

    PageTime time_;
    NoEventPump pump_;
    PlanSetup setup_;
    DrawHistory history_;
    PlanController controller_;
    std::string planName_;
    std::string text_;
    std::vector<SettledEntry> settled_;
};

}  // namespace pk10
