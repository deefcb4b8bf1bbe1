#pragma once

#include <array>
#include <string>
#include <string_view>

#include "base/result.h"
#include "draws/draw.h"

namespace pk10 {

// One draw's figures as result pages show them beside its cars: the clock time it was drawn,
// 冠亚和 (the first car plus the second) with its size and parity, and 龙虎 of the first five
// positions, each against its mirror position.
class DrawSummary {
public:
    // 冠亚和 runs from 3 to 19; from this on it is 大, as the 冠亚和值大小 plans settle it.
    static constexpr int kBigSumFrom = 12;
    static constexpr std::string_view kBig = "大";
    static constexpr std::string_view kSmall = "小";
    static constexpr std::string_view kOdd = "单";
    static constexpr std::string_view kEven = "双";
    static constexpr std::string_view kDragon = "龙";
    static constexpr std::string_view kTiger = "虎";

    // Refuses a draw whose cars are not the ten distinct cars 1..10.
    static Result<DrawSummary> of(const Draw& draw);

    // "HH:MM" of the draw's time as the service wrote it, in its own zone; empty when the draw
    // has no readable time.
    const std::string& time() const { return time_; }
    int sum() const { return sum_; }
    std::string_view sumSize() const { return sum_ >= kBigSumFrom ? kBig : kSmall; }
    std::string_view sumParity() const { return sum_ % 2 != 0 ? kOdd : kEven; }
    // Position i (1..5) against position 11 − i: 龙 when i's car is the larger.
    const std::array<std::string_view, 5>& dragonTiger() const { return dragonTiger_; }

private:
    std::string time_;
    int sum_ = 0;
    std::array<std::string_view, 5> dragonTiger_{};
};

}  // namespace pk10
