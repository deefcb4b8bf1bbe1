/*
 * Judges from the newest draw held in memory and the game's schedule whether a replica still
 * serves fresh draws. drawAge turns the draw's civil time into an age against civilNow; drawHealth
 * sets its limit from the second draw the schedule places after the newest.
 */
#include "server/service_health.h"

#include <string>

namespace pk10 {

std::optional<std::int64_t> drawAge(const std::optional<StoredDraw>& newest,
                                    std::int64_t civilNow) {
    if (!newest) {
        return std::nullopt;
    }
    const std::optional<std::int64_t> drawn = parseCivilTime(newest->drawTime);
    if (!drawn) {
        return std::nullopt;
    }
    return civilNow - *drawn;
}

AdminRoutes::Health drawHealth(const std::optional<StoredDraw>& newest, std::int64_t civilNow,
                               const DrawSchedule& schedule) {
    if (!newest) {
        return {false, "no draws in memory"};
    }
    const std::optional<std::int64_t> age = drawAge(newest, civilNow);
    const std::string period = std::to_string(newest->period);
    if (!age) {
        return {false, "the newest draw " + period + " has no readable time"};
    }
    // The civil time of the newest draw, recovered from its age.
    const std::int64_t drawn = civilNow - *age;
    const std::optional<ScheduledDraw> next = schedule.after(newest->period, drawn);
    const std::optional<ScheduledDraw> second =
        next ? schedule.after(next->period, next->civilTime) : std::nullopt;
    // A schedule with no second draw after the newest sets no limit, so the replica counts as
    // healthy.
    if (!second) {
        return {true, {}};
    }
    // With draws 300 s apart, the second is due 600 s after the newest, so the limit is 605 s; an
    // age of 605 s or more is stale.
    const std::int64_t limit = second->civilTime - drawn + kStaleSlackSeconds;
    if (*age >= limit) {
        return {false, "stale draws: the newest, " + period + " drawn " + newest->drawTime +
                           ", is " + std::to_string(*age) + " s old (limit " +
                           std::to_string(limit) + " s)"};
    }
    return {true, {}};
}

}  // namespace pk10
