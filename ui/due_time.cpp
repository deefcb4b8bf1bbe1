/*
 * Counts a draw's due time on two clocks. take classifies a reply by which of its times could be
 * read. pastDueMs turns that kind and a clock reading into milliseconds past due, and the
 * countdown, overdue and poll checks all build on it. shouldPoll keeps the last poll reading,
 * which notePoll can also move.
 */
#include "ui/due_time.h"

#include <algorithm>

#include "draws/service_time.h"

namespace pk10 {

namespace {

std::int64_t floorDiv(std::int64_t a, std::int64_t b) {
    // Rounds towards minus infinity: floorDiv(-1500, 1000) is -2 where plain division gives -1.
    return a / b - (a % b != 0 && (a < 0) != (b < 0) ? 1 : 0);
}

}  // namespace

void DueTime::take(std::string_view serviceTime, std::string_view nextDrawTime,
                   ClockReading arrived) {
    arrived_ = arrived;
    const std::optional<ServiceTime> due = ServiceTime::read(nextDrawTime);
    const std::optional<ServiceTime> sent = ServiceTime::read(serviceTime);
    if (due && sent) {
        kind_ = Kind::Counted;
        dueAfterMs_ = sent->msUntil(*due);
        // Only dueUnixSeconds uses this wall estimate, while the countdown counts dueAfterMs_ from
        // the arrival.
        dueWallMs_ = arrived.wallMs + dueAfterMs_;
    } else if (due) {
        kind_ = Kind::WallClock;
        dueWallMs_ = due->unixMs(*zone_);
    } else {
        kind_ = Kind::Unreadable;
    }
}

std::int64_t DueTime::sinceArrival(ClockReading now) const {
    const std::int64_t monotonic = now.monotonicMs - arrived_.monotonicMs;
    // With NotCounted, the larger elapsed time wins, so a clock paused during sleep cannot hold
    // the countdown back.
    return sleep_ == Sleep::Counted ? monotonic : std::max(monotonic, now.wallMs - arrived_.wallMs);
}

std::int64_t DueTime::pastDueMs(ClockReading now) const {
    switch (kind_) {
        case Kind::Counted:
            return sinceArrival(now) - dueAfterMs_;
        case Kind::WallClock:
            return now.wallMs - dueWallMs_;
        case Kind::Unreadable:
            // Never negative, so a draw with no readable next time counts as due from its arrival.
            return std::max<std::int64_t>(sinceArrival(now), 0);
        case Kind::Unknown:
            break;
    }
    return 0;
}

std::int64_t DueTime::secondsLeft(ClockReading now) const {
    if (kind_ == Kind::Unknown || kind_ == Kind::Unreadable) {
        return -1;
    }
    // Example: 2500 ms before the due time gives floor(2.5) = 2 seconds. 300 ms after it gives -1,
    // and the countdown text empties.
    return floorDiv(-pastDueMs(now), 1000);
}

std::string DueTime::countdownText(ClockReading now) const {
    return formatCountdown(secondsLeft(now));
}

std::int64_t DueTime::overdueMs(ClockReading now) const {
    return std::max<std::int64_t>(pastDueMs(now), 0);
}

bool DueTime::shouldPoll(ClockReading now) {
    // With pollAfterMs_ the page can wait past the due time before polling, and a draw with
    // nothing taken is never polled.
    if (kind_ == Kind::Unknown || pastDueMs(now) < pollAfterMs_) {
        return false;
    }
    // Either clock may say the spacing has passed: a wall clock put back must not stop the
    // polls, nor a monotonic clock stopped while the device slept.
    if (lastPoll_ && now.monotonicMs - lastPoll_->monotonicMs < kPollSpacingMs &&
        now.wallMs - lastPoll_->wallMs < kPollSpacingMs) {
        return false;
    }
    lastPoll_ = now;
    return true;
}

std::optional<std::int64_t> DueTime::dueUnixSeconds() const {
    if (kind_ != Kind::Counted && kind_ != Kind::WallClock) {
        return std::nullopt;
    }
    return floorDiv(dueWallMs_, 1000);
}

std::string DueTime::formatCountdown(std::int64_t seconds) {
    if (seconds < 0) {
        return {};
    }
    const std::int64_t minutes = seconds / 60;
    const std::int64_t rest = seconds % 60;
    // Minutes are padded to two digits: 3725 seconds gives "62：05", and 75 gives "01：15".
    std::string text = minutes < 10 ? "0" : "";
    text += std::to_string(minutes);
    text += "：";
    if (rest < 10) {
        text += "0";
    }
    text += std::to_string(rest);
    return text;
}

}  // namespace pk10
