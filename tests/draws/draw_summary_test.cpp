/*
 * Checks DrawSummary::of, which checks that a draw holds ten distinct cars 1..10. It derives the
 * sum of the first two cars, its size and parity labels, five dragon/tiger labels, and the hour
 * and minute when drawnAt carries a clock time. A second test checks that the size and parity
 * labels agree with how the sum plans settle a forecast. The car colour table is checked for
 * readable, distinct colours with WCAG contrast.
 */
#include "draws/draw_summary.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <string>
#include <vector>

#include "base/clock.h"
#include "draws/car_colours.h"
#include "plans/plan_setup.h"

namespace pk10 {
namespace {

Draw drawOf(std::string_view numbers, std::string_view drawnAt = {}) {
    // Every draw shares one period and a draw value of 0, so only the numbers and drawnAt vary.
    return makeDraw(20261214001, numbers, 0, drawnAt);
}

std::string joined(const std::array<std::string_view, 5>& items) {
    std::string text;
    for (const std::string_view item : items) {
        text += item;
    }
    return text;
}

TEST(DrawSummary, SumSizeParityDragonTigerAndTheServicesClockTime) {
    const struct {
        const char* numbers;
        const char* drawnAt;
        std::string_view time;
        int sum;
        std::string_view size;
        std::string_view parity;
        std::string_view dragonTiger;
    } cases[] = {
        {"01,02,03,04,05,06,07,08,09,10", "2026-12-14T09:07:00+08:00", "09:07", 3, "小", "单",
         "虎虎虎虎虎"},
        {"10,09,08,07,06,05,04,03,02,01", "2026-12-14T23:57:30+08:00", "23:57", 19, "大", "单",
         "龙龙龙龙龙"},
        {"05,06,01,02,03,04,07,08,09,10", "2026-12-14 13:02:00", "13:02", 11, "小", "单",
         "虎虎虎虎虎"},
        {"07,05,03,04,06,01,02,08,09,10", "2026-12-14T05:02:00Z", "05:02", 12, "大", "双",
         "虎虎虎龙龙"},
        {"03,10,09,02,01,08,04,05,06,07", "", "", 13, "大", "单", "虎龙龙虎虎"},
        {"1,2,3,4,5,6,7,8,9,10", "2026-12-14", "", 3, "小", "单", "虎虎虎虎虎"},
        {"04,08,01,02,03,05,06,07,09,10", "yesterday", "", 12, "大", "双", "虎虎虎虎虎"},
    };
    for (const auto& c : cases) {
        const Result<DrawSummary> summary = DrawSummary::of(drawOf(c.numbers, c.drawnAt));
        ASSERT_TRUE(summary) << c.numbers << ": " << summary.error();
        EXPECT_EQ(summary->time(), c.time) << c.numbers;
        EXPECT_EQ(summary->sum(), c.sum) << c.numbers;
        EXPECT_EQ(summary->sumSize(), c.size) << c.numbers;
        EXPECT_EQ(summary->sumParity(), c.parity) << c.numbers;
        EXPECT_EQ(joined(summary->dragonTiger()), c.dragonTiger) << c.numbers;
    }
}

// Every pair of first two cars: 大/小 and 单/双 agree with how the 冠亚和 plans settle them.
TEST(DrawSummary, SumSizeAndParityAgreeWithTheSumPlans) {
    SystemUptime uptime;
    // Plans are numbered from 1 in the order they were added, so planAt(1) is the size plan and
    // planAt(2) the parity plan.
    PlanSetup setup(uptime);
    ASSERT_TRUE(setup.manager.addPlanByType("冠亚和值大小", "", 1));
    ASSERT_TRUE(setup.manager.addPlanByType("冠亚和值单双", "", 1));
    const ForecastStrategy& size = *setup.manager.planAt(1)->strategy;
    const ForecastStrategy& parity = *setup.manager.planAt(2)->strategy;
    // The loops cover all 90 ordered pairs of distinct first two cars. The remaining eight follow
    // in ascending order.
    for (int first = 1; first <= 10; ++first) {
        for (int second = 1; second <= 10; ++second) {
            if (first == second) {
                continue;
            }
            std::vector<int> cars{first, second};
            for (int car = 1; car <= 10; ++car) {
                if (car != first && car != second) {
                    cars.push_back(car);
                }
            }
            std::string numbers;
            for (const int car : cars) {
                // Each car is padded to two digits, the form the service writes.
                numbers += (numbers.empty() ? "" : ",") + std::string(car < 10 ? "0" : "") +
                           std::to_string(car);
            }
            const Draw draw = drawOf(numbers);
            const Result<DrawSummary> summary = DrawSummary::of(draw);
            ASSERT_TRUE(summary) << numbers;
            // The summary's label, used as the plan's forecast, must settle as a hit on the same
            // cars.
            EXPECT_TRUE(size.验证预测(draw.cars, summary->sumSize())) << numbers;
            EXPECT_TRUE(parity.验证预测(draw.cars, summary->sumParity())) << numbers;
        }
    }
}

TEST(DrawSummary, RefusesDrawsThatAreNotTenDistinctCars) {
    // The refused inputs are empty, too few, a duplicate, 00, 11, a non-digit, eleven numbers and
    // a three-digit form. All give the same error.
    for (const char* numbers :
         {"", "01,02,03", "01,01,03,04,05,06,07,08,09,10", "00,02,03,04,05,06,07,08,09,10",
          "11,02,03,04,05,06,07,08,09,01", "x,02,03,04,05,06,07,08,09,10",
          "01,02,03,04,05,06,07,08,09,10,11", "001,02,03,04,05,06,07,08,09,10"}) {
        const Result<DrawSummary> summary = DrawSummary::of(drawOf(numbers));
        ASSERT_FALSE(summary) << numbers;
        EXPECT_EQ(summary.error(), "the numbers must be ten distinct cars 1..10");
    }
}

// WCAG's relative luminance of "#rrggbb".
double luminance(std::string_view hex) {
    // at is the offset of a channel's two hex digits after '#'. Each channel is scaled to 0..1 and
    // linearised with the sRGB curve.
    const auto channel = [&](std::size_t at) {
        const double value = std::stoi(std::string(hex.substr(at, 2)), nullptr, 16) / 255.0;
        return value <= 0.03928 ? value / 12.92 : std::pow((value + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * channel(1) + 0.7152 * channel(3) + 0.0722 * channel(5);
}

double contrast(std::string_view a, std::string_view b) {
    const double x = luminance(a);
    const double y = luminance(b);
    // The WCAG contrast ratio runs from 1 for equal colours to 21 for black on white.
    return (std::max(x, y) + 0.05) / (std::min(x, y) + 0.05);
}

TEST(CarColours, EachCarsNumberReadsOnItsOwnColour) {
    std::vector<std::string_view> backgrounds;
    for (int car = 1; car <= 10; ++car) {
        const CarColour* colour = carColour(car);
        ASSERT_NE(colour, nullptr) << car;
        ASSERT_EQ(colour->background.size(), 7U) << car;
        ASSERT_EQ(colour->background.find_first_not_of("#0123456789abcdef"), std::string_view::npos)
            << car;
        ASSERT_TRUE(colour->text == "#000000" || colour->text == "#ffffff") << car;
        const std::string_view other = colour->text == "#000000" ? "#ffffff" : "#000000";
        // 4.5 is WCAG's minimum contrast for normal text.
        EXPECT_GE(contrast(colour->background, colour->text), 4.5) << car;
        // Of black and white, the chosen text colour must contrast at least as well as the other.
        EXPECT_GE(contrast(colour->background, colour->text), contrast(colour->background, other))
            << car << ": the other text colour reads better";
        backgrounds.push_back(colour->background);
    }
    std::sort(backgrounds.begin(), backgrounds.end());
    // After sorting, unique returns end only when no two backgrounds are equal.
    EXPECT_EQ(std::unique(backgrounds.begin(), backgrounds.end()), backgrounds.end());
    // Cars outside 1..10 have no colour.
    EXPECT_EQ(carColour(0), nullptr);
    EXPECT_EQ(carColour(11), nullptr);
    // The colours as result pages have them: 1 yellow, 8 red, 10 green.
    EXPECT_GT(luminance(carColour(1)->background), 0.6);
    EXPECT_EQ(carColour(8)->background.substr(1, 2), "ff");
    EXPECT_EQ(carColour(10)->background.substr(5, 2), "00");
}

}  // namespace
}  // namespace pk10
