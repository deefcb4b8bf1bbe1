/*
 * Checks trendStatistics, which reads one position of a window of draws, oldest first. For each of
 * 01..10 and then 单, 双, 大, 小 it gives a count, an expectation, a deviation, misses, the longest
 * run and the chance of a run that long. drawWith and window build draws with chosen cars at a
 * chosen position. chanceOfRunAtLeast is checked against an enumeration of every outcome for short
 * windows and a step-by-step recurrence for long ones.
 */
#include "draws/trend_statistics.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "base/text_rules.h"

namespace pk10 {
namespace {

// A draw with `car` at `position`; the other cars fill the other places in order.
Draw drawWith(int car, int position = 1, int period = 100) {
    std::vector<int> cars;
    for (int other = 1; other <= 10; ++other) {
        if (other != car) {
            cars.push_back(other);
        }
    }
    // The car goes in at index position − 1, and the other nine keep ascending order around it.
    cars.insert(cars.begin() + (position - 1), car);
    std::string numbers;
    for (const int c : cars) {
        numbers += (numbers.empty() ? "" : ",") + twoDigits(c);
    }
    return makeDraw(period, numbers, 0);
}

std::vector<Draw> window(const std::vector<int>& cars, int position = 1) {
    std::vector<Draw> draws;
    for (const int car : cars) {
        // Periods count up from 100 in list order, so the last car given is the newest draw.
        draws.push_back(drawWith(car, position, 100 + static_cast<int>(draws.size())));
    }
    return draws;
}

const TrendRow& rowOf(const TrendResult& result, const std::string& item) {
    for (const TrendRow& row : result.rows) {
        if (row.item == item) {
            return row;
        }
    }
    ADD_FAILURE() << "no row " << item;
    // After a failure, a default row is returned so the caller still gets a reference.
    static const TrendRow none;
    return none;
}

TEST(TrendStatistics, ItemsComeInOrderWithTheirExpectation) {
    const auto result = trendStatistics(window({1, 2, 3, 4, 5, 6, 7, 8, 9, 10}), 1);
    ASSERT_TRUE(result.ok()) << result.error;
    std::vector<std::string> items;
    for (const TrendRow& row : result.rows) {
        items.push_back(row.item);
    }
    EXPECT_EQ(items, (std::vector<std::string>{"01", "02", "03", "04", "05", "06", "07", "08", "09",
                                               "10", "单", "双", "大", "小"}));
    for (const TrendRow& row : result.rows) {
        // Only the car items are two bytes long. Over ten draws a car is expected once and each
        // half five times.
        const double expected = row.item.size() == 2 ? 1.0 : 5.0;
        EXPECT_EQ(row.expected, expected) << row.item;
        EXPECT_EQ(row.deviation, row.count - expected) << row.item;
    }
}

TEST(TrendStatistics, CountsMissesAndRunsOfHandMadeWindows) {
    struct Case {
        const char* what;
        std::vector<int> cars;
        const char* item;
        int count, currentMiss, maxMiss, longestRun;
        double avgMiss, chanceOfLongest;
    };
    // The average miss is total misses over count + 1 gaps: {1,4,4,1,1,4,4,4,1} has gaps 0, 2, 0,
    // 3, 0, so 5/5 = 1. The chances are in percent: a run of 4 at p = 0.1 is 0.01, at 0.5 it is
    // 6.25, and a single 07 in 5 draws is 1 − 0.9⁵ = 40.951. A negative chance skips that check.
    const std::vector<Case> cases{
        {"never drawn", {3, 3, 3, 3}, "07", 0, 4, 4, 0, 4.0, 100.0},
        {"drawn every time", {3, 3, 3, 3}, "03", 4, 0, 0, 4, 0.0, 0.01},
        {"odd every time", {3, 3, 3, 3}, "单", 4, 0, 0, 4, 0.0, 6.25},
        {"even never", {3, 3, 3, 3}, "双", 0, 4, 4, 0, 4.0, 100.0},
        {"drawn only first", {7, 2, 2, 2, 2}, "07", 1, 4, 4, 1, 2.0, 40.951},
        {"drawn only last", {2, 2, 2, 2, 7}, "07", 1, 0, 4, 1, 2.0, 40.951},
        {"big only first", {7, 2, 2, 2, 2}, "大", 1, 4, 4, 1, 2.0, 96.875},
        {"leading misses are the longest", {4, 4, 4, 1, 4, 1}, "01", 2, 0, 3, 1, 4.0 / 3, -1},
        {"trailing misses are the longest", {1, 4, 4, 4}, "01", 1, 3, 3, 1, 1.5, -1},
        {"misses and runs in the middle", {1, 4, 4, 1, 1, 4, 4, 4, 1}, "01", 4, 0, 3, 2, 1.0, -1},
        {"small in runs", {1, 7, 2, 3, 8, 9, 4, 5, 5}, "小", 6, 0, 2, 3, 3.0 / 7, -1},
    };
    for (const Case& c : cases) {
        const auto result = trendStatistics(window(c.cars), 1);
        ASSERT_TRUE(result.ok()) << c.what << ": " << result.error;
        const TrendRow& row = rowOf(result, c.item);
        EXPECT_EQ(row.count, c.count) << c.what;
        EXPECT_EQ(row.currentMiss, c.currentMiss) << c.what;
        EXPECT_EQ(row.maxMiss, c.maxMiss) << c.what;
        EXPECT_EQ(row.longestRun, c.longestRun) << c.what;
        EXPECT_NEAR(row.avgMiss, c.avgMiss, 1e-12) << c.what;
        if (c.chanceOfLongest >= 0) {
            EXPECT_NEAR(row.chanceOfLongest, c.chanceOfLongest, 1e-9) << c.what;
        }
    }
}

TEST(TrendStatistics, ReadsTheAskedPositionOnly) {
    // Car 7 is at position 4 of every draw; at position 1 it never is.
    const auto draws = window({7, 7, 7}, 4);
    const auto atFour = trendStatistics(draws, 4);
    const auto atOne = trendStatistics(draws, 1);
    ASSERT_TRUE(atFour.ok() && atOne.ok());
    EXPECT_EQ(rowOf(atFour, "07").count, 3);
    EXPECT_EQ(rowOf(atOne, "07").count, 0);
    EXPECT_EQ(rowOf(atOne, "01").count, 3);
}

TEST(TrendStatistics, RefusesABadPositionOrBadNumbers) {
    // Positions outside 1..10 are refused with no rows.
    for (const int position : {0, 11, -1}) {
        const auto result = trendStatistics(window({1}), position);
        EXPECT_FALSE(result.ok()) << position;
        EXPECT_TRUE(result.rows.empty());
    }
    std::vector<Draw> draws = window({1, 2});
    // The second draw gets a bad number list, and the error must name its period, 101.
    draws[1] = makeDraw(draws[1].period, "01,02,03", 0);
    const auto result = trendStatistics(draws, 1);
    EXPECT_FALSE(result.ok());
    EXPECT_NE(result.error.find("101"), std::string::npos) << result.error;
    const auto empty = trendStatistics({}, 1);
    ASSERT_TRUE(empty.ok());
    // An empty window still gives rows, and a longest run of 0 has chance 100.
    EXPECT_EQ(rowOf(empty, "05").chanceOfLongest, 100);
}

// Sums the chance of every success/failure sequence of `trials` holding a run of `run`.
double bruteForceChance(int trials, int run, double p) {
    double total = 0;
    for (unsigned sequence = 0; sequence < (1U << trials); ++sequence) {
        int longest = 0;
        int current = 0;
        int successes = 0;
        for (int i = 0; i < trials; ++i) {
            const bool success = (sequence >> i) & 1U;
            current = success ? current + 1 : 0;
            successes += success ? 1 : 0;
            longest = std::max(longest, current);
        }
        if (longest >= run) {
            total += std::pow(p, successes) * std::pow(1 - p, trials - successes);
        }
    }
    return total;
}

TEST(ChanceOfRun, MatchesEveryOutcomeCountedForSmallWindows) {
    for (const double p : {0.5, 0.1}) {
        for (int trials = 0; trials <= 14; ++trials) {
            // run goes from 0, whose chance is 1, up to trials + 1, which cannot occur and has
            // chance 0.
            for (int run = 0; run <= trials + 1; ++run) {
                EXPECT_NEAR(chanceOfRunAtLeast(trials, run, p), bruteForceChance(trials, run, p),
                            1e-13)
                    << "p " << p << " trials " << trials << " run " << run;
            }
        }
    }
}

TEST(ChanceOfRun, StaysExactOverLongWindows) {
    // Against the chance of each current run length carried draw by draw.
    for (const double p : {0.5, 0.1}) {
        for (const int run : {1, 2, 3, 6, 12, 40}) {
            const int trials = 3000;
            std::vector<double> byRun(run, 0.0);  // no run of `run` yet, ending in this many
            byRun[0] = 1;
            for (int n = 0; n < trials; ++n) {
                std::vector<double> next(run, 0.0);
                for (int k = 0; k < run; ++k) {
                    // A failure sends any state back to a run of 0. A success moves it up one, and
                    // reaching `run` leaves the table, so what remains is the chance of never
                    // reaching it.
                    next[0] += byRun[k] * (1 - p);
                    if (k + 1 < run) {
                        next[k + 1] += byRun[k] * p;
                    }
                }
                byRun = next;
            }
            double none = 0;
            for (const double chance : byRun) {
                none += chance;
            }
            EXPECT_NEAR(chanceOfRunAtLeast(trials, run, p), 1 - none, 1e-12)
                << "p " << p << " run " << run;
        }
    }
    // 1 − 0.9^100000 equals 1 to within 1e-15.
    EXPECT_NEAR(chanceOfRunAtLeast(100000, 1, 0.1), 1.0, 1e-15);
    // A run of 30 at p = 0.5 has a tiny chance, which must not come out as 0.
    EXPECT_GT(chanceOfRunAtLeast(100000, 30, 0.5), 0.0);
}

}  // namespace
}  // namespace pk10
