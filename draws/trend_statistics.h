#pragma once

#include <array>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "draws/draw.h"

namespace pk10 {

// How one item fared at one position over a window of draws.
struct TrendRow {
    std::string item;            // "01".."10", then 单, 双, 大, 小
    int count = 0;               // draws in which it came
    double expected = 0;         // the window's draws times its chance per draw
    double deviation = 0;        // count − expected
    int currentMiss = 0;         // draws since it last came; the window's size when it never came
    int maxMiss = 0;             // longest run without it, the runs at both ends included
    double avgMiss = 0;          // (draws − count) / (count + 1)
    int longestRun = 0;          // longest run of draws in which it came
    double chanceOfLongest = 0;  // percent: independent draws show a run at least this long
};

struct TrendResult {
    std::vector<TrendRow> rows;  // 01..10, 单, 双, 大, 小
    std::string error;           // why the window could not be read; rows are then empty
    bool ok() const { return error.empty(); }
};

inline constexpr int kTrendPositions = 10;

// The items after the numbers, in the order of the trend's rows and of the grids' columns.
inline constexpr std::array<std::string_view, 4> kTrendPairItems{"单", "双", "大", "小"};

// The two items of kTrendPairItems a car (1..10) makes come, by index: 单 or 双, then 大 or 小.
std::array<int, 2> trendPairsOf(int car);

// Said under every trend: a long miss tempts one to expect the item, and it is no more likely.
inline constexpr std::string_view kTrendIndependence =
    "每一期开奖都独立于之前各期：遗漏再长，下一期出现的机会也不变。";

// The trend of every item at `position` (1..10, 1 being 冠军) over `window`, oldest first.
TrendResult trendStatistics(std::span<const Draw> window, int position);

// The chance, as a fraction, that `trials` independent trials that each succeed with chance `p`
// hold a run of at least `run` successes in a row. Exact, in time linear in `trials`.
double chanceOfRunAtLeast(int trials, int run, double p);

}  // namespace pk10
