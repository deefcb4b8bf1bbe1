/*
 * Tests QuorumBook, which gathers the rankings several feeds report for each period and decides,
 * per period, whether a quorum agrees, it must wait, it is held for the operator, or it is
 * skipped. record checks each report against the calendar and the clock and returns log lines, and
 * decide judges one period at a given time. After published, differing reports only add to that
 * feed's figures. The fixture has feeds a, b and c at indexes 0 to 2 and a quorum of 2.
 */
#include "server/game/quorum_book.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace pk10 {
namespace {

constexpr const char* kA = "01,02,03,04,05,06,07,08,09,10";
constexpr const char* kB = "10,09,08,07,06,05,04,03,02,01";

// A game drawing every minute, all day, from period 1 at 2024-01-01 00:00 UTC.
GameCalendar minuteGame() {
    // 1440 draws 60 s apart fill the day, so period n is due n − 1 minutes after kStart.
    Result<GameCalendar> calendar = GameCalendar::parse(R"(
name = "minute"
time_zone = "UTC"
[day]
first_draw = 00:00:00
interval_seconds = 60
draws = 1440
[periods]
scheme = "continuous"
anchor_period = 1
anchor_time = 2024-01-01T00:00:00
)",
                                                        "minute.toml");
    EXPECT_TRUE(calendar) << calendar.error();
    return std::move(calendar).value();
}

constexpr std::int64_t kStart = 1704067200;  // 2024-01-01 00:00 UTC: period 1 is due
// For example, dueOf(10) is kStart + 540, which is 00:09 UTC.
std::int64_t dueOf(std::int64_t period) {
    return kStart + (period - 1) * 60;
}

UpstreamReply says(std::vector<std::pair<std::int64_t, std::string>> draws) {
    UpstreamReply reply;
    for (auto& [period, numbers] : draws) {
        reply.draws.push_back({period, numbers, ""});
    }
    return reply;
}

class QuorumBookTest : public ::testing::Test {
protected:
    GameCalendar calendar = minuteGame();
    QuorumBook book{calendar, {"a", "b", "c"}, 2};
};

TEST_F(QuorumBookTest, PublishesWhenAQuorumAgreesWhateverTheOthersSay) {
    const std::int64_t now = dueOf(10) + 5;
    EXPECT_EQ(book.decide(10, now).verdict, QuorumBook::Verdict::Waiting);
    book.record(0, says({{10, kA}}), now);
    EXPECT_EQ(book.decide(10, now).verdict, QuorumBook::Verdict::Waiting);
    // A lone disagreeing vote cannot block; kA still needs a second vote.
    book.record(2, says({{10, kB}}), now);  // one that disagrees
    EXPECT_EQ(book.decide(10, now).verdict, QuorumBook::Verdict::Waiting);
    book.record(1, says({{10, kA}}), now);
    const QuorumBook::Decision decision = book.decide(10, now);
    EXPECT_EQ(decision.verdict, QuorumBook::Verdict::Agreed);
    EXPECT_EQ(decision.numbers, kA);
    EXPECT_EQ(decision.reports,
              std::string("a reports ") + kA + "; b reports " + kA + "; c reports " + kB);
    book.published(10, kA);
    // Publishing counts c's different ranking against c; a, which agreed, has none.
    EXPECT_EQ(book.figures(2).disagreements, 1u);
    EXPECT_EQ(book.figures(0).disagreements, 0u);
}

TEST_F(QuorumBookTest, HeldWhileUpstreamsDisagreeUntilOneCorrectsItself) {
    const std::int64_t now = dueOf(10) + 5;
    book.record(0, says({{10, kA}}), now);
    book.record(1, says({{10, kB}}), now);
    // c may still settle it.
    EXPECT_EQ(book.decide(10, now).verdict, QuorumBook::Verdict::Waiting);
    // With three feeds giving three rankings, none can reach 2 votes, so the period is held.
    book.record(2, says({{10, "02,01,03,04,05,06,07,08,09,10"}}), now);
    const QuorumBook::Decision held = book.decide(10, now);
    EXPECT_EQ(held.verdict, QuorumBook::Verdict::Held);
    EXPECT_NE(held.reports.find(std::string("b reports ") + kB), std::string::npos);
    // b corrects itself.
    const std::vector<std::string> log = book.record(1, says({{10, kA}}), now + 20);
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0],
              std::string("upstream b now reports period 10: ") + kA + " (25 s after it was due)");
    EXPECT_EQ(book.decide(10, now + 20).verdict, QuorumBook::Verdict::Agreed);
}

TEST_F(QuorumBookTest, TwoRankingsThatEachReachTheQuorumAreHeldNotPicked) {
    QuorumBook any{calendar, {"a", "b"}, 1};  // any one feed would do, were they alone
    const std::int64_t now = dueOf(10) + 5;
    any.record(0, says({{10, kA}}), now);
    EXPECT_EQ(any.decide(10, now).verdict, QuorumBook::Verdict::Agreed);
    any.record(1, says({{10, kB}}), now);
    // Each ranking has the one vote needed, so rather than pick one, the book holds and nothing is
    // agreed.
    EXPECT_EQ(any.decide(10, now).verdict, QuorumBook::Verdict::Held);
    EXPECT_TRUE(any.agreed().empty());
}

