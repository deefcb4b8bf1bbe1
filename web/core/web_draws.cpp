/*
 * Turns values from the page's JavaScript into the core's draw types, checking each field and
 * naming the first one that fails. A period is either a digit string read by parsePeriod or a
 * whole number from 1 to 2^53−1. The cars must be an array of exactly ten distinct whole numbers
 * from 1 to 10. drawsFromJs reads each item with drawFromJs and puts the position of the first bad
 * draw before its error. drawsFromCsv reads CSV text with the shared readDrawCsv.
 */
#include "web/core/web_draws.h"

#include <cmath>
#include <optional>
#include <sstream>

#include "base/text_rules.h"
#include "draws/draw_csv.h"

namespace pk10 {
namespace {

using emscripten::val;

// The largest whole number a JS number holds exactly.
constexpr double kLargestExactNumber = 9007199254740991.0;

constexpr const char* kCarsRule = "the numbers must be ten distinct cars 1..10";

// JS reports typeof null as "object", hence the null check; arrays pass as objects too.
bool isObject(const val& value) {
    return !value.isNull() && value.typeOf().as<std::string>() == "object";
}

// Only a JS number passes, so the text "3" fails, as does 3.5 or any value outside [min, max].
std::optional<double> wholeNumber(const val& value, double min, double max) {
    if (!value.isNumber()) {
        return std::nullopt;
    }
    const double number = value.as<double>();
    // Written so that NaN fails too.
    if (!(number >= min && number <= max) || std::floor(number) != number) {
        return std::nullopt;
    }
    return number;
}

}  // namespace

std::optional<PeriodNumber> periodFromJs(const val& period) {
    // Digit strings skip the number limit, so periods past 2^53 stay exact.
    if (period.isString()) {
        return parsePeriod(period.as<std::string>());
    }
    const std::optional<double> number = wholeNumber(period, 1, kLargestExactNumber);
    return number ? std::optional<PeriodNumber>(static_cast<PeriodNumber>(*number)) : std::nullopt;
}

Result<DrawNumbers> carsFromJs(const val& numbers) {
    if (!numbers.isArray() || numbers["length"].as<unsigned>() != 10) {
        return Error{kCarsRule};
    }
    DrawNumbers cars;
    // Indexed by car number 1..10, with slot 0 unused; in [1, 1, ...] the second 1 fails as a
    // repeat.
    bool seen[11] = {};
    for (unsigned i = 0; i < 10; ++i) {
        const std::optional<double> number = wholeNumber(numbers[i], 1, 10);
        if (!number || seen[static_cast<int>(*number)]) {
            return Error{kCarsRule};
        }
        seen[static_cast<int>(*number)] = true;
        cars.push_back(twoDigits(static_cast<int>(*number)));
    }
    return cars;
}

Result<Draw> drawFromJs(const val& draw) {
    if (!isObject(draw)) {
        return Error{"a draw must be an object"};
    }
    const std::optional<PeriodNumber> period = periodFromJs(draw["period"]);
    if (!period) {
        return Error{"the period must be a whole number from 1"};
    }
    Result<DrawNumbers> cars = carsFromJs(draw["numbers"]);
    if (!cars) {
        return Error{cars.error()};
    }
    // The cars are joined with commas into the text that makeDraw takes.
    std::string numbers;
    for (const std::string& car : *cars) {
        numbers += numbers.empty() ? "" : ",";
        numbers += car;
    }
    Draw made = makeDraw(*period, numbers, 0);
    // drawValue is worked out from the cars that were read.
    made.drawValue = drawValueOf(made.cars);
    return made;
}

Result<std::vector<Draw>> drawsFromJs(const val& draws) {
    if (!draws.isArray()) {
        return Error{"the draws must be an array"};
    }
    const unsigned count = draws["length"].as<unsigned>();
    std::vector<Draw> read;
    read.reserve(count);
    for (unsigned i = 0; i < count; ++i) {
        Result<Draw> draw = drawFromJs(draws[i]);
        if (!draw) {
            return Error{"draw " + std::to_string(i + 1) + ": " + draw.error()};
        }
        read.push_back(std::move(*draw));
    }
    return read;
}

Result<std::vector<Draw>> drawsFromCsv(const std::string& text) {
    std::istringstream in(text);
    return readDrawCsv(in);
}

}  // namespace pk10
