#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "base/clock.h"

namespace pk10 {

// A time as the draw service writes it: a date and a clock time in the service's own zone, and
// that zone's offset where the text carries one. The JSON API writes RFC 3339
// ("2026-12-14T09:07:00+08:00"); the newest-draw line writes the clock time alone
// ("2026-12-14 09:07:00").
class ServiceTime {
public:
    // Reads "YYYY-MM-DD HH:MM:SS" ("/" also separates the date, "T" the clock time, which may be
    // left out), optionally followed by a fraction of a second and by "Z", "±HH:MM" or "±HHMM";
    // nullopt for anything else or an impossible date.
    static std::optional<ServiceTime> read(std::string_view text);

    // False for a date written without its clock time.
    bool hasClockTime() const { return hasClockTime_; }
    int hour() const { return hour_; }
    int minute() const { return minute_; }
    // Seconds east of UTC as written; none when the text carries no offset.
    std::optional<std::int32_t> utcOffset() const { return offset_; }

    // Milliseconds from this time to `later`. A time written without its offset is taken to be
    // in the other's zone, as the service writes both in its own; with neither, the zone cancels.
    std::int64_t msUntil(const ServiceTime& later) const;
    // The instant in Unix milliseconds: by the offset written, or else as local time in `zone`.
    std::int64_t unixMs(const Clock& zone) const;

private:
    std::int64_t civilMs_ = 0;  // the date and clock time counted as if they were UTC
    std::optional<std::int32_t> offset_;
    int hour_ = 0;
    int minute_ = 0;
    bool hasClockTime_ = false;
};

}  // namespace pk10
