#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace pk10 {

// A calendar date (proleptic Gregorian) and its count of days from 1970-01-01.
struct CivilDate {
    std::int64_t year = 1970;
    unsigned month = 1;
    unsigned day = 1;
};
std::int64_t daysFromCivil(const CivilDate& date);
CivilDate civilFromDays(std::int64_t days);

// Local seconds since 1970-01-01 00:00:00 (a civil count without time zone) as
// "YYYY-MM-DD HH:MM:SS", and back; nullopt for any other form or an impossible date.
std::string formatCivilTime(std::int64_t civilSeconds);
std::optional<std::int64_t> parseCivilTime(std::string_view text);

}  // namespace pk10
