/*
 * Checks that a draw's ten car texts are each of 1..10 exactly once, using carOf, and only then
 * fills a DrawSummary. It stores the sum of the first two cars and five 龙虎 verdicts, plus "HH:MM"
 * when ServiceTime::read finds a clock time.
 */
#include "draws/draw_summary.h"

#include <cstdio>

#include "draws/service_time.h"

namespace pk10 {
namespace {

// The car a draw's text names: "03" or "3"; 0 for anything but 1..10.
int carOf(std::string_view text) {
    // Texts over two characters are refused here, so "003" gives 0 even though its value is 3.
    if (text.empty() || text.size() > 2) {
        return 0;
    }
    int car = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') {
            return 0;
        }
        car = car * 10 + (c - '0');
    }
    return car >= 1 && car <= 10 ? car : 0;
}

}  // namespace

Result<DrawSummary> DrawSummary::of(const Draw& draw) {
    std::array<int, 10> cars{};
    // This is indexed by car value 1..10. Slot 0 is never read, because a 0 car is refused before
    // the lookup.
    std::array<bool, 11> seen{};
    if (draw.cars.size() != cars.size()) {
        return Error{"the numbers must be ten distinct cars 1..10"};
    }
    for (std::size_t i = 0; i < cars.size(); ++i) {
        cars[i] = carOf(draw.cars[i]);
        if (cars[i] == 0 || seen[static_cast<std::size_t>(cars[i])]) {
            return Error{"the numbers must be ten distinct cars 1..10"};
        }
        seen[static_cast<std::size_t>(cars[i])] = true;
    }
    DrawSummary summary;
    summary.sum_ = cars[0] + cars[1];
    for (std::size_t i = 0; i < summary.dragonTiger_.size(); ++i) {
        // Index i faces index 9 − i. Cars are distinct, so a tie cannot happen: cars[0] = 7
        // against cars[9] = 3 gives 龙.
        summary.dragonTiger_[i] = cars[i] > cars[cars.size() - 1 - i] ? kDragon : kTiger;
    }
    const std::optional<ServiceTime> drawn = ServiceTime::read(draw.drawTime);
    if (drawn && drawn->hasClockTime()) {
        // Five characters plus the NUL. read keeps hour at 23 or less and minute at 59 or less, so
        // each prints as two digits.
        char text[6];
        std::snprintf(text, sizeof text, "%02d:%02d", drawn->hour(), drawn->minute());
        summary.time_ = text;
    }
    return summary;
}

}  // namespace pk10
