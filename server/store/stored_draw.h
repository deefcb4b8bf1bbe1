#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace pk10 {

// One draw as the service keeps it.
struct StoredDraw {
    std::int64_t period = 0;
    std::string drawTime;  // local "YYYY-MM-DD HH:MM:SS"
    std::string numbers;   // ten two-digit numbers joined by ","

    bool operator==(const StoredDraw&) const = default;
};

// Local seconds since 1970-01-01 00:00:00 (a civil count without time zone) as
// "YYYY-MM-DD HH:MM:SS", and back; nullopt for any other form or an impossible date.
std::string formatCivilTime(std::int64_t civilSeconds);
std::optional<std::int64_t> parseCivilTime(std::string_view text);

}  // namespace pk10
