/*
 * Turns the service's raw records and newest-draw fields into Draw values, checking each period
 * with parsePeriod and splitting the number text into cars.
 */
#include "draws/draw.h"

#include <charconv>

#include "base/text_rules.h"

namespace pk10 {

std::string periodText(PeriodNumber period) {
    return period == kNoPeriod ? std::string() : std::to_string(period);
}

std::optional<PeriodNumber> parsePeriod(std::string_view text) {
    PeriodNumber period = 0;
    // The first character is checked here because from_chars would accept a leading minus sign.
    // "0012" still reads as 12, while "12a" and "0" give nullopt.
    if (text.empty() || text.front() < '0' || text.front() > '9') {
        return std::nullopt;
    }
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), period);
    if (ec != std::errc() || end != text.data() + text.size() || period <= 0 ||
        period > kLargestPeriod) {
        return std::nullopt;
    }
    return period;
}

std::int32_t drawValueOf(const DrawNumbers& cars) {
    // A draw with fewer than two cars gets the value 0 instead of reading past its end.
    return cars.size() < 2 ? 0 : textToInt(cars[0]) + textToInt(cars[1]);
}

Draw makeDraw(PeriodNumber period, std::string_view numbers, std::int32_t drawValue,
              std::string_view drawTime) {
    Draw draw;
    draw.period = period;
    draw.numbers = numbers;
    draw.cars = splitText(numbers, ",");
    draw.drawValue = drawValue;
    draw.drawTime = drawTime;
    return draw;
}

std::optional<Draw> readDraw(const DrawRecord& record) {
    const auto period = parsePeriod(record.period);
    if (!period) {
        return std::nullopt;
    }
    // The third column is the draw's time wherever this service writes it.
    return makeDraw(*period, record.numbers, record.drawValue, record.column3);
}

std::optional<NewestDraw> readNewestDraw(const LatestDraw& latest) {
    auto draw = readDraw(latest.draw);
    if (!draw) {
        return std::nullopt;
    }
    NewestDraw newest;
    newest.draw = std::move(*draw);
    // A next period that does not parse becomes kNoPeriod instead of failing the whole newest
    // draw.
    newest.nextPeriod = parsePeriod(latest.next.column6).value_or(kNoPeriod);
    newest.serviceTime = latest.next.column7;
    newest.nextDrawTime = latest.next.nextDrawTime;
    return newest;
}

std::optional<NewestDraw> readNewestDraw(const std::vector<std::string>& fields) {
    const auto latest = newestDrawFromFields(fields);
    return latest ? readNewestDraw(*latest) : std::nullopt;
}

std::optional<std::vector<Draw>> readDraws(const DrawTable& table) {
    const auto records = drawRecordsFromTable(table);
    if (!records) {
        return std::nullopt;
    }
    std::vector<Draw> draws;
    draws.reserve(records->size());
    // Rows whose period does not parse are dropped, so the result can be shorter than the table;
    // the order stays that of the table.
    for (const DrawRecord& record : *records) {
        if (auto draw = readDraw(record)) {
            draws.push_back(std::move(*draw));
        }
    }
    return draws;
}

}  // namespace pk10
