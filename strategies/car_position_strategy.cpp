/*
 * Configures a strategy that forecasts which positions one car will land on, and checks a forecast
 * by looking up each listed position in the draw. Forecasts come from pickNumbers, and 验证预测 reads
 * that blank-joined two-digit form back.
 */
#include "strategies/car_position_strategy.h"

#include "base/text_rules.h"

namespace pk10 {

void CarPositionStrategy::configure(int car, int count, std::string_view name, int span) {
    car_ = car;
    count_ = count;
    setDisplayStyle(2);
    // A span of 0 falls back to 3; any other value, negative ones too, is kept as given.
    setSpan(span == 0 ? 3 : span);
    setName(name.empty() ? std::to_string(car) + "号车位置" : std::string(name));
}

std::string CarPositionStrategy::取下期预测(std::int32_t seed) const {
    return pickNumbers(seed, count_);
}

bool CarPositionStrategy::验证预测(const DrawNumbers& numbers, std::string_view forecast) const {
    if (car_ < 1 || car_ > 10) {
        return false;  // no such car; an absent item reads 0 and must not match car 0
    }
    const auto positions = splitText(forecast, " ");
    // Only the first count_ positions are tested, and a negative count_ tests none; e.g. count_ 3
    // with "02 05 07 09" tests 02, 05 and 07.
    const std::size_t tested =
        std::min(positions.size(), static_cast<std::size_t>(std::max(count_, 0)));
    for (std::size_t i = 0; i < tested; ++i) {
        if (valueAt(numbers, textToInt(positions[i])) == car_) {
            return true;
        }
    }
    return false;
}

}  // namespace pk10
