#pragma once

#include <emscripten/val.h>

#include <optional>
#include <string>
#include <vector>

#include "base/result.h"
#include "draws/draw.h"

namespace pk10 {

// The draws a page hands over, oldest first: an array of {period, numbers} as the draw service's
// JSON API writes a draw. The period is a whole number or its digits (past 2^53 a number is no
// longer exact), the numbers are the ten distinct cars 1..10 in finishing order. Other fields
// such as drawn_at are not read: plans and trends go by period and cars. One malformed draw
// fails the whole list with "draw N: ...".
Result<std::vector<Draw>> drawsFromJs(const emscripten::val& draws);

// A period as the page holds it: a whole number, or its digits past 2^53.
std::optional<PeriodNumber> periodFromJs(const emscripten::val& period);

// One draw of that form.
Result<Draw> drawFromJs(const emscripten::val& draw);

// The cars of one draw as the page holds them: ten distinct numbers 1..10.
Result<DrawNumbers> carsFromJs(const emscripten::val& numbers);

// The text of a draw file (the format of data/*.csv), read as pk10-plan reads the file.
Result<std::vector<Draw>> drawsFromCsv(const std::string& text);

}  // namespace pk10
