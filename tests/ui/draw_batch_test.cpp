/*
 * Checks DrawBatch, which takes the period the program holds, a batch of draws as received (each
 * with its period, the time the reply was sent and the next draw's due time) and whether a newer
 * draw is already waiting. From these it gives the new periods above the one held, in ascending
 * order and without duplicates, how many missed draws to fetch, and whether the newest may count
 * as live. Its static helpers missedCount and nextWasDue are checked on their own.
 */
#include "ui/draw_batch.h"

#include <gtest/gtest.h>

namespace pk10 {
namespace {

// A reply sent at 09:02 with the next draw due at 09:07: taken in time.
BatchDraw onTime(PeriodNumber period) {
    // Sent five minutes before the next draw is due, so nextWasDue is false for it.
    return {period, "2026-12-14T09:02:00+08:00", "2026-12-14T09:07:00+08:00"};
}

// A reply sent once the next draw was due already.
BatchDraw late(PeriodNumber period) {
    // Sent one second after the next draw was due.
    return {period, "2026-12-14T09:07:01+08:00", "2026-12-14T09:07:00+08:00"};
}

TEST(DrawBatch, TakesTheNewPeriodsInOrderAndSaysWhatToFetchAndWhetherTheNewestIsLive) {
    constexpr PeriodNumber kBig = 9'007'199'254'740'993;  // 2^53 + 1: no JS number holds it
    // In every case the fetch count is 0 when the new periods run on from the held one without a
    // hole, and otherwise the newest minus the held minus 1, capped at 500: 600 to 650 gives 49,
    // 600 to 1101 gives 500 and 600 to 5000 also 500. The live flag is false when nothing is new,
    // when a newer draw waits, or when the newest draw's own last reply came once its next draw
    // was due.
    const struct {
        const char* what;
        PeriodNumber held;
        std::vector<BatchDraw> batch;
        bool newerWaiting;
        std::vector<PeriodNumber> periods;
        std::int32_t fetchCount;
        bool newestLive;
    } cases[] = {
        {"the first draw", kNoPeriod, {onTime(601)}, false, {601}, 0, true},
        {"nothing held, a wide batch",
         kNoPeriod,
         {onTime(900), onTime(601)},
         false,
         {601, 900},
         0,
         true},
        {"the next draw", 600, {onTime(601)}, false, {601}, 0, true},
        {"an empty batch", 600, {}, false, {}, 0, false},
        {"only the held draw again", 600, {onTime(600)}, false, {}, 0, false},
        {"older than held", 600, {onTime(598), onTime(599)}, false, {}, 0, false},
        {"duplicates and older ones",
         600,
         {onTime(602), onTime(599), onTime(601), onTime(602)},
         false,
         {601, 602},
         0,
         true},
        {"a duplicate counts as its last reply",
         600,
         {onTime(601), late(601)},
         false,
         {601},
         0,
         false},
        {"out of order, filling the gap",
         600,
         {onTime(603), onTime(601), onTime(602)},
         false,
         {601, 602, 603},
         0,
         true},
        {"a gap the batch leaves", 600, {onTime(601), onTime(603)}, false, {601, 603}, 2, true},
        {"a gap below the cap", 600, {onTime(650)}, false, {650}, 49, true},
        {"a gap of the cap", 600, {onTime(1101)}, false, {1101}, 500, true},
        {"a gap above the cap", 600, {onTime(5000)}, false, {5000}, 500, true},
        {"newer already waiting", 600, {onTime(601)}, true, {601}, 0, false},
        {"next already due when sent", 600, {onTime(601), late(602)}, false, {601, 602}, 0, false},
        {"sent exactly at the next draw time",
         600,
         {{601, "2026-12-14T09:07:00+08:00", "2026-12-14T09:07:00+08:00"}},
         false,
         {601},
         0,
         false},
        {"only an older draw of the batch was late",
         600,
         {late(601), onTime(602)},
         false,
         {601, 602},
         0,
         true},
        {"times unreadable", 600, {{601, "", "soon"}}, false, {601}, 0, true},
        {"periods past 2^53",
         kBig - 10,
         {onTime(kBig), onTime(kBig - 1)},
         false,
         {kBig - 1, kBig},
         9,
         true},
        {"the largest periods",
         kLargestPeriod - 1,
         {onTime(kLargestPeriod)},
         false,
         {kLargestPeriod},
         0,
         true},
    };
    // A fresh DrawBatch for each case; `what` names the failing case.
    for (const auto& c : cases) {
        const DrawBatch batch(c.held, c.batch, c.newerWaiting);
        EXPECT_EQ(batch.newPeriods(), c.periods) << c.what;
        EXPECT_EQ(batch.fetchCount(), c.fetchCount) << c.what;
        EXPECT_EQ(batch.newestLive(), c.newestLive) << c.what;
    }
}

TEST(DrawBatch, MissedCountIsTheGapCappedAndNoneWithoutAHeldPeriod) {
    // missedCount counts the periods strictly between the two: 600 to 602 misses only 601, and a
    // newer period that is not above the held one misses nothing.
    EXPECT_EQ(DrawBatch::missedCount(600, 601), 0);
    EXPECT_EQ(DrawBatch::missedCount(600, 600), 0);
    EXPECT_EQ(DrawBatch::missedCount(600, 590), 0);
    EXPECT_EQ(DrawBatch::missedCount(600, 602), 1);
    EXPECT_EQ(DrawBatch::missedCount(kNoPeriod, 602), 0);
    // The widest possible gap still gives the cap rather than an overflowing count.
    EXPECT_EQ(DrawBatch::missedCount(1, kLargestPeriod), DrawBatch::kMaxMissedFetch);
}

TEST(DrawBatch, NextWasDueReadsBothTimesInTheirZones) {
    // Both times without a zone are compared as they stand; a send time equal to the due time
    // counts as due.
    EXPECT_FALSE(DrawBatch::nextWasDue("2026-12-14 09:06:59", "2026-12-14 09:07:00"));
    EXPECT_TRUE(DrawBatch::nextWasDue("2026-12-14 09:07:00", "2026-12-14 09:07:00"));
    // 01:07:01 UTC is 09:07:01 in Beijing.
    EXPECT_TRUE(DrawBatch::nextWasDue("2026-12-14T01:07:01Z", "2026-12-14T09:07:00+08:00"));
    EXPECT_FALSE(DrawBatch::nextWasDue("2026-12-14T01:06:59Z", "2026-12-14T09:07:00+08:00"));
    // Either time unreadable means not due.
    EXPECT_FALSE(DrawBatch::nextWasDue("", "2026-12-14 09:07:00"));
    EXPECT_FALSE(DrawBatch::nextWasDue("2026-12-14 09:08:00", ""));
}

}  // namespace
}  // namespace pk10
