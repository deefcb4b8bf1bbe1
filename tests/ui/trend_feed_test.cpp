/*
 * Tests that TrendFeed fills itself from the service's draw table, asks the service again only
 * when it needs more draws or is forced, and then follows DrawHistory with only the draws it does
 * not yet hold. A ScriptedService supplies the table text and records each count asked for in
 * selectCounts. The fixture's feed reads the same history the tests push draws into. When the
 * service fails, the feed falls back to that history and explains why in its notice.
 */
#include "ui/trend_feed.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ui/shell_fakes.h"

namespace pk10 {
namespace {

// The service's table of `count` draws, newest first, from `newest` down.
std::string tableOf(PeriodNumber newest, int count) {
    // Each row is the same draw under another period, so only the periods tell rows apart;
    // tableOf(10, 3) gives rows for 10, 9 and 8.
    std::string text;
    for (int i = 0; i < count; ++i) {
        text += "pk10|+|" + std::to_string(newest - i) + "|+|t|+|1,2,3,4,5,6,7,8,9,10|+|3\r\n";
    }
    return text;
}

std::vector<PeriodNumber> periodsOf(const std::vector<Draw>& draws) {
    std::vector<PeriodNumber> periods;
    for (const Draw& draw : draws) {
        periods.push_back(draw.period);
    }
    return periods;
}

class TrendFeedTest : public ::testing::Test {
protected:
    // The draw goes to the front of the history first, because takeNewDraws only looks at what the
    // history already holds.
    void takeIntoHistory(PeriodNumber period) {
        history.push_front(makeDraw(period, "1,2,3,4,5,6,7,8,9,10", 3));
        feed.takeNewDraws();
    }

    testing::ScriptedService service;
    DrawHistory history;
    TrendFeed feed{service, history};
};

TEST_F(TrendFeedTest, ServesTheNewestDrawsOldestFirstAndAsksOnlyForMore) {
    // The table holds periods 20261213010 down to 20261213001, of which a load of 5 keeps 006 to
    // 010.
    service.tableText = tableOf(20261213010, 10);
    feed.load(5, false);
    EXPECT_EQ(periodsOf(feed.newest(3)),
              (std::vector<PeriodNumber>{20261213008, 20261213009, 20261213010}));
    EXPECT_EQ(feed.notice(), "");
    // Neither repeat asks the service, since the feed already holds 5 draws.
    feed.load(5, false);
    feed.load(3, false);
    EXPECT_EQ(service.selectCounts, std::vector<std::int32_t>{5}) << "it holds enough";
    // A larger count asks again, a forced load asks even at the same count, and 9999 is cut down
    // to kMaxDraws.
    feed.load(8, false);
    feed.load(8, true);
    feed.load(9999, false);
    EXPECT_EQ(service.selectCounts, (std::vector<std::int32_t>{5, 8, 8, TrendFeed::kMaxDraws}));
}

TEST_F(TrendFeedTest, FollowsTheHistoryWithOnlyTheLaterDrawsAndTellsItsListener) {
    service.tableText = tableOf(700, 10);
    history.push_front(makeDraw(699, "1,2,3,4,5,6,7,8,9,10", 3));
    history.push_front(makeDraw(700, "1,2,3,4,5,6,7,8,9,10", 3));
    // The table gives 691 to 700, so the history's 699 and 700 are already held.
    feed.load(10, false);
    int told = 0;
    feed.setListener([&] { ++told; });
    takeIntoHistory(701);
    // A longer period is the later one: 1000 follows 999.
    takeIntoHistory(999);
    takeIntoHistory(1000);
    EXPECT_EQ(told, 3);
    EXPECT_EQ(periodsOf(feed.newest(4)), (std::vector<PeriodNumber>{700, 701, 999, 1000}));
    // 10 draws from the table plus 701, 999 and 1000 make 13.
    EXPECT_EQ(feed.newest(100).size(), 13U) << "each draw once";
}

TEST_F(TrendFeedTest, KeepsAtMostItsLimit) {
    service.tableText = tableOf(5000, TrendFeed::kMaxDraws);
    feed.load(TrendFeed::kMaxDraws, false);
    takeIntoHistory(5001);
    const auto draws = feed.newest(TrendFeed::kMaxDraws + 10);
    ASSERT_EQ(draws.size(), static_cast<std::size_t>(TrendFeed::kMaxDraws));
    // Taking 5001 into a full feed drops its oldest draw, so the feed ends at 5001 and starts at
    // 5001 - kMaxDraws + 1.
    EXPECT_EQ(draws.back().period, 5001);
    EXPECT_EQ(draws.front().period, 5001 - TrendFeed::kMaxDraws + 1);
}

TEST_F(TrendFeedTest, WithoutTheServiceItShowsTheHistoryAndSaysSo) {
    history.push_front(makeDraw(41, "1,2,3,4,5,6,7,8,9,10", 3));
    history.push_front(makeDraw(42, "1,2,3,4,5,6,7,8,9,10", 3));
    service.selectOk = false;
    feed.load(50, false);
    EXPECT_EQ(periodsOf(feed.newest(50)), (std::vector<PeriodNumber>{41, 42}));
    EXPECT_EQ(feed.notice(), "无法连接开奖服务，只显示本程序已有的2期开奖。");
    takeIntoHistory(43);
    // The notice counts the draws the feed holds, so it follows the history.
    EXPECT_EQ(feed.notice(), "无法连接开奖服务，只显示本程序已有的3期开奖。");
    // The service back: the next load asks again, as the last one failed.
    service.selectOk = true;
    service.tableText = tableOf(43, 3);
    // Asking for 2 while holding 3 still calls the service, so selectCounts holds the failed
    // attempt and this one.
    feed.load(2, false);
    EXPECT_EQ(feed.notice(), "");
    EXPECT_EQ(service.selectCounts.size(), 2U);
}

}  // namespace
}  // namespace pk10
