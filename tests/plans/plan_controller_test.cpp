/*
 * Tests PlanController, which replays the draw history into the bound plan, feeds new and late
 * draws to the PlanManager, writes the plan and its statistics into a PlanBox, pumps events once
 * per showing and hands entries that settle to a SettledEntrySink. The fixture binds one echo plan
 * "P" of span 1, whose forecasts are their seeds in decimal, and sets the uptime to 5000, so
 * expected forecasts can be computed from period, uptime and the plan's name seed. The sink, box
 * and pump here only record what reaches them.
 */
#include "plans/plan_controller.h"

#include <gtest/gtest.h>

#include "plans/plan_fixture.h"

namespace pk10 {
namespace {

using testing::kHit;
using testing::kMiss;

// Keeps every settled entry in arrival order, so tests read the one a draw just settled with
// back().
struct CollectingSink final : SettledEntrySink {
    void entrySettled(const SettledEntry& settled) override { entries.push_back(settled); }
    std::vector<SettledEntry> entries;
};

struct RecordingBox final : PlanBox {
    void showText(std::string_view text) override { shown.emplace_back(text); }
    std::vector<std::string> shown;
};

// Counts pumps, so a test can check that showing the plan pumps events exactly once.
struct CountingPump final : EventPump {
    void pumpOnce() override { ++pumps; }
    int pumps = 0;
};

class PlanControllerTest : public ::testing::Test, protected testing::PlanFixture {
protected:
    void SetUp() override {
        // 0 turns off the reset after misses, so long runs of replayed misses stay in the plan and
        // missRun can grow past 2.
        manager.setResetAfterMisses(0);
        addEchoPlan("P", 1);
        // Binding comes before any rebuild or draw, so the controller writes into this box for
        // plan "P".
        controller.bind(box, "P");
        uptime.now = 5000;
    }

    // `count` draws, newest first, periods counting down from 1000, all misses.
    void fillHistory(int count) {
        for (int i = 0; i < count; ++i) {
            // Index 0 is period 1000 and the oldest is 1000 - count + 1, matching the newest-first
            // order of DrawHistory.
            history.push_back(makeDraw(1000 - i, kMiss, 3));
        }
    }

