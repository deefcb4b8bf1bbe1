/*
 * Checks PlanSessionSnapshot against real draws read from a CSV file. A session is rebuilt from
 * its first draws, takes further draws live and late, and is snapshotted to text, and the text is
 * then read and restored into a fresh session. Session ties a PlanSetup, a newest-first
 * DrawHistory and a PlanController, and acts as both the plan box and the sink of settled entries,
 * so tests can compare shown text, entries, generator state and settled records. The parameterized
 * tests require a restored session to show the same text and to go on identically through draws
 * and rebuilds. The refusal test edits the snapshot's JSON many ways and requires each edit to be
 * refused with a message, leaving the target as it was.
 */
#include "plans/plan_session_snapshot.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <deque>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>
#include <ostream>
#include <string>
#include <vector>

#include "base/event_pump.h"
#include "draws/draw_csv.h"
#include "plans/plan_controller.h"
#include "plans/plan_statistics.h"
#include "support/fake_time.h"

namespace pk10 {
namespace {

using Json = nlohmann::json;

// The file is read once per process; a failed read gives an empty list, which the size checks in
// the tests then report.
const std::vector<Draw>& realDraws() {
    static const std::vector<Draw> draws = [] {
        std::ifstream in(PK10_SOURCE_DIR "/data/pk10-draws-2016.csv");
        Result<std::vector<Draw>> read = readDrawCsv(in);
        return read ? std::move(*read) : std::vector<Draw>{};
    }();
    return draws;
}

// One plan session as the page holds it: the product's plan set up as the desktop sets it up,
// the draw history (newest first) and the controller that feeds the plan and writes its box.
struct Session final : private PlanBox, private SettledEntrySink {
    // type is declared first, so it is set before setup and controller use it; bind and recordTo
    // point the controller at this session.
    Session(const std::string& planType, int span) : type(planType) {
        setup.addProductPlan(type, type, span);
        controller.bind(*this, type);
        controller.recordTo(*this, clock);
    }

    // The history of `draws` (oldest first) and the plan rebuilt from it, as at start-up.
    void rebuild(const std::vector<Draw>& draws, int span, std::uint32_t atUptime) {
        // Reversed, because the draws come oldest first and the history holds them newest first.
        history.assign(draws.rbegin(), draws.rend());
        uptime.now = atUptime;
        controller.rebuild(span);
    }
    void take(const Draw& draw, bool live, std::uint32_t atUptime, std::int64_t at) {
        uptime.now = atUptime;
        clock.now = at;
        if (live) {
            controller.onNewDraw(draw);
        } else {
            // Late draws go through onMissedDraw, and the entries they open are not live.
            controller.onMissedDraw(draw);
        }
        // The draw joins the history only after the controller has taken it, so history.front() is
        // the newest period fed.
        history.push_front(draw);
    }
    std::string snapshot() const {
        Result<PlanSessionSnapshot> taken =
            PlanSessionSnapshot::take(setup, type, history.front().period);
        // EXPECT rather than ASSERT, since gtest's ASSERT macros only work in functions returning
        // void; a failure yields empty text, which resume refuses.
        EXPECT_TRUE(taken) << (taken ? "" : taken.error());
        return taken ? taken->text() : std::string();
    }
    // Reads `snapshotText` and puts it back, showing the plan as the page does after a resume.
    Result<void> resume(const std::string& snapshotText) {
        Result<PlanSessionSnapshot> read = PlanSessionSnapshot::read(snapshotText, setup, type);
        // A read failure returns before anything is restored or shown.
        if (!read) {
            return Error{read.error()};
        }
        if (Result<void> restored = read->restoreInto(setup); !restored) {
            return restored;
        }
        // showPlan writes the restored plan into text, as the page shows it after a resume.
        controller.showPlan();
        return {};
    }
    const Plan& plan() const { return *setup.manager.planAt(setup.manager.findPlan(type)); }

    void showText(std::string_view shown) override { text = shown; }
    void entrySettled(const SettledEntry& entry) override { settled.push_back(entry); }

