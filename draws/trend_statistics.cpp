#include "draws/trend_statistics.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <optional>

#include "base/text_rules.h"

namespace pk10 {
namespace {

struct TrendItem {
    std::string name;
    int oneIn;  // it comes in one draw out of this many
    std::function<bool(int car)> came;
};

std::vector<TrendItem> trendItems() {
    std::vector<TrendItem> items;
    for (int number = 1; number <= 10; ++number) {
        items.push_back({twoDigits(number), 10, [number](int car) { return car == number; }});
    }
    for (int pair = 0; pair < static_cast<int>(kTrendPairItems.size()); ++pair) {
        items.push_back(
            {std::string(kTrendPairItems[static_cast<std::size_t>(pair)]), 2, [pair](int car) {
                 const std::array<int, 2> came = trendPairsOf(car);
                 return came[0] == pair || came[1] == pair;
             }});
    }
    return items;
}

std::optional<int> carAt(const Draw& draw, int position) {
    if (draw.cars.size() != kTrendPositions) {
        return std::nullopt;
    }
    const int car = textToInt(draw.cars[static_cast<std::size_t>(position - 1)]);
    return car >= 1 && car <= 10 ? std::optional<int>(car) : std::nullopt;
}

TrendRow rowOf(const TrendItem& item, const std::vector<int>& cars) {
    const int draws = static_cast<int>(cars.size());
    TrendRow row;
    row.item = item.name;
    int miss = 0;
    int run = 0;
    for (const int car : cars) {
        if (item.came(car)) {
            ++row.count;
            ++run;
            miss = 0;
        } else {
            ++miss;
            run = 0;
        }
        row.maxMiss = std::max(row.maxMiss, miss);
        row.longestRun = std::max(row.longestRun, run);
    }
    row.currentMiss = miss;
    // Divided rather than multiplied by 0.1, so a window of whole tens expects a whole number.
    row.expected = static_cast<double>(draws) / item.oneIn;
    row.deviation = row.count - row.expected;
    row.avgMiss = static_cast<double>(draws - row.count) / (row.count + 1);
    row.chanceOfLongest = 100 * chanceOfRunAtLeast(draws, row.longestRun, 1.0 / item.oneIn);
    return row;
}

}  // namespace

std::array<int, 2> trendPairsOf(int car) {
    return {car % 2 == 1 ? 0 : 1, car >= 6 ? 2 : 3};
}

TrendResult trendStatistics(std::span<const Draw> window, int position) {
    TrendResult result;
    if (position < 1 || position > kTrendPositions) {
        result.error = "the position must be 1.." + std::to_string(kTrendPositions);
        return result;
    }
    std::vector<int> cars;
    cars.reserve(window.size());
    for (const Draw& draw : window) {
        const auto car = carAt(draw, position);
        if (!car) {
            result.error =
                "draw " + periodText(draw.period) + ": the numbers must be ten cars 01..10";
            return result;
        }
        cars.push_back(*car);
    }
    for (const TrendItem& item : trendItems()) {
        result.rows.push_back(rowOf(item, cars));
    }
    return result;
}

double chanceOfRunAtLeast(int trials, int run, double p) {
    if (run <= 0) {
        return 1;
    }
    if (run > trials) {
        return 0;
    }
    // none[n]: the chance that n trials hold no such run. The first such run ends at trial n > run
    // exactly when trial n − run fails, the `run` trials after it succeed and the n − run − 1
    // before it hold none.
    const double runChance = std::pow(p, run);
    std::vector<double> none(static_cast<std::size_t>(trials) + 1, 1.0);
    none[run] = 1 - runChance;
    for (int n = run + 1; n <= trials; ++n) {
        none[n] = none[n - 1] - (1 - p) * runChance * none[n - run - 1];
    }
    return std::clamp(1 - none[trials], 0.0, 1.0);
}

}  // namespace pk10
