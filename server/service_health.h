#pragma once

#include <cstdint>
#include <optional>

#include "server/http/admin_routes.h"
#include "server/store/stored_draw.h"

namespace pk10 {

// Slack past two intervals before the newest draw counts as overdue: a draw is published a
// moment after it is due, and a stand-by takes over the source within a second or two.
inline constexpr std::int64_t kStaleSlackSeconds = 5;

// Whether a replica serves fresh draws: it holds some, and its newest one was drawn less than
// two intervals and the slack ago (one interval late: a missed draw, a source changing hands
// or a store briefly out of reach). A store out of reach does not matter until then: the
// replica still answers every call from memory. `civilNow` is local seconds, as draw times.
AdminRoutes::Health drawHealth(const std::optional<StoredDraw>& newest, std::int64_t civilNow,
                               std::int64_t intervalSeconds);

// Seconds since the newest draw was drawn, nullopt without one.
std::optional<std::int64_t> drawAge(const std::optional<StoredDraw>& newest, std::int64_t civilNow);

}  // namespace pk10