    std::string type;
    testing::FakeUptime uptime;
    testing::FakeClock clock;
    NoEventPump pump;
    PlanSetup setup{uptime};
    DrawHistory history;
    // Declared after setup, history, uptime and pump, so everything it refers to is built first.
    PlanController controller{setup.manager, history, uptime, pump};
    std::string text;
    std::vector<SettledEntry> settled;
};

// Compares field by field, so a failure names the index and the field.
void expectSameSettled(const std::vector<SettledEntry>& a, const std::vector<SettledEntry>& b) {
    ASSERT_EQ(a.size(), b.size());
    for (std::size_t i = 0; i < a.size(); ++i) {
        EXPECT_EQ(a[i].planName, b[i].planName) << i;
        EXPECT_EQ(a[i].span, b[i].span) << i;
        EXPECT_EQ(a[i].entry, b[i].entry) << i;
        EXPECT_EQ(a[i].settledAt, b[i].settledAt) << i;
        EXPECT_EQ(a[i].missRun, b[i].missRun) << i;
    }
}

struct PlanShape {
    const char* type;
    int span;
};

// Lets gtest print a parameter as its type and span.
void PrintTo(const PlanShape& shape, std::ostream* out) {
    *out << shape.type << " span " << shape.span;
}

class PlanSessionSnapshotTest : public ::testing::TestWithParam<PlanShape> {};

// The first 60 draws rebuilt as at start-up, then a few taken late and the newest ones as they
// come, so the open forecast is live; the same every time for the same `uptimes` (where the
// uptimes handed over with the draws start). The draw after the last one fed.
std::size_t feedFirstDraws(Session& session, int span, std::uint32_t uptimes = 3000) {
    const auto& draws = realDraws();
    // Rebuilt at uptime 777; then draws 60 and 61 come live, 62..65 late and 66..74 live, so the
    // entry left open at the end was made live.
    session.rebuild({draws.begin(), draws.begin() + 60}, span, 777);
    std::size_t next = 60;
    for (; next < 75; ++next) {
        const bool live = next < 62 || next >= 66;
        // Uptime and time depend only on the index, so two sessions fed with the same uptimes end
        // in the same state.
        session.take(draws[next], live, uptimes + static_cast<std::uint32_t>(next),
                     1500000000 + 300 * static_cast<std::int64_t>(next));
    }
    return next;
}

TEST_P(PlanSessionSnapshotTest, ARestoredSessionGoesOnAsTheSnapshottedOne) {
    const auto& draws = realDraws();
    ASSERT_GT(draws.size(), 200U);
    const auto [type, span] = GetParam();
    Session original(type, span);
    std::size_t next = feedFirstDraws(original, span);
    const std::string snapshot = original.snapshot();
    const std::string textBefore = original.text;
    const std::size_t settledBefore = original.settled.size();

    Session restored(type, span);
    // The history is copied, not restored, so both sessions go on from the same draws.
    restored.history = original.history;
    ASSERT_TRUE(restored.resume(snapshot));
    EXPECT_EQ(restored.text, textBefore);
    EXPECT_EQ(restored.plan().entries, original.plan().entries);
    // The generator state must match too, since later forecasts draw from it.
    EXPECT_EQ(restored.setup.random.state(), original.setup.random.state());
    const PlanEntry open = original.plan().entries.back();
    ASSERT_GT(open.madeAt, 0) << "the open forecast was made live";

    // Both take the same draws: one skipped altogether, several at once after it (the late ones
    // and then the newest), and then one by one.
    std::int64_t at = 1600000000;
    const auto both = [&](const Draw& draw, bool live, std::uint32_t atUptime) {
        at += 300;
        original.take(draw, live, atUptime, at);
        restored.take(draw, live, atUptime, at);
        ASSERT_EQ(restored.text, original.text) << draw.period;
    };
    // draws[75] is never taken, so the next draw skips a period.
    ++next;  // never taken
    for (int i = 0; i < 3; ++i) {
        // Draws 76..78 come late at one uptime, then 79 comes live at 9001.
        both(draws[next++], false, 9000);
    }
    both(draws[next++], true, 9001);
    for (int i = 0; i < 40; ++i, ++next) {
        // Draws 80..119 come live with uptimes 12000, 12017, 12034 and so on.
        both(draws[next], true, 12000 + static_cast<std::uint32_t>(i) * 17);
    }
    EXPECT_EQ(restored.plan().entries, original.plan().entries);
    // Only settlements after the snapshot are compared, since the restored session records none
    // before it.
    expectSameSettled(
        std::vector<SettledEntry>(original.settled.begin() + settledBefore, original.settled.end()),
        restored.settled);
    // The open forecast of the snapshot was kept live: it reached the record when it settled.
    ASSERT_FALSE(restored.settled.empty());
    EXPECT_EQ(restored.settled.front().entry.firstPeriod, open.firstPeriod);
    EXPECT_EQ(restored.settled.front().entry.forecast, open.forecast);
    EXPECT_EQ(restored.settled.front().entry.madeAt, open.madeAt);
}

TEST_P(PlanSessionSnapshotTest, ARebuildRightAfterAResumeIsTheOneTheSessionWouldHaveMade) {
    // A rebuild's first replayed forecast is picked to hit or miss by the generator as it was
    // left. The uptimes are chosen so that it picks a miss (over 80 of 0..100), which a fresh
    // generator would not.
    const auto& draws = realDraws();
    const auto [type, span] = GetParam();
    RandomGenerator fresh;
    // A fresh generator gives 80 or less, so a matching rebuild below shows that the restored
    // generator state was used, not a new one.
    ASSERT_LE(fresh.between(0, 100), 80);
    std::uint32_t uptimes = 3000;
    // Each probe is its own session; the loop stops at the first uptime whose feeding leaves a
    // state with next between(0, 100) over 80.
    for (; uptimes < 3100; ++uptimes) {
        Session probe(type, span);
        feedFirstDraws(probe, span, uptimes);
        RandomGenerator left;
        // A generator seeded from that state predicts the next draw without touching the probe's
        // own generator.
        left.seed(static_cast<std::int32_t>(probe.setup.random.state()));
        if (left.between(0, 100) > 80) {
            break;
        }
    }
    // Fails if no uptime in 3000..3099 leaves such a state.
    ASSERT_LT(uptimes, 3100U);
    Session original(type, span);
    feedFirstDraws(original, span, uptimes);
    Session restored(type, span);
    ASSERT_TRUE(restored.resume(original.snapshot()));
    // Both rebuild from draws 100..169 at uptime 555; equal text needs the restored generator to
    // continue where the original one was left.
    original.rebuild({draws.begin() + 100, draws.begin() + 170}, span, 555);
    restored.rebuild({draws.begin() + 100, draws.begin() + 170}, span, 555);
    EXPECT_EQ(restored.text, original.text);
}

INSTANTIATE_TEST_SUITE_P(PlanTypes, PlanSessionSnapshotTest,
                         ::testing::Values(PlanShape{"冠军单双", 3}, PlanShape{"冠军单双", 1},
                                           PlanShape{"前3名5*5*5注", 2}, PlanShape{"冠军3胆", 2},
                                           PlanShape{"7号车位置", 3}, PlanShape{"冠亚和值大小", 1}),
                         [](const ::testing::TestParamInfo<PlanShape>& shape) {
                             // gtest test names allow only letters, digits and underscores, so the
                             // names use the index and span instead of the plan types.
                             return "Plan" + std::to_string(shape.index) + "Span" +
                                    std::to_string(shape.param.span);
                         });

// What a target session shows and would go on from; a refused snapshot leaves all of it.
struct Kept {
    std::deque<PlanEntry> entries;
    std::uint32_t generator = 0;
    std::string text;

