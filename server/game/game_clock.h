#pragma once

#include "base/clock.h"
#include "server/game/game_calendar.h"

namespace pk10 {

// The service's clock while it follows a game: the instant from `base`, local time in the
// game's zone, so draw times, the service's own time and the countdowns built on them are the
// game's whatever zone the server runs in.
class GameClock final : public Clock {
public:
    // Both must outlive this.
    GameClock(const Clock& base, const GameCalendar& calendar) : base_(base), calendar_(calendar) {}

    std::int64_t unixNow() const override { return base_.unixNow(); }
    std::int32_t utcOffsetAt(std::int64_t unixTime) const override {
        return calendar_.utcOffsetAt(unixTime);
    }

private:
    const Clock& base_;
    const GameCalendar& calendar_;
};

}  // namespace pk10
