#pragma once

#include <cstdint>
#include <string>

namespace pk10::bench {

// A game drawn every `intervalSeconds` around the clock in UTC, as the tests' two-second game
// (tests/support/fake_result_feed.h) with an interval of the bench's choosing: period 1 was due
// at 2024-01-01 00:00:00, so a run sees a new period every interval of real time. The interval
// divides a day, so every day starts at midnight with the same draws.
struct IntervalGame {
    static constexpr std::int64_t kStart = 1704067200;  // 2024-01-01 00:00:00 UTC

    std::int64_t intervalSeconds = 5;

    // The calendar file pk10-service reads (--game).
    std::string calendar() const {
        return "name = \"bench\"\ntime_zone = \"UTC\"\n[day]\nfirst_draw = 00:00:00\n"
               "interval_seconds = " +
               std::to_string(intervalSeconds) +
               "\ndraws = " + std::to_string(86400 / intervalSeconds) +
               "\n[periods]\nscheme = \"continuous\"\nanchor_period = 1\n"
               "anchor_time = 2024-01-01T00:00:00\n";
    }
    // The Unix time `period` falls due.
    std::int64_t dueOf(std::int64_t period) const {
        return kStart + (period - 1) * intervalSeconds;
    }
    // The newest period due at `unixTime`.
    std::int64_t periodAt(std::int64_t unixTime) const {
        return 1 + (unixTime - kStart) / intervalSeconds;
    }
};

}  // namespace pk10::bench
