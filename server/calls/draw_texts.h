#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "server/store/draw_schedule.h"
#include "server/store/stored_draw.h"

namespace pk10 {

// The first field of every draw row the service sends.
inline constexpr std::string_view kGameName = "pk10";

// The draw value the client seeds with: number at position 1 plus number at position 2.
int drawValueOf(std::string_view numbers);

// The newest-draw line: pk10, period, draw time, numbers, draw value, next period, the
// service's current time, next draw time, joined by "| |". `schedule` names the next draw.
std::string newestDrawLine(const StoredDraw& newest, std::string_view now,
                           const DrawSchedule& schedule);

// Rows pk10|+|period|+|time|+|numbers|+|value of the first `count` draws, joined by CR LF.
std::string drawTableText(const std::vector<StoredDraw>& newestFirst, std::size_t count);

}  // namespace pk10
