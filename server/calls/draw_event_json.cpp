/*
 * Turns stored draws into the JSON that the read API and the feed send. rfc3339 gives a
 * service-local time its UTC offset, carNumbers splits the numbers text, and drawEventJson joins
 * these with the schedule's next draw and the current time.
 */
#include "server/calls/draw_event_json.h"

#include <nlohmann/json.hpp>

#include <cstdio>
#include <optional>

#include "base/civil_time.h"
#include "base/text_rules.h"

namespace pk10 {

std::string rfc3339(const Clock& clock, std::int64_t civilSeconds) {
    // The offset in force then: the instant is found with today's offset first.
    const std::int64_t offset =
        clock.utcOffsetAt(civilSeconds - clock.utcOffsetAt(clock.unixNow()));
    std::string text = formatCivilTime(civilSeconds);
    // Position 10 is the space between date and time, which RFC 3339 replaces with T.
    text[10] = 'T';
    // For example, an offset of -16200 seconds gives 270 minutes, written as "-04:30".
    const std::int64_t minutes = (offset < 0 ? -offset : offset) / 60;
    char zone[16];
    std::snprintf(zone, sizeof zone, "%c%02d:%02d", offset < 0 ? '-' : '+',
                  static_cast<int>(minutes / 60), static_cast<int>(minutes % 60));
    return text + zone;
}

std::vector<int> carNumbers(std::string_view numbers) {
    std::vector<int> cars;
    for (const std::string& car : splitText(numbers, ",")) {
        cars.push_back(textToInt(car));
    }
    return cars;
}

std::string drawEventJson(const StoredDraw& draw, const DrawSchedule& schedule,
                          const Clock& clock) {
    using Json = nlohmann::ordered_json;
    const std::optional<std::int64_t> drawn = parseCivilTime(draw.drawTime);
    const std::int64_t now = clock.unixNow();
    Json body;
    body["period"] = draw.period;
    body["numbers"] = carNumbers(draw.numbers);
    body["drawn_at"] = drawn ? Json(rfc3339(clock, *drawn)) : Json();
    const std::optional<ScheduledDraw> next = schedule.nextOf(draw);
    body["next_period"] = next ? next->period : draw.period + 1;
    body["next_at"] = next ? Json(rfc3339(clock, next->civilTime)) : Json();
    // Adding the current offset to the UTC now gives the civil seconds that rfc3339 expects.
    body["server_time"] = rfc3339(clock, now + clock.utcOffsetAt(now));
    return body.dump();
}

}  // namespace pk10
