#pragma once

#include <array>
#include <cstddef>
#include <cstdio>
#include <string>
#include <string_view>

#include "draws/trend_statistics.h"

namespace pk10 {

// The figures of a TrendRow.
enum class TrendFigure {
    Item,
    Count,
    Expected,
    Deviation,
    CurrentMiss,
    MaxMiss,
    AvgMiss,
    LongestRun,
    ChanceOfLongest,
};

// One column of every trend table: the 走势 window's, pk10-plan's and its CSV.
struct TrendColumn {
    TrendFigure figure;
    std::string_view windowCaption;
    std::string_view commandCaption;
    std::string_view csvName;
    int decimals;  // of the figure as shown
    bool percent;  // the figure is a percentage
};

// The columns in the order they are shown; the item first.
inline constexpr std::array<TrendColumn, 9> kTrendColumns{{
    {TrendFigure::Item, "号码", "item", "item", 0, false},
    {TrendFigure::Count, "出现", "count", "count", 0, false},
    {TrendFigure::Expected, "期望", "expected", "expected", 2, false},
    {TrendFigure::Deviation, "偏差", "deviation", "deviation", 2, false},
    {TrendFigure::CurrentMiss, "当前遗漏", "current miss", "current_miss", 0, false},
    {TrendFigure::MaxMiss, "最大遗漏", "max miss", "max_miss", 0, false},
    {TrendFigure::AvgMiss, "平均遗漏", "avg miss", "avg_miss", 2, false},
    {TrendFigure::LongestRun, "最长连出", "longest run", "longest_run", 0, false},
    {TrendFigure::ChanceOfLongest, "最长连出的机会", "chance of longest %", "chance_of_longest", 2,
     true},
}};

// The column that shows `figure`.
constexpr std::size_t trendColumnIndex(TrendFigure figure) {
    for (std::size_t i = 0; i < kTrendColumns.size(); ++i) {
        if (kTrendColumns[i].figure == figure) {
            return i;
        }
    }
    return kTrendColumns.size();
}

// The number `figure` shows of `row`; the item is a text (row.item) and has none.
inline double trendFigureValue(const TrendRow& row, TrendFigure figure) {
    switch (figure) {
        case TrendFigure::Item:
            return 0;
        case TrendFigure::Count:
            return row.count;
        case TrendFigure::Expected:
            return row.expected;
        case TrendFigure::Deviation:
            return row.deviation;
        case TrendFigure::CurrentMiss:
            return row.currentMiss;
        case TrendFigure::MaxMiss:
            return row.maxMiss;
        case TrendFigure::AvgMiss:
            return row.avgMiss;
        case TrendFigure::LongestRun:
            return row.longestRun;
        case TrendFigure::ChanceOfLongest:
            return row.chanceOfLongest;
    }
    return 0;
}

// A cell of a trend table as the command and the page print it: the item, or the figure with
// the column's decimals.
inline std::string trendCellText(const TrendRow& row, const TrendColumn& column) {
    if (column.figure == TrendFigure::Item) {
        return row.item;
    }
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%.*f", column.decimals,
                  trendFigureValue(row, column.figure));
    return buffer;
}

}  // namespace pk10
