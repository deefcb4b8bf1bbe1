/*
 * Tests PlanManager with echo plans, whose forecast is their seed in decimal and which hit only
 * when a draw's first car is "H", so kHit and kMiss steer every result. feedDraw takes a draw and
 * a seed part. The first draw opens an entry at its own period covering span periods, and later
 * draws keep it waiting or settle it. An entry settles as a hit, or as a miss at its last period
 * or past it, and each settlement opens the next entry right after the settling period. The tests
 * also cover name seeds, periods beyond 32 bits, shaping against a known next draw, entry limits,
 * resets after misses and lookups by 1-based index or name.
 */
#include "plans/plan_manager.h"

#include <gtest/gtest.h>

#include <array>

#include "plans/plan_fixture.h"

namespace pk10 {
namespace {

using testing::carsOf;
using testing::drawOf;
using testing::kHit;
using testing::kMiss;

class PlanManagerTest : public ::testing::Test, protected testing::PlanFixture {
protected:
    // 0 disables the reset after misses; only the reset test turns it on.
    void SetUp() override { manager.setResetAfterMisses(0); }

    // Plans are numbered from 1; every test here works on the first plan.
    const Plan& plan() const { return *manager.planAt(1); }
    const PlanEntry& last() const { return plan().entries.back(); }
    // Forecast seeds are 32-bit, so expected texts narrow the computed seed the same way; this
    // matters for eleven-digit periods.
    static std::string text(std::int64_t value) {
        return std::to_string(static_cast<std::int32_t>(value));
    }
};

TEST_F(PlanManagerTest, NameSeedsComeFromTheMd5OfTheGbkName) {
    EXPECT_EQ(PlanManager::planNameSeed("冠军单双"), 7944813);  // digest 793A6D...
    // The manager name seed of a name differs from the plan name seed of the same name.
    EXPECT_EQ(PlanManager::managerNameSeed("冠军单双"), 2033872191);
    manager.setName("冠军单双");
    EXPECT_EQ(manager.nameSeed(), 2033872191);
    // clear resets the name seed and the hit rate to 0.
    manager.clear();
    EXPECT_EQ(manager.nameSeed(), 0);
    EXPECT_EQ(manager.hitRate(), 0);
}

TEST_F(PlanManagerTest, PeriodsPastThirtyTwoBitsKeepTheirValue) {
    // Date-based numbering: eleven digits.
    addEchoPlan("P", 3);
    ASSERT_TRUE(manager.feedDraw(drawOf(20261213001, kMiss), 7));
    EXPECT_EQ(last().firstPeriod, 20261213001);
    EXPECT_EQ(last().lastPeriod, 20261213003);
    // The hit at 20261213002 settles 001..003 early, and the next entry starts after the settling
    // period, at 003.
    manager.feedDraw(drawOf(20261213002, kHit), 7);
    EXPECT_EQ(manager.renderPlanAt(1), "20261213001→20261213003期 P【" +
                                           plan().entries[0].forecast +
                                           "】 20261213002期→中\r\n20261213003→20261213005期 P【" +
                                           last().forecast + "】 等开\r\n");
}

TEST_F(PlanManagerTest, AFirstDrawOpensAnEntryAtItsOwnPeriodAndTestsIt) {
    addEchoPlan("P", 3);
    ASSERT_TRUE(manager.feedDraw(drawOf(101, kMiss), 7));
    ASSERT_EQ(plan().entryCount(), 1);
    EXPECT_EQ(last().firstPeriod, 101);
    EXPECT_EQ(last().lastPeriod, 103);
    EXPECT_EQ(last().state, EntryState::Waiting);
    // Testing the opening draw records it as the result so far, even while the entry keeps
    // waiting.
    EXPECT_EQ(last().resultPeriod, 101);
    EXPECT_EQ(last().resultDraw, kMiss);
    // seed = manager name seed (0) + period + seed part, plus the plan's own name seed
    EXPECT_EQ(last().forecast, text(101 + 7 + PlanManager::planNameSeed("P")));
}

TEST_F(PlanManagerTest, AnEntryWaitsThroughItsPeriodsUntilAHitOrAFinalMiss) {
    addEchoPlan("P", 3);
    manager.feedDraw(drawOf(101, kMiss), 7);
    manager.feedDraw(drawOf(102, kMiss), 7);
    EXPECT_EQ(last().state, EntryState::Waiting);
    EXPECT_EQ(last().resultPeriod, 102);
    // 103 is the last covered period, so a third miss settles the entry as a miss.
    manager.feedDraw(drawOf(103, kMiss), 7);
    ASSERT_EQ(plan().entryCount(), 2);
    EXPECT_EQ(plan().entries[0].state, EntryState::Miss);
    EXPECT_EQ(plan().entries[0].resultPeriod, 103);
    EXPECT_EQ(last().firstPeriod, 104);
    EXPECT_EQ(last().lastPeriod, 106);
    // A hit at 104, the first period of 104..106, settles it at once; the next entry opens at 105,
    // not 107.
    manager.feedDraw(drawOf(104, kHit), 7);
    ASSERT_EQ(plan().entryCount(), 3);
    EXPECT_EQ(plan().entries[1].state, EntryState::Hit);
    EXPECT_EQ(plan().entries[1].resultPeriod, 104);
    EXPECT_EQ(last().firstPeriod, 105);
}

TEST_F(PlanManagerTest, ADrawPastTheLastCoveredPeriodIsAFinalMiss) {
    addEchoPlan("P", 3);
    manager.feedDraw(drawOf(101, kMiss), 7);
    manager.feedDraw(drawOf(110, kMiss), 7);  // 102..109 were never drawn
    ASSERT_EQ(plan().entryCount(), 2);
    EXPECT_EQ(plan().entries[0].state, EntryState::Miss);
    EXPECT_EQ(plan().entries[0].resultPeriod, 110);
    EXPECT_EQ(last().firstPeriod, 111);
}

TEST_F(PlanManagerTest, ADrawPastTheLastCoveredPeriodNeverCountsAsAHit) {
    // The draw that would hit comes after the entry's periods: it closes the entry as 无, and
    // the next entry starts after it.
    constexpr std::array cases{std::pair{1, 103}, std::pair{3, 104}, std::pair{3, 110}};
    // Span 1: draw 101 settles its own entry and opens 102..102, so 103 lies past it. Span 3: 101
    // opens 101..103, and 104 or 110 lies past 103.
    for (const auto& [span, closing] : cases) {
        manager.clear();
        manager.setResetAfterMisses(0);
        addEchoPlan("P", span);
        manager.feedDraw(drawOf(101, kMiss), 7);
        const PeriodNumber opened = plan().entries.back().firstPeriod;
        manager.feedDraw(drawOf(closing, kHit), 7);
        ASSERT_GE(plan().entryCount(), 2) << closing;
        const PlanEntry& closed = plan().entries[plan().entries.size() - 2];
        EXPECT_EQ(closed.firstPeriod, opened) << closing;
        EXPECT_EQ(closed.state, EntryState::Miss) << span << " " << closing;
        EXPECT_EQ(closed.resultPeriod, closing);
        EXPECT_EQ(last().firstPeriod, closing + 1);
        EXPECT_EQ(last().state, EntryState::Waiting);
    }
}

TEST_F(PlanManagerTest, ADrawBeforeTheOpenEntrysPeriodsLeavesItAlone) {
    addEchoPlan("P", 3);
    manager.feedDraw(drawOf(101, kHit), 7);
    const PlanEntry open = last();
    // The hit at 101 settled the first entry and opened 102..104; 101 again and 99 both lie before
    // 102, so neither is tested.
    manager.feedDraw(drawOf(101, kHit), 7);  // the same draw again
    manager.feedDraw(drawOf(99, kHit), 7);
    ASSERT_EQ(plan().entryCount(), 2);
    EXPECT_EQ(last(), open);
}

TEST_F(PlanManagerTest, SpanOneSettlesEveryDraw) {
    addEchoPlan("P", 1);
    for (const PeriodNumber period : {1, 2, 3}) {
        manager.feedDraw(drawOf(period, kMiss), 7);
    }
    // Each draw settles one entry and opens the next, so three draws leave three misses and one
    // waiting entry.
    ASSERT_EQ(plan().entryCount(), 4);
    EXPECT_EQ(plan().entries[2].state, EntryState::Miss);
    EXPECT_EQ(last().firstPeriod, 4);
    EXPECT_EQ(last().lastPeriod, 4);
}

TEST_F(PlanManagerTest, MalformedDrawsAndAZeroSeedPartChangeNothing) {
    addEchoPlan("P", 3);
    EXPECT_FALSE(manager.feedDraw(drawOf(101, "1,2,3"), 7));
    // The third argument, the known next draw, is checked for its car count as well, and refusing
    // it adds nothing.
    EXPECT_FALSE(manager.feedDraw(drawOf(101, kMiss), 7, carsOf("1,2,3")));
    EXPECT_EQ(plan().entryCount(), 0);
    // A zero seed part is accepted but opens no entry.
    EXPECT_TRUE(manager.feedDraw(drawOf(101, kMiss), 0));
    EXPECT_EQ(plan().entryCount(), 0);
    // A trailing comma after ten cars is still accepted.
    EXPECT_TRUE(manager.feedDraw(drawOf(101, "1,2,3,4,5,6,7,8,9,10,"), 7));
    EXPECT_EQ(plan().entryCount(), 1);
}

TEST_F(PlanManagerTest, KnownDrawsAreShapedTowardsTheTarget) {
    // With the next draw a hit, a wanted hit stops at the first candidate (seed + uptime + 1);
    // a wanted miss never matches and keeps the tenth (seed + 10 uptimes + 10).
    struct Case {
        int hitRate;
        std::vector<const char*> before;  // live draws that settle earlier entries (span 1)
        const char* last;                 // the draw that settles the entry before the shaped one
        bool wantHit;
    };
    // A run of two settled misses forces target 100 and five hits force 0; otherwise cases one and
    // five want a hit with hit rate 100, and cases two and six want a miss with hit rate 0.
    const std::array cases{
        Case{100, {}, kMiss, true},
        Case{0, {}, kMiss, false},                         // r = 38, then 43: both above 0
        Case{0, {kMiss}, kMiss, true},                     // two misses: target 100
        Case{100, {kHit, kHit, kHit, kHit}, kHit, false},  // five hits: target 0
        Case{100, {kHit, kHit, kHit}, kHit, true},
        Case{0, {kMiss}, kHit, false},
    };
    for (const auto& c : cases) {
        manager.clear();
        manager.setResetAfterMisses(0);
        manager.setHitRate(c.hitRate);
        addEchoPlan("P", 1);
        int period = 1;
        for (const char* draw : c.before) {
            manager.feedDraw(drawOf(period++, draw), 7);
        }
        // Reseeding gives every case the same generator draws.
        random.seed(0);  // the target draws r = 38 % 101, then 7719 % 101
        uptime.now = 1000;
        // The known next draw is a hit, so each candidate forecast can be checked against it
        // before one is kept.
        manager.feedDraw(drawOf(period, c.last), 7, carsOf(kHit));
        // Candidates start from the feeding draw's period plus its seed part 7; the k-th adds k
        // times (uptime + 1), so 1001 for the first and 10010 for the tenth.
        const std::int64_t seed = period + 7;
        EXPECT_EQ(last().forecast, text(c.wantHit ? seed + 1001 : seed + 10010))
            << c.hitRate << " after " << c.before.size();
    }
}

TEST_F(PlanManagerTest, RecentStates) {
    addEchoPlan("P", 1);
    manager.feedDraw(drawOf(1, kMiss), 7);  // entries: Miss, Waiting
    // Entries are Miss, Waiting: the last two hold one miss, so asking for two fails while asking
    // for one passes.
    EXPECT_FALSE(manager.hasRecentStates(plan(), EntryState::Miss, 2, 2, true));
    EXPECT_TRUE(manager.hasRecentStates(plan(), EntryState::Miss, 2, 1, false));
    manager.feedDraw(drawOf(2, kHit), 7);  // Miss, Hit, Waiting
    EXPECT_FALSE(manager.hasRecentStates(plan(), EntryState::Miss, 3, 1, true));
    EXPECT_TRUE(manager.hasRecentStates(plan(), EntryState::Miss, 3, 1, false));
    // The last two entries are Hit and Waiting, with no miss, so the open entry is counted in the
    // window.
    EXPECT_FALSE(manager.hasRecentStates(plan(), EntryState::Miss, 2, 1, false));
}

TEST_F(PlanManagerTest, EntryLimitDropsTheOldest) {
    addEchoPlan("P", 1);
    manager.setMaxEntries(5);
    // Eight draws would leave nine entries; the limit keeps the newest five, whose periods are
    // 5..9.
    for (int period = 1; period <= 8; ++period) {
        manager.feedDraw(drawOf(period, kMiss), 7);
    }
    ASSERT_EQ(plan().entryCount(), 5);
    EXPECT_EQ(plan().entries.front().firstPeriod, 5);
}

TEST_F(PlanManagerTest, TwoMissesAmongTheLastThreeResetThePlanWhenAsked) {
    manager.setResetAfterMisses(1);
    addEchoPlan("P", 1);
    manager.feedDraw(drawOf(1, kMiss), 7);
    EXPECT_EQ(plan().entryCount(), 2);
    // A second miss makes two misses among the last three entries, so the plan restarts with only
    // the entry opened after draw 2.
    manager.feedDraw(drawOf(2, kMiss), 7);
    ASSERT_EQ(plan().entryCount(), 1);
    EXPECT_EQ(last().firstPeriod, 3);
}

TEST_F(PlanManagerTest, LookupsAndCopies) {
    addEchoPlan("A", 3);
    addEchoPlan("B", 2);
    // A plan with an existing name is added as another plan, and findPlan returns the first match.
    addEchoPlan("A", 1);
    EXPECT_EQ(manager.planCount(), 3);
    EXPECT_EQ(manager.findPlan("A"), 1);
    // A missing name gives 0 and out-of-range indexes give empty text, so 0 works as "none".
    EXPECT_EQ(manager.findPlan("C"), 0);
    EXPECT_EQ(manager.planNameAt(2), "B");
    EXPECT_EQ(manager.planNameAt(4), "");
    EXPECT_EQ(manager.renderPlanAt(0), "");
    EXPECT_EQ(manager.currentForecastAt(1), "");

    manager.feedDraw(drawOf(10, kMiss), 7);
    Plan copy;
    manager.copyPlanNamed("B", copy);
    EXPECT_EQ(copy.span, 2);
    // The copy does not follow the manager: its single entry (10..11, opened by draw 10 with span
    // 2) stays, and its strategy still forecasts.
    manager.feedDraw(drawOf(11, kHit), 7);
    EXPECT_EQ(copy.entryCount(), 1);
    EXPECT_EQ(copy.strategy->取下期预测(5), "5");
    // Index 9 is out of range, so the copy keeps plan B.
    manager.copyPlanAt(9, copy);
    EXPECT_EQ(copy.name, "B");

    // Only one of the two plans named A goes, so B moves to index 1 and the other A moves to 2.
    manager.removePlan("A");
    EXPECT_EQ(manager.planCount(), 2);
    EXPECT_EQ(manager.planNameAt(1), "B");
    manager.setPlanSpan(4, "", false);
    EXPECT_EQ(manager.planAt(2)->span, 4);
    // clearEntries empties the entries but keeps the plans and their names.
    manager.clearEntries();
    EXPECT_EQ(manager.planAt(1)->entryCount(), 0);
    EXPECT_EQ(manager.planAt(1)->name, "B");
}

}  // namespace
}  // namespace pk10
