#pragma once

#include <cstdint>
#include <optional>

#include "server/http/admin_routes.h"
#include "server/store/draw_schedule.h"
#include "server/store/stored_draw.h"

namespace pk10 {

// Slack past the second draw due after the newest before draws count as overdue: a draw is
// published a moment after it is due, and a stand-by takes over the source within a second or
// two.
inline constexpr std::int64_t kStaleSlackSeconds = 5;

// Whether a replica serves fresh draws: it holds some, and the second draw `schedule` places
// after its newest one is not yet due by more than the slack (one draw late: a missed draw, a
// source changing hands or a store briefly out of reach; the night between game days is no
// delay). A store out of reach does not matter until then: the replica still answers every
// call from memory. `civilNow` is local seconds, as draw times.
AdminRoutes::Health drawHealth(const std::optional<StoredDraw>& newest, std::int64_t civilNow,
                               const DrawSchedule& schedule);

// Seconds since the newest draw was drawn, nullopt without one.
std::optional<std::int64_t> drawAge(const std::optional<StoredDraw>& newest, std::int64_t civilNow);

}  // namespace pk10
