#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/clock.h"

namespace pk10 {

// One reading of the two clocks a due time is counted on, in milliseconds: the monotonic one
// (the desktop's uptime, the page's performance.now()) and the wall clock (Unix time).
struct ClockReading {
    std::int64_t monotonicMs = 0;
    std::int64_t wallMs = 0;
};

// When the next draw is due, from what a reply of the service said of it, and when to look at
// the service again once it is overdue.
//
// The reply carries the service's own time and the next draw time, both in the service's zone;
// only their difference is used, counted from the moment the reply arrived, so neither this
// device's zone nor a wrong device clock moves the countdown. A reply whose service time cannot
// be read falls back to the next draw time on the wall clock (by the offset it is written with,
// or else as local time); one whose next draw time cannot be read leaves the draw due from its
// arrival, so the service is asked again.
class DueTime {
public:
    // Polls while a draw is overdue come at most this often, so the service is not flooded
    // while the draw is late.
    static constexpr std::int64_t kPollSpacingMs = 6000;

    // Whether the monotonic clock handed in counts the time the device sleeps. The desktop's
    // uptime does (CLOCK_BOOTTIME, the tick count); a browser may stop its clock while the
    // device sleeps, as it may all night, and then the wall clock counts where it ran further.
    enum class Sleep { Counted, NotCounted };

    // `zone` gives the local offsets for a next draw time read as local time. Polls start
    // `pollAfterMs` after the due time: the desktop asks at once, the page waits for its draw
    // stream first.
    DueTime(const Clock& zone, Sleep sleep, std::int64_t pollAfterMs)
        : zone_(&zone), sleep_(sleep), pollAfterMs_(pollAfterMs) {}

    // Takes the times of a reply that arrived at `arrived`; empty texts stand for missing ones.
    void take(std::string_view serviceTime, std::string_view nextDrawTime, ClockReading arrived);
    // False until a reply was taken.
    bool known() const { return kind_ != Kind::Unknown; }

    // Whole seconds until the due time, rounded down; below 0 once it has passed (or while
    // nothing is known).
    std::int64_t secondsLeft(ClockReading now) const;
    // "mm：ss" until the due time, empty once it has passed.
    std::string countdownText(ClockReading now) const;
    // Milliseconds since the due time; 0 before it.
    std::int64_t overdueMs(ClockReading now) const;
    // True when the draw has been overdue for `pollAfterMs` and the last poll this allowed (or
    // noted) is kPollSpacingMs ago or more, on either clock; it then counts as the last poll.
    bool shouldPoll(ClockReading now);
    // A poll ended at `now`: the spacing counts from here.
    void notePoll(ClockReading now) { lastPoll_ = now; }
    // The due time on the wall clock, Unix seconds; none while it is not known or unreadable.
    std::optional<std::int64_t> dueUnixSeconds() const;

    // "mm：ss" with the full-width colon; empty below 0.
    static std::string formatCountdown(std::int64_t seconds);

private:
    enum class Kind {
        Unknown,     // nothing taken yet
        Unreadable,  // due from the arrival
        Counted,     // due `dueAfterMs_` after the arrival
        WallClock,   // due at `dueWallMs_` on the wall clock
    };

    // Milliseconds past the due time; negative before it.
    std::int64_t pastDueMs(ClockReading now) const;
    std::int64_t sinceArrival(ClockReading now) const;

    const Clock* zone_;
    Sleep sleep_;
    std::int64_t pollAfterMs_;
    Kind kind_ = Kind::Unknown;
    ClockReading arrived_;
    std::int64_t dueAfterMs_ = 0;
    std::int64_t dueWallMs_ = 0;
    std::optional<ClockReading> lastPoll_;
};

}  // namespace pk10
