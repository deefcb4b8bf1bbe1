/*
 * Parses the service's date-time text into a millisecond count that treats the written date and
 * clock as if they were UTC, and keeps any written offset apart. read trims spaces and reads the
 * date. If more text follows, it reads the clock, an optional fraction and an optional offset. It
 * then checks ranges and counts the milliseconds with daysFromCivil. msUntil and unixMs turn that
 * count into instants by taking off an offset: the written one, the other time's, or one asked of
 * a Clock.
 */
#include "draws/service_time.h"

#include "base/civil_time.h"

namespace pk10 {
namespace {

bool isLeap(std::int64_t year) {
    return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

int daysInMonth(std::int64_t year, int month) {
    static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // month must already be 1..12. read tests the month range earlier in the same condition, so
    // the table index stays in bounds.
    return month == 2 && isLeap(year) ? 29 : kDays[month - 1];
}

// Reads a whole number of 1 to `maxDigits` digits at `pos`.
bool readNumber(std::string_view text, std::size_t& pos, std::size_t maxDigits, int& out) {
    std::size_t end = pos;
    int value = 0;
    // maxDigits caps the read, so "20261-…" reads the year 2026 and leaves "1", which then fails
    // the separator check.
    while (end < text.size() && end - pos < maxDigits && text[end] >= '0' && text[end] <= '9') {
        value = value * 10 + (text[end] - '0');
        ++end;
    }
    if (end == pos) {
        return false;
    }
    out = value;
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

// Milliseconds of a fraction of a second after its point; a finer fraction is cut off.
bool readFraction(std::string_view text, std::size_t& pos, int& ms) {
    const std::size_t start = pos;
    ms = 0;
    // At most nine digits are taken and only the first three count. ".5" gives 500 after the
    // padding below, and ".1234" gives 123.
    while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9' && pos - start < 9) {
        if (pos - start < 3) {
            ms = ms * 10 + (text[pos] - '0');
        }
        ++pos;
    }
    for (std::size_t digits = pos - start; digits < 3; ++digits) {
        ms *= 10;
    }
    return pos > start;
}

// "Z", "±HH:MM" or "±HHMM" at `pos`, up to the end of the text.
bool readOffset(std::string_view text, std::size_t& pos, std::int32_t& seconds) {
    if (expect(text, pos, "Zz")) {
        seconds = 0;
        return true;
    }
    const bool west = pos < text.size() && text[pos] == '-';
    int hours = 0;
    int minutes = 0;
    // At least four characters must follow the sign, so "+08" is refused.
    if (!expect(text, pos, "+-") || text.size() - pos < 4) {
        return false;
    }
    std::size_t at = pos;
    if (!readNumber(text, at, 2, hours) || at != pos + 2) {
        return false;
    }
    // The colon is optional, so "+0800" and "+08:00" both give 28800 seconds.
    expect(text, at, ":");
    const std::size_t minutesAt = at;
    if (!readNumber(text, at, 2, minutes) || at != minutesAt + 2 || hours > 23 || minutes > 59) {
        return false;
    }
    pos = at;
    seconds = (west ? -1 : 1) * (hours * 3600 + minutes * 60);
    return true;
}

}  // namespace

std::optional<ServiceTime> ServiceTime::read(std::string_view text) {
    while (!text.empty() && text.front() == ' ') {
        text.remove_prefix(1);
    }
    while (!text.empty() && text.back() == ' ') {
        text.remove_suffix(1);
    }
    int year = 0;
    int month = 0;
    int day = 0;
    int hour = 0;
    int minute = 0;
    int second = 0;
    int ms = 0;
    ServiceTime time;
    std::size_t pos = 0;
    if (!readNumber(text, pos, 4, year) || !expect(text, pos, "-/") ||
        !readNumber(text, pos, 2, month) || !expect(text, pos, "-/") ||
        !readNumber(text, pos, 2, day)) {
        return std::nullopt;
    }
    // A date alone leaves hasClockTime_ false and hour, minute and second at 0.
    if (pos < text.size()) {
        if (!expect(text, pos, " T") || !readNumber(text, pos, 2, hour) ||
            !expect(text, pos, ":") || !readNumber(text, pos, 2, minute) ||
            !expect(text, pos, ":") || !readNumber(text, pos, 2, second)) {
            return std::nullopt;
        }
        // A point with no digit after it makes the whole text unreadable.
        if (expect(text, pos, ".") && !readFraction(text, pos, ms)) {
            return std::nullopt;
        }
        std::int32_t offset = 0;
        if (pos < text.size()) {
            if (!readOffset(text, pos, offset) || pos != text.size()) {
                return std::nullopt;
            }
            time.offset_ = offset;
        }
        time.hasClockTime_ = true;
    }
    // Ranges are checked only after parsing. This includes the day against its month and leap
    // year, so "2025-02-29" gives nullopt.
    if (year < 1601 || month < 1 || month > 12 || day < 1 || day > daysInMonth(year, month) ||
        hour > 23 || minute > 59 || second > 59) {
        return std::nullopt;
    }
    const std::int64_t days =
        daysFromCivil({year, static_cast<unsigned>(month), static_cast<unsigned>(day)});
    time.civilMs_ = (days * 86400 + hour * 3600 + minute * 60 + second) * 1000 + ms;
    time.hour_ = hour;
    time.minute_ = minute;
    return time;
}

std::int64_t ServiceTime::msUntil(const ServiceTime& later) const {
    // Each side uses its own offset, else the other's, else 0. From "09:00+08:00" to "09:07" both
    // use 28800, giving 420000.
    const std::int64_t from = offset_.value_or(later.offset_.value_or(0));
    const std::int64_t to = later.offset_.value_or(offset_.value_or(0));
    return (later.civilMs_ - to * 1000) - (civilMs_ - from * 1000);
}

std::int64_t ServiceTime::unixMs(const Clock& zone) const {
    if (offset_) {
        return civilMs_ - std::int64_t{*offset_} * 1000;
    }
    // The offset is asked at the instant itself, so a change of offset near the time counts.
    const std::int64_t asUtc = civilMs_ >= 0 ? civilMs_ / 1000 : (civilMs_ - 999) / 1000;
    // The offset is read twice. It is read first at the civil time taken as UTC, to guess the
    // instant, then again at that guess. For a zone 8 hours east, 09:00 first guesses 01:00 UTC.
    const std::int64_t guess = asUtc - zone.utcOffsetAt(asUtc);
    return civilMs_ - std::int64_t{zone.utcOffsetAt(guess)} * 1000;
}

}  // namespace pk10
