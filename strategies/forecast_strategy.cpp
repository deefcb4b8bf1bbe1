/*
 * Provides the base strategy's fallbacks and shared helpers. The base 取下期预测 and 验证预测 only report
 * through the optional message sink that they were called, then return an empty forecast or a
 * miss. Derived strategies read draws through the 1-based position helpers and build forecasts
 * from the shared generator, reseeding it on each call.
 */
#include "strategies/forecast_strategy.h"

#include <algorithm>

#include "base/text_rules.h"

namespace pk10 {

std::string ForecastStrategy::取下期预测(std::int32_t) const {
    if (messages_ != nullptr) {
        messages_->showMessage("错误！接口类函数 取下期预测（） 被直接调用");
    }
    return {};
}

bool ForecastStrategy::验证预测(const DrawNumbers&, std::string_view) const {
    if (messages_ != nullptr) {
        messages_->showMessage("错误！接口类函数 验证预测 被直接调用");
    }
    return false;
}

std::string_view ForecastStrategy::numberAt(const DrawNumbers& numbers, int position) {
    // Position 0, negative positions and positions past the end all give an empty view, which
    // valueAt then reads as 0.
    if (position < 1 || static_cast<std::size_t>(position) > numbers.size()) {
        return {};
    }
    return numbers[static_cast<std::size_t>(position - 1)];
}

std::int32_t ForecastStrategy::valueAt(const DrawNumbers& numbers, int position) {
    return textToInt(numberAt(numbers, position));
}

std::int64_t ForecastStrategy::sumAt(const DrawNumbers& numbers, int first, int count) {
    std::int64_t sum = 0;
    // Positions are not checked here: any outside the draw add 0, and a count of 0 or less gives a
    // sum of 0.
    for (int p = first; p < first + count; ++p) {
        sum += valueAt(numbers, p);
    }
    return sum;
}

std::string ForecastStrategy::pickWord(std::int32_t seed, std::string_view first,
                                       std::string_view second) const {
    // Seeding first makes the pick start from the seed rather than from whatever earlier calls
    // left in the shared generator.
    random_->seed(seed);
    return std::string(random_->between(1, 2) == 1 ? first : second);
}

std::string ForecastStrategy::pickNumbers(std::int32_t seed, int count) const {
    random_->seed(seed);
    auto numbers = random_->distinctNumbers(count);
    // Sorting makes the text independent of draw order; e.g. a draw of 7, 2, 10 becomes "02 07
    // 10".
    std::sort(numbers.begin(), numbers.end());
    std::string text;
    for (const int n : numbers) {
        if (!text.empty()) {
            text.push_back(' ');
        }
        text += twoDigits(n);
    }
    return text;
}

}  // namespace pk10