    // The box text is rendered from the manager with planBoxText, not taken from what the session
    // last showed.
    static Kept of(const Session& session) {
        return {session.plan().entries, session.setup.random.state(),
                planBoxText(session.setup.manager, session.type)};
    }
    bool operator==(const Kept&) const = default;
};

TEST(PlanSessionSnapshotRefusalTest, ARefusedSnapshotLeavesTheSessionAsItWas) {
    const auto& draws = realDraws();
    ASSERT_GT(draws.size(), 300U);
    Session source("冠军单双", 3);
    source.rebuild({draws.begin(), draws.begin() + 60}, 3, 777);
    for (std::size_t i = 60; i < 70; ++i) {
        source.take(draws[i], true, 4000 + static_cast<std::uint32_t>(i), 1500000000 + 300 * i);
    }
    const std::string snapshot = source.snapshot();
    const Json base = Json::parse(snapshot);
    // More than ten entries, so index 5 and the other edits below have entries to change.
    ASSERT_GT(base["entries"].size(), 10U);
    std::size_t hit = 0;
    // Finds the first settled hit, which the hit cases edit.
    while (base["entries"][hit]["state"] != "hit") {
        ++hit;
    }
    // Each edit starts from a fresh copy of base and is serialized again.
    const auto edited = [&](const std::function<void(Json&)>& edit) {
        Json copy = base;
        edit(copy);
        return copy.dump();
    };
    // Builds an edit that sets one key of one entry.
    const auto entry = [](std::size_t index, const char* key, Json value) {
        return [=](Json& j) { j["entries"][index][key] = value; };
    };
    // Index of the last entry, the open one.
    const std::size_t last = base["entries"].size() - 1;

    struct Case {
        const char* what;
        std::string type;
        int span;
        std::string text;
    };
    const std::string type = "冠军单双";
    // Each case is refused for a different reason: a plan type, span or setting that differs from
    // the target's, text that is no snapshot JSON, numbers out of range, or entries that disagree
    // with their draws, forecasts or the plan's periods.
    const std::vector<Case> cases = {
        {"another plan type", "亚军单双", 3, snapshot},
        {"another span", type, 2, snapshot},
        {"another shape", type, 3, edited([](Json& j) { j["shape"]["position"] = 2; })},
        {"another manager setting", type, 3, edited([](Json& j) { j["shape"]["hitRate"] = 50; })},
        {"another formula period count", type, 3, edited([](Json& j) { j["formulaPeriods"] = 2; })},
        {"garbage", type, 3, "not a snapshot"},
        {"nothing", type, 3, ""},
        {"a list", type, 3, "[]"},
        {"no format", type, 3, edited([](Json& j) { j.erase("format"); })},
        {"truncated", type, 3, snapshot.substr(0, snapshot.size() / 2)},
        {"one byte short", type, 3, snapshot.substr(0, snapshot.size() - 1)},
        {"a newer format version", type, 3,
         edited([](Json& j) { j["format"] = PlanSessionSnapshot::kFormatVersion + 1; })},
        {"a newest period past the largest", type, 3,
         edited([](Json& j) { j["newestPeriod"] = kLargestPeriod + 1; })},
        {"a period past 64 bits", type, 3,
         edited([](Json& j) { j["newestPeriod"] = std::uint64_t{1} << 63; })},
        {"a newest period before the plan's", type, 3,
         edited([](Json& j) { j["newestPeriod"] = j["newestPeriod"].get<std::int64_t>() - 1; })},
        {"a negative period", type, 3, edited(entry(0, "firstPeriod", -5))},
        {"a fractional period", type, 3, edited(entry(hit, "resultPeriod", 574360.5))},
        {"a generator state past 32 bits", type, 3,
         edited([](Json& j) { j["generatorState"] = std::uint64_t{1} << 32; })},
        {"a hit told as a miss", type, 3, edited(entry(hit, "state", "miss"))},
        {"a hit with another forecast", type, 3, edited([&](Json& j) {
             Json& forecast = j["entries"][hit]["forecast"];
             // Swaps the forecast, so the recorded hit no longer agrees with it.
             forecast = forecast == "单" ? "双" : "单";
         })},
        {"an entry left out", type, 3,
         edited([](Json& j) { j["entries"].erase(j["entries"].begin() + 5); })},
        {"the open entry left out", type, 3,
         edited([](Json& j) { j["entries"].erase(j["entries"].end() - 1); })},
        {"a settled entry left open", type, 3, edited(entry(0, "state", "waiting"))},
        {"a span the entry does not cover", type, 3, edited([](Json& j) {
             // Stretches the first entry by one period, so it no longer covers exactly span 3
             // periods.
             j["entries"][0]["lastPeriod"] = j["entries"][0]["lastPeriod"].get<std::int64_t>() + 1;
         })},
        {"a result draw of nine cars", type, 3,
         edited(entry(0, "resultDraw", "01,02,03,04,05,06,07,08,09"))},
        {"an unknown state", type, 3, edited(entry(0, "state", "maybe"))},
        {"no forecast", type, 3, edited([](Json& j) { j["entries"][0].erase("forecast"); })},
        {"entries that are no list", type, 3,
         edited([](Json& j) { j["entries"] = Json::object(); })},
        {"a negative time", type, 3, edited(entry(last, "madeAt", -1))},
    };
    for (const Case& refused : cases) {
        Session target(refused.type, refused.span);
        // The target holds its own plan from draws 200..259, so a refusal that changed anything
        // shows up in Kept.
        target.rebuild({draws.begin() + 200, draws.begin() + 260}, refused.span, 4242);
        const Kept before = Kept::of(target);
        const Result<void> resumed = target.resume(refused.text);
        EXPECT_FALSE(resumed) << refused.what;
        // A refusal must also carry a message.
        EXPECT_FALSE(resumed.error().empty()) << refused.what;
        EXPECT_TRUE(Kept::of(target) == before) << refused.what;
    }

    // The same text as it came, and as rewritten by the editing above, is taken.
    for (const std::string& taken : {snapshot, edited([](Json&) {})}) {
        Session target(type, 3);
        target.rebuild({draws.begin() + 200, draws.begin() + 260}, 3, 4242);
        ASSERT_TRUE(target.resume(taken));
        // A resume replaces the target's own plan completely: entries, generator state and box
        // text all equal the source's.
        EXPECT_TRUE(Kept::of(target) == Kept::of(source));
    }
}

}  // namespace
}  // namespace pk10
