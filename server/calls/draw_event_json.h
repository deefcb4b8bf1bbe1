#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/clock.h"
#include "server/store/draw_schedule.h"
#include "server/store/stored_draw.h"

namespace pk10 {

// A civil time of the service ("YYYY-MM-DD HH:MM:SS" counted as seconds) in RFC 3339, with the
// UTC offset the clock says was in force then.
std::string rfc3339(const Clock& clock, std::int64_t civilSeconds);

// The cars a numbers text names, as numbers.
std::vector<int> carNumbers(std::string_view numbers);

// One draw as the read API shows the newest and the stream sends it: {"period", "numbers"
// (ints), "drawn_at", "next_period", "next_at", "server_time"}, compact, times in RFC 3339;
// `schedule` names the next draw.
std::string drawEventJson(const StoredDraw& draw, const DrawSchedule& schedule, const Clock& clock);

}  // namespace pk10
