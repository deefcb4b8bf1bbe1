/*
 * Converts between calendar dates and day counts counted from 1970-01-01, and between "YYYY-MM-DD
 * HH:MM:SS" text and seconds on that same scale, with no time zone applied. Parsing accepts only
 * exact, valid dates, checked by converting the day count back to a date.
 */
#include "base/civil_time.h"

#include <cstdio>

namespace pk10 {
namespace {

// The caller must ensure at + count fits in text; parseCivilTime guarantees this by checking the
// length is 19 first.
bool readDigits(std::string_view text, std::size_t at, std::size_t count, int& value) {
    value = 0;
    for (std::size_t i = at; i < at + count; ++i) {
        if (text[i] < '0' || text[i] > '9') {
            return false;
        }
        value = value * 10 + (text[i] - '0');
    }
    return true;
}

}  // namespace

// Howard Hinnant's days_from_civil / civil_from_days (public domain algorithms).
std::int64_t daysFromCivil(const CivilDate& date) {
    const unsigned m = date.month;
    // Years are counted from March, so the leap day falls at the end of the year. Tracing
    // 1970-01-01: y=1969, era=4, yoe=369, doy=306, doe=135080, and 4·146097 + 135080 − 719468 = 0.
    const std::int64_t y = date.year - (m <= 2 ? 1 : 0);
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + date.day - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

CivilDate civilFromDays(std::int64_t days) {
    const std::int64_t z = days + 719468;
    const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const unsigned doe = static_cast<unsigned>(z - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    const unsigned d = doy - (153 * mp + 2) / 5 + 1;
    const unsigned m = mp < 10 ? mp + 3 : mp - 9;
    return {static_cast<std::int64_t>(yoe) + era * 400 + (m <= 2 ? 1 : 0), m, d};
}

std::string formatCivilTime(std::int64_t civilSeconds) {
    // Division truncates toward zero, so negative values are pulled down one day. For example, −1
    // gives days = −1 and rest = 86399, which prints as 1969-12-31 23:59:59.
    std::int64_t days = civilSeconds / 86400;
    std::int64_t rest = civilSeconds % 86400;
    if (rest < 0) {
        rest += 86400;
        --days;
    }
    const CivilDate date = civilFromDays(days);
    char text[64];
    std::snprintf(text, sizeof text, "%04lld-%02u-%02u %02d:%02d:%02d",
                  static_cast<long long>(date.year), date.month, date.day,
                  static_cast<int>(rest / 3600), static_cast<int>(rest / 60 % 60),
                  static_cast<int>(rest % 60));
    return text;
}

std::optional<std::int64_t> parseCivilTime(std::string_view text) {
    // YYYY-MM-DD HH:MM:SS
    if (text.size() != 19 || text[4] != '-' || text[7] != '-' || text[10] != ' ' ||
        text[13] != ':' || text[16] != ':') {
        return std::nullopt;
    }
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
    if (!readDigits(text, 0, 4, year) || !readDigits(text, 5, 2, month) ||
        !readDigits(text, 8, 2, day) || !readDigits(text, 11, 2, hour) ||
        !readDigits(text, 14, 2, minute) || !readDigits(text, 17, 2, second)) {
        return std::nullopt;
    }
    // The digit reads already rule out negative values. Only the upper bounds and the zero month
    // and day need checking here; day 31 in a short month is left to the round trip below.
    if (month < 1 || month > 12 || day < 1 || hour > 23 || minute > 59 || second > 59) {
        return std::nullopt;
    }
    const CivilDate date{year, static_cast<unsigned>(month), static_cast<unsigned>(day)};
    const std::int64_t days = daysFromCivil(date);
    // Reject 2018-02-30 and the like: the day must survive the round trip.
    const CivilDate back = civilFromDays(days);
    // 2018-02-30 comes back as 2018-03-02, and the month mismatch rejects it.
    if (back.day != date.day || back.month != date.month) {
        return std::nullopt;
    }
    return days * 86400 + hour * 3600 + minute * 60 + second;
}

}  // namespace pk10
