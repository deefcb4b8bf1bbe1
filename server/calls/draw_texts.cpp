/*
 * Formats draws as text lines. Each field is appended after a separator, starting from the game
 * name. The draw value comes from splitting the numbers on commas.
 */
#include "server/calls/draw_texts.h"

#include <algorithm>

#include "base/text_rules.h"
#include "draws/draw.h"
#include "draws/draw_record.h"

namespace pk10 {

int drawValueOf(std::string_view numbers) {
    return drawValueOf(splitText(numbers, ","));
}

std::string newestDrawLine(const StoredDraw& newest, std::string_view now,
                           const DrawSchedule& schedule) {
    const std::string separator(kNewestDrawSeparator);
    std::string nextTime;
    // These defaults apply when the schedule names no next draw. Period 100 then shows 101 as
    // next, and the next time stays empty, so the line ends with the separator.
    std::int64_t nextPeriod = newest.period + 1;
    if (const std::optional<ScheduledDraw> next = schedule.nextOf(newest)) {
        nextTime = formatCivilTime(next->civilTime);
        nextPeriod = next->period;
    }
    std::string line(kGameName);
    for (const std::string& field : {std::to_string(newest.period), newest.drawTime, newest.numbers,
                                     std::to_string(drawValueOf(newest.numbers)),
                                     std::to_string(nextPeriod), std::string(now), nextTime}) {
        line += separator;
        line += field;
    }
    return line;
}

std::string drawTableText(const std::vector<StoredDraw>& newestFirst, std::size_t count) {
    const std::string separator(kDrawTableSeparator);
    std::string text;
    // A count past the draws held is capped, and an empty vector or a count of 0 gives "". The
    // line end separates rows and does not follow the last one.
    const std::size_t rows = std::min(count, newestFirst.size());
    text.reserve(rows * 64);
    for (std::size_t i = 0; i < rows; ++i) {
        const StoredDraw& draw = newestFirst[i];
        if (i > 0) {
            text += kLineEnd;
        }
        text += kGameName;
        text += separator;
        text += std::to_string(draw.period);
        text += separator;
        text += draw.drawTime;
        text += separator;
        text += draw.numbers;
        text += separator;
        text += std::to_string(drawValueOf(draw.numbers));
    }
    return text;
}

}  // namespace pk10
