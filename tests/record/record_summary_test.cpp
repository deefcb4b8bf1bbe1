/*
 * Tests the summary of live record entries (counts, runs of misses, the summary line), the running
 * hit rate thinned to a limit, the chance of a coin-toss plan over its span, percent formatting,
 * and the CSV export with local times. entries() turns a string of marks into entries that differ
 * only in hit.
 */
#include "record/record_summary.h"

#include <gtest/gtest.h>

#include <array>
#include <sstream>

#include "record/record_csv.h"
#include "tests/support/fake_time.h"

namespace pk10 {
namespace {

// 'H' marks a hit and any other character a miss; every other field keeps its default.
std::vector<LiveRecordEntry> entries(std::string_view marks) {
    std::vector<LiveRecordEntry> out;
    for (const char mark : marks) {
        LiveRecordEntry e;
        e.hit = mark == 'H';
        out.push_back(e);
    }
    return out;
}

TEST(RecordSummary, CountsAndRunsOfMisses) {
    struct Case {
        std::string_view marks;
        int hits, misses, longest, current;
        std::string_view line;
    };
    // For "HMMHMMMH": 3 hits and 5 misses; the longest miss run is MMM = 3; the current run is 0
    // because the string ends in H; 3/8 = 37.5%. For "MMHMM" the current run is the trailing 2.
    constexpr std::array cases{
        Case{"", 0, 0, 0, 0, "实测：共0期，中0期，挂0期，实测中奖率0%"},
        Case{"HMMHMMMH", 3, 5, 3, 0, "实测：共8期，中3期，挂5期，实测中奖率37.5%"},
        Case{"MMHMM", 1, 4, 2, 2, "实测：共5期，中1期，挂4期，实测中奖率20%"},
        Case{"HHM", 2, 1, 1, 1, "实测：共3期，中2期，挂1期，实测中奖率66.67%"},
    };
    for (const Case& c : cases) {
        const RecordSummary s = RecordSummary::of(entries(c.marks));
        EXPECT_EQ(s.total, static_cast<int>(c.marks.size())) << c.marks;
        EXPECT_EQ(s.hits, c.hits) << c.marks;
        EXPECT_EQ(s.misses, c.misses) << c.marks;
        EXPECT_EQ(s.longestMissRun, c.longest) << c.marks;
        EXPECT_EQ(s.currentMissRun, c.current) << c.marks;
        EXPECT_EQ(summaryLine(s), c.line);
    }
}

TEST(RecordSummary, RunningRateKeepsTheEndsAndThinsTheMiddle) {
    // Four entries are fewer than the limit of 100, so every point is kept: after two entries 1/2
    // = 50%, after four 3/4 = 75%.
    const auto few = runningRate(entries("HMHH"), 100);
    ASSERT_EQ(few.size(), 4U);
    EXPECT_DOUBLE_EQ(few[1].percent, 50.0);
    EXPECT_DOUBLE_EQ(few[3].percent, 75.0);

    // Only the first of 100001 entries hits, so the rate at count n is 100/n. The first and last
    // points must both survive the thinning to about 1000 points.
    std::vector<LiveRecordEntry> many = entries(std::string(100001, 'M'));
    many.front().hit = true;
    const auto thin = runningRate(many, 1000);
    EXPECT_LE(thin.size(), 1002U);
    EXPECT_EQ(thin.front().count, 1);
    EXPECT_DOUBLE_EQ(thin.front().percent, 100.0);
    EXPECT_EQ(thin.back().count, 100001);
    EXPECT_DOUBLE_EQ(thin.back().percent, 100.0 / 100001);
    EXPECT_TRUE(runningRate({}, 10).empty());
}

TEST(RecordSummary, ChanceOfACoinTossPlanOverItsSpan) {
    PlanTypePatterns patterns;
    // An even-chance plan over span n succeeds with 1 − 0.5^n; for example span 3 gives 1 − 0.125
    // = 0.875. A span of 0 or a plan type that is not an even chance gives no value.
    const std::array<std::tuple<std::string_view, int, std::optional<double>>, 7> cases{{
        {"冠军单双", 1, 0.5},
        {"冠军单双", 2, 0.75},
        {"冠军单双", 3, 0.875},
        {"3号大小", 2, 0.75},
        {"冠亚和值单双", 1, std::nullopt},  // sums are not an even chance
        {"冠军3胆", 1, std::nullopt},
        {"冠军单双", 0, std::nullopt},
    }};
    for (const auto& [type, span, expected] : cases) {
        EXPECT_EQ(chanceRate(type, span, patterns), expected) << type << " " << span;
    }
    EXPECT_EQ(formatPercent(87.5), "87.5");
    EXPECT_EQ(formatPercent(100.0 * 2 / 3), "66.67");
    EXPECT_EQ(formatPercent(50), "50");
}

TEST(RecordCsv, ExactHeaderOneLinePerEntryInLocalTime) {
    testing::FakeClock clock;  // UTC+8
    LiveRecordEntry e;
    e.madeAt = 1500000000;  // 2017-07-14 02:40:00 UTC
    e.planType = "冠军单双";
    e.span = 3;
    e.firstPeriod = 700502;
    e.lastPeriod = 700504;
    e.forecast = "双";
    e.hit = true;
    e.resultPeriod = 700503;
    e.resultNumbers = "04,01,02,03,05,06,07,08,09,10";
    e.settledAt = 1500000059;
    // The second row differs in its state and in a forecast holding a double quote. In the output
    // that quote is doubled and the field quoted, just as the comma-bearing numbers field is.
    LiveRecordEntry miss = e;
    miss.hit = false;
    miss.forecast = "a\"b";
    std::ostringstream out;
    writeRecordCsv({e, miss}, clock, out);
    EXPECT_EQ(out.str(),
              "made_at,plan_type,span,first_period,last_period,forecast,state,result_period,"
              "result_numbers,settled_at\r\n"
              "2017-07-14 10:40:00,冠军单双,3,700502,700504,双,中,700503,"
              "\"04,01,02,03,05,06,07,08,09,10\",2017-07-14 10:40:59\r\n"
              "2017-07-14 10:40:00,冠军单双,3,700502,700504,\"a\"\"b\",无,700503,"
              "\"04,01,02,03,05,06,07,08,09,10\",2017-07-14 10:40:59\r\n");
    // With offset 0 the format is plain UTC, checked at zero and at a leap-day value.
    clock.offset = 0;
    EXPECT_EQ(formatLocalTime(clock, 0), "1970-01-01 00:00:00");
    EXPECT_EQ(formatLocalTime(clock, 951782400), "2000-02-29 00:00:00");
}

}  // namespace
}  // namespace pk10
