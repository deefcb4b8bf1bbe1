/*
 * Forecasts one number from 1 to 10 as two digits, and counts it a hit when that number appears at
 * any of count_ positions starting at the 1-based firstPosition_.
 */
#include "strategies/single_number_strategy.h"

#include "base/text_rules.h"

namespace pk10 {

void SingleNumberStrategy::configure(int firstPosition, int count, std::string_view name) {
    firstPosition_ = firstPosition;
    count_ = count;
    setName(name);
}

std::string SingleNumberStrategy::取下期预测(std::int32_t seed) const {
    random().seed(seed);
    return twoDigits(random().between(1, 10));
}

bool SingleNumberStrategy::验证预测(const DrawNumbers& numbers, std::string_view forecast) const {
    const std::int32_t wanted = textToInt(forecast);
    if (wanted == 0) {
        return false;  // not a number; an absent item also reads 0 and must not match it
    }
    // With firstPosition_ 1 and count_ 3, positions 1, 2 and 3 are searched; positions past the
    // draw read 0, so they cannot match.
    for (int p = firstPosition_; p < firstPosition_ + count_; ++p) {
        if (valueAt(numbers, p) == wanted) {
            return true;
        }
    }
    return false;
}

}  // namespace pk10