    DrawHistory history;
    RecordingBox box;
    CountingPump pump;
    // Declared after history, box and pump and after the fixture base, so everything it refers to
    // is built first.
    PlanController controller{manager, history, uptime, pump};
};

TEST_F(PlanControllerTest, RebuildReplaysAtMostFiftyDrawsThenFeedsTheNewest) {
    for (const int size : {12, 80}) {
        history.clear();
        fillHistory(size);
        // With span 1 each replayed draw settles one entry and opens the next, so n draws leave n
        // + 1 entries.
        controller.rebuild(1);
        const Plan& plan = *manager.planAt(1);
        // For 80 draws only the newest 50 (951..1000) are replayed, so the first entry opens at
        // 951; for 12 draws it opens at 989.
        const int replayed = std::min(size, 50);
        ASSERT_EQ(plan.entryCount(), replayed + 1) << size;
        EXPECT_EQ(plan.entries.front().firstPeriod, 1000 - replayed + 1) << size;
        // The newest draw comes with the uptime as seed part and opens the next entry live.
        EXPECT_EQ(plan.entries.back().forecast,
                  std::to_string(1000 + 5000 + PlanManager::planNameSeed("P")));
    }
}

TEST_F(PlanControllerTest, RebuildSetsTheSpanAndShowsThePlanWithItsStatistics) {
    fillHistory(3);
    // With span 2 the draws 998, 999 and 1000 leave two entries: 998..999 settled as a miss at
    // 999, and 1000..1001 waiting after testing 1000, which is what the statistics line counts.
    controller.rebuild(2);
    EXPECT_EQ(manager.planAt(1)->span, 2);
    ASSERT_EQ(box.shown.size(), 1U);
    const std::string& text = box.shown.back();
    EXPECT_EQ(text,
              manager.renderPlanNamed("P") + "\r\n\r\n" +
                  "当前计划统计：总计2期，中0期，挂1期，中奖率为0%\r\n彩票有风险，投注需谨慎！");
    EXPECT_EQ(pump.pumps, 1);
}

TEST_F(PlanControllerTest, ARefusedDrawStillShowsThePlan) {
    // "1,2" has too few cars, so the manager refuses it; the plan stays empty, renders as empty
    // text, and the shown text starts with the two line breaks.
    controller.onNewDraw(makeDraw(5, "1,2", 3));
    ASSERT_EQ(box.shown.size(), 1U);
    EXPECT_EQ(box.shown[0],
              "\r\n\r\n当前计划统计：总计0期，中0期，挂0期，中奖率为0%\r\n"
              "彩票有风险，投注需谨慎！");
}

TEST_F(PlanControllerTest, OnlyLiveEntriesAreHandedOnWhenADrawSettlesThem) {
    testing::FakeClock clock;
    CollectingSink sink;
    // Settled entries reach the sink only after recordTo; this clock stamps madeAt and settledAt.
    controller.recordTo(sink, clock);
    fillHistory(10);  // 991..1000: the last one closes 999..1000, so a live entry opens
    clock.now = 100;
    controller.rebuild(2);
    EXPECT_TRUE(sink.entries.empty()) << "replayed entries never count";
    ASSERT_EQ(manager.planAt(1)->entries.back().madeAt, 100) << "the open entry of a rebuild";

    const auto draw = [](PeriodNumber period, const char* numbers) {
        return makeDraw(period, numbers, 3);
    };
    clock.now = 200;
    controller.onNewDraw(draw(1001, kMiss));
    EXPECT_TRUE(sink.entries.empty()) << "1001..1002 still waits";
    // Missed draws taken late: 1002 settles the live entry; what it opens is not live.
    clock.now = 300;
    controller.onMissedDraw(draw(1002, kHit));
    ASSERT_EQ(sink.entries.size(), 1U);
    EXPECT_EQ(sink.entries[0].planName, "P");
    EXPECT_EQ(sink.entries[0].span, 2);
    EXPECT_EQ(sink.entries[0].entry.firstPeriod, 1001);
    EXPECT_EQ(sink.entries[0].entry.state, EntryState::Hit);
    EXPECT_EQ(sink.entries[0].entry.resultPeriod, 1002);
    EXPECT_EQ(sink.entries[0].entry.madeAt, 100);
    EXPECT_EQ(sink.entries[0].settledAt, 300);
    // 1003 lies inside 1003..1004, so it only leaves that entry waiting and settles nothing.
    controller.onMissedDraw(draw(1003, kMiss));
    clock.now = 400;
    controller.onNewDraw(draw(1004, kHit));  // settles 1003..1004, which was not live
    EXPECT_EQ(sink.entries.size(), 1U);
    // A draw past the live entry's periods closes it as 无, even though it would hit.
    clock.now = 500;
    // The entry opened by the live hit at 1004 covers 1005..1006 and carries madeAt 400; 1008 lies
    // past 1006.
    controller.onNewDraw(draw(1008, kHit));
    ASSERT_EQ(sink.entries.size(), 2U);
    EXPECT_EQ(sink.entries[1].entry.firstPeriod, 1005);
    EXPECT_EQ(sink.entries[1].entry.state, EntryState::Miss);
    EXPECT_EQ(sink.entries[1].entry.resultPeriod, 1008);
    EXPECT_EQ(sink.entries[1].entry.resultDraw, kHit);
    EXPECT_EQ(sink.entries[1].entry.madeAt, 400);
    EXPECT_EQ(sink.entries[1].settledAt, 500);
    // A rebuild drops the open live entry without handing it on.
    controller.rebuild(2);
    EXPECT_EQ(sink.entries.size(), 2U);
}

TEST_F(PlanControllerTest, EachSettledEntryCarriesItsPlanBoxLineAndTheRunOfMisses) {
    testing::FakeClock clock;
    CollectingSink sink;
    controller.recordTo(sink, clock);
    fillHistory(10);  // ten settled misses, then the live entry for 1001
    controller.rebuild(1);
    const auto feed = [&](PeriodNumber period, const char* numbers) {
        controller.onNewDraw(makeDraw(period, numbers, 3));
        // With span 1 each draw settles the live entry, so back() is the entry this draw settled.
        return sink.entries.back();
    };
    const std::vector<std::pair<const char*, int>> draws{
        {kMiss, 11}, {kMiss, 12}, {kHit, 0}, {kMiss, 1}, {kMiss, 2}};
    int period = 1001;
    for (const auto& [numbers, run] : draws) {
        const SettledEntry settled = feed(period, numbers);
        EXPECT_EQ(settled.missRun, run) << period;
        // The line is the plan box's own line for that entry.
        const std::string line = manager.settledLine(settled);
        EXPECT_NE(box.shown.back().find(line + "\r\n"), std::string::npos) << line;
        ++period;
    }
    // With span 1 an entry covers a single period, so the line names 1003 once instead of a
    // first→last range.
    EXPECT_EQ(manager.settledLine(sink.entries[2]),
              "1003期 P【" + sink.entries[2].entry.forecast + "】 1003期→中");
}

}  // namespace
}  // namespace pk10