TEST_F(QuorumBookTest, HeldWhenLongOverdueAndWaitingWhileOnTime) {
    book.record(0, says({{10, kA}}), dueOf(10) + 1);
    // With one of two votes, waiting lasts until kHeldAfterSeconds past the due time; at that
    // second it turns to held.
    EXPECT_EQ(book.decide(10, dueOf(10) + QuorumBook::kHeldAfterSeconds - 1).verdict,
              QuorumBook::Verdict::Waiting);
    EXPECT_EQ(book.decide(10, dueOf(10) + QuorumBook::kHeldAfterSeconds).verdict,
              QuorumBook::Verdict::Held);
}

TEST_F(QuorumBookTest, APublishedDrawIsNeverChangedAndLateConflictsAreCounted) {
    const std::int64_t now = dueOf(10) + 5;
    book.record(0, says({{10, kA}}), now);
    book.record(1, says({{10, kA}}), now);
    book.published(10, kA);
    // A differing report after publishing is logged, ignored and counted as a conflict.
    const std::vector<std::string> log = book.record(2, says({{10, kB}}), now + 60);
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0], std::string("upstream c reports period 10 as ") + kB +
                          ", against the published " + kA + "; ignored");
    EXPECT_EQ(book.figures(2).conflicts, 1u);
    EXPECT_TRUE(book.agreed().empty());
    // A feed repeats its list on every reply: the same report is said and counted once.
    EXPECT_TRUE(book.record(2, says({{10, kB}}), now + 61).empty());
    EXPECT_EQ(book.figures(2).conflicts, 1u);
}

TEST_F(QuorumBookTest, RefusesPeriodsNotDueOrNotOnTheCalendar) {
    const std::int64_t now = dueOf(10);
    const std::vector<std::string> log =
        book.record(0, says({{10 + 2, kA}, {0, kA}}), now);  // two minutes early; no period 0
    EXPECT_EQ(book.figures(0).rejected, 2u);
    ASSERT_EQ(log.size(), 2u);
    EXPECT_NE(log[0].find("not due until 2024-01-01 00:11:00; not taken"), std::string::npos)
        << log[0];
    EXPECT_NE(log[1].find("which the game's calendar does not have"), std::string::npos);
    EXPECT_FALSE(book.reported(0, 12));
    // Within the clock slack a report is taken.
    book.record(0, says({{11, kA}}), now);
    EXPECT_TRUE(book.reported(0, 11));
}

TEST_F(QuorumBookTest, AMissedPeriodIsFilledFromListsAndSkippedOnlyWhenNoListHasIt) {
    const std::int64_t now = dueOf(20);
    // The newest lists skip period 15; a history list still has it.
    book.record(0, says({{20, kA}, {19, kA}, {18, kA}, {15, kB}, {14, kB}}), now);
    book.record(1, says({{20, kA}, {15, kB}}), now);
    // Both a and b still list 15, with kB, below newer entries that skip it.
    EXPECT_EQ(book.decide(15, now).verdict, QuorumBook::Verdict::Agreed);
    EXPECT_EQ(book.decide(16, now).verdict, QuorumBook::Verdict::Held);  // overdue, no report
    // Lists that span it without it may still be corrected: held for the operator...
    book.record(2, says({{20, kA}, {17, kA}}), now);
    // c's list spans 16 without it, so a later reply might still add it.
    EXPECT_EQ(book.decide(16, now).verdict, QuorumBook::Verdict::Held);
    // ...until every list starts after it: nobody will ever report it.
    book.record(0, says({{21, kA}, {17, kA}}), now + 60);
    book.record(1, says({{21, kA}, {18, kA}}), now + 60);
    // The oldest entry of every feed's latest list is now 17 or 18, so 16 can no longer come.
    EXPECT_EQ(book.decide(16, now + 60).verdict, QuorumBook::Verdict::Skipped);
    std::vector<std::int64_t> agreed;
    for (const auto& [period, numbers] : book.agreed()) {
        agreed.push_back(period);
        EXPECT_EQ(numbers, period == 15 ? kB : kA);
    }
    // Agreed are 15 (a, b), 17 (a, c), 18 (a, b), 20 (all) and 21 (a, b); 14 and 19, from a alone,
    // are not.
    EXPECT_EQ(agreed, (std::vector<std::int64_t>{15, 17, 18, 20, 21}));
}

TEST_F(QuorumBookTest, LagIsMeasuredFromTheDueTimeForAwaitedPeriodsOnly) {
    book.record(0, says({{10, kA}}), dueOf(10) + 3);
    book.record(0, says({{10, kA}}), dueOf(10) + 30);  // the same report again: no new lag
    book.record(1, says({{1, kA}}), dueOf(10) + 3);    // a gap filled 9 minutes on
    const QuorumBook::Figures a = book.figures(0);
    // The report came 3 s after due and the repeat adds nothing; the range (2, 5] is bucket index
    // 2.
    EXPECT_DOUBLE_EQ(a.lagSum, 3);
    EXPECT_EQ(a.lagCounts[2], 1u);  // in (2, 5]
    const QuorumBook::Figures b = book.figures(1);
    // Period 1 was due 540 s before dueOf(10), so a report 3 s after that is a lag of 543 s.
    EXPECT_DOUBLE_EQ(b.lagSum, 543);
}

}  // namespace
}  // namespace pk10
