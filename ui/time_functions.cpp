/*
 * Converts calendar date-times to Unix seconds and reads date-time text. A local time goes through
 * its reading as UTC, corrected by the clock's zone offset. Parsing reads each field, then checks
 * every field's range at the end.
 */
#include "ui/time_functions.h"

#include <charconv>

#include "base/civil_time.h"

namespace pk10 {

namespace {

bool isLeap(int y) {
    return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
}

int daysInMonth(int y, int m) {
    static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // The caller checks that the month is 1 to 12 before calling, because kDays is indexed by m -
    // 1.
    return m == 2 && isLeap(y) ? 29 : kDays[m - 1];
}

// Reads an unsigned number of 1 to `maxDigits` digits at `pos`.
bool readNumber(std::string_view text, std::size_t& pos, std::size_t maxDigits, int& out) {
    std::size_t end = pos;
    // At most maxDigits digits are taken, so "20245-01-01" reads 2024 as the year. The next
    // separator check then meets the 5 and fails.
    while (end < text.size() && end - pos < maxDigits && text[end] >= '0' && text[end] <= '9') {
        ++end;
    }
    if (end == pos) {
        return false;
    }
    // Four digits or fewer always fit an int, so the result of from_chars needs no check.
    std::from_chars(text.data() + pos, text.data() + end, out);
    pos = end;
    return true;
}

bool expect(std::string_view text, std::size_t& pos, std::string_view chars) {
    if (pos < text.size() && chars.find(text[pos]) != std::string_view::npos) {
        ++pos;
        return true;
    }
    return false;
}

}  // namespace

std::int64_t unixNow(const Clock& clock, bool milliseconds) {
    const std::int64_t seconds = clock.unixNow();
    return milliseconds ? seconds * 1000 : seconds;
}

std::int64_t asUtcSeconds(const DateTime& t) {
    // Days since 1970-01-01 become seconds plus the time of day: for example, 1970-01-02 01:00:00
    // gives 86400 + 3600 = 90000.
    return daysFromCivil({t.year, static_cast<unsigned>(t.month), static_cast<unsigned>(t.day)}) *
               86400 +
           t.hour * 3600 + t.minute * 60 + t.second;
}

std::int64_t localToUnix(const Clock& clock, const DateTime& local) {
    const std::int64_t asUtc = asUtcSeconds(local);
    // The offset is asked at the instant itself, so a change of offset near the time counts.
    const std::int64_t guess = asUtc - clock.utcOffsetAt(asUtc);
    // The offset is first asked at the UTC reading, then again at the guessed instant. With a
    // steady +8 h (28800 s) offset, both give 28800, so the result is asUtc - 28800.
    return asUtc - clock.utcOffsetAt(guess);
}

std::optional<DateTime> parseDateTime(std::string_view text) {
    while (!text.empty() && text.front() == ' ') {
        text.remove_prefix(1);
    }
    while (!text.empty() && text.back() == ' ') {
        text.remove_suffix(1);
    }
    DateTime t;
    std::size_t pos = 0;
    // The date must be whole, and each of its two separators may be '-' or '/' independently.
    if (!readNumber(text, pos, 4, t.year) || !expect(text, pos, "-/") ||
        !readNumber(text, pos, 2, t.month) || !expect(text, pos, "-/") ||
        !readNumber(text, pos, 2, t.day)) {
        return std::nullopt;
    }
    // Any text after the date must be a full time with seconds after a space or 'T', so
    // "2024-05-01 10:30" is rejected. Without a time, hour, minute and second stay 0.
    if (pos < text.size()) {
        if (!expect(text, pos, " T") || !readNumber(text, pos, 2, t.hour) ||
            !expect(text, pos, ":") || !readNumber(text, pos, 2, t.minute) ||
            !expect(text, pos, ":") || !readNumber(text, pos, 2, t.second) || pos != text.size()) {
            return std::nullopt;
        }
    }
    // Years before 1601 are refused. 2023-02-29 fails because 2023 is not a leap year, and
    // 2024-02-29 passes.
    if (t.year < 1601 || t.month < 1 || t.month > 12 || t.day < 1 ||
        t.day > daysInMonth(t.year, t.month) || t.hour > 23 || t.minute > 59 || t.second > 59) {
        return std::nullopt;
    }
    return t;
}

}  // namespace pk10
