#pragma once

#include <cstdint>
#include <optional>

#include "server/store/stored_draw.h"

namespace pk10 {

// A draw the schedule places: its period and when it is due, in the game's local seconds (the
// civil count the draw times are written in).
struct ScheduledDraw {
    std::int64_t period = 0;
    std::int64_t civilTime = 0;

    bool operator==(const ScheduledDraw&) const = default;
};

// Which period comes next and when: what every reply that names the next draw asks.
class DrawSchedule {
public:
    virtual ~DrawSchedule() = default;
    // The draw after `period`, which was drawn at `civilTime`; nullopt when there is none.
    virtual std::optional<ScheduledDraw> after(std::int64_t period,
                                               std::int64_t civilTime) const = 0;
    // The draw after a stored one; nullopt also when its draw time cannot be read.
    std::optional<ScheduledDraw> nextOf(const StoredDraw& draw) const {
        const std::optional<std::int64_t> drawn = parseCivilTime(draw.drawTime);
        return drawn ? after(draw.period, *drawn) : std::nullopt;
    }
};

// Without a game's calendar: the next period one interval after the last.
class FixedIntervalSchedule final : public DrawSchedule {
public:
    explicit FixedIntervalSchedule(std::int64_t intervalSeconds)
        : intervalSeconds_(intervalSeconds) {}

    std::optional<ScheduledDraw> after(std::int64_t period, std::int64_t civilTime) const override {
        return ScheduledDraw{period + 1, civilTime + intervalSeconds_};
    }

private:
    std::int64_t intervalSeconds_;
};

}  // namespace pk10
