/*
 * Parses draw CSV text line by line. parseLine finds each line's quoted numbers, its period and an
 * optional draw time, and checks them before building a Draw.
 */
#include "draws/draw_csv.h"

#include <algorithm>
#include <string>

#include "base/text_rules.h"

namespace pk10 {
namespace {

bool allDigits(std::string_view text) {
    return !text.empty() &&
           std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Ten distinct car numbers 1..10, each written with two digits.
bool validNumbers(std::string_view numbers) {
    const auto parts = splitText(numbers, ",");
    // A trailing comma is refused by its own test, apart from the count of parts.
    if (parts.size() != 10 || numbers.back() == ',') {
        return false;
    }
    // Indexed by car number 1..10, so a repeated car fails the check.
    bool seen[11] = {};
    for (const auto& part : parts) {
        if (part.size() != 2 || !allDigits(part)) {
            return false;
        }
        const int n = textToInt(part);
        if (n < 1 || n > 10 || seen[n]) {
            return false;
        }
        seen[n] = true;
    }
    return true;
}

std::optional<std::string> parseLine(std::string_view line, Draw& draw) {
    const auto quote = line.find('"');
    // The quoted part runs from the first quote to the line's last character, which must itself be
    // a quote. The size test makes sure a closing quote exists past the opening one.
    if (quote == std::string_view::npos || line.size() < quote + 2 || line.back() != '"') {
        return "the numbers must be quoted";
    }
    const std::string_view numbers = line.substr(quote + 1, line.size() - quote - 2);
    std::string_view head = line.substr(0, quote);
    if (head.empty() || head.back() != ',') {
        return "expected a \",\" before the numbers";
    }
    head.remove_suffix(1);
    // Anything after the head's first comma is kept as the draw time: head "123,X" gives period
    // 123 and time "X", while "123" gives an empty time.
    const auto comma = head.find(',');
    const std::string_view periodDigits = head.substr(0, comma);
    if (!allDigits(periodDigits)) {
        return "the period must be a number";
    }
    const std::optional<PeriodNumber> period = parsePeriod(periodDigits);
    if (!period) {
        return "the period must be at most " + std::to_string(kLargestPeriod);
    }
    if (!validNumbers(numbers)) {
        return "the numbers must be ten distinct cars 01..10";
    }
    draw = makeDraw(*period, numbers, 0,
                    comma == std::string_view::npos ? "" : head.substr(comma + 1));
    // Files carry no draw value, so it is computed from the first two cars.
    draw.drawValue = drawValueOf(draw.cars);
    return std::nullopt;
}

}  // namespace

Result<std::vector<Draw>> readDrawCsv(std::istream& in) {
    std::vector<Draw> draws;
    std::string line;
    int lineNumber = 0;
    while (std::getline(in, line)) {
        ++lineNumber;
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        if (lineNumber == 1 || line.empty()) {
            continue;  // the header, and blank lines such as a final one
        }
        Draw draw;
        if (auto problem = parseLine(line, draw)) {
            return Error{"line " + std::to_string(lineNumber) + ": " + *problem};
        }
        draws.push_back(std::move(draw));
    }
    return draws;
}

}  // namespace pk10
