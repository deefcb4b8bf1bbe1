/*
 * Drives the draw countdown and the polls. monotonicMs widens the 32-bit uptime into a running
 * 64-bit count, and reading pairs that with the wall clock. poll feeds those readings to DueTime,
 * first asking cheaply for the latest period and fetching the full newest-draw line only when it
 * differs. Every answer or failure updates failingSinceMs_, from which serviceUnreachable is
 * judged.
 */
#include "ui/draw_clock.h"

#include <memory>

#include "ui/time_functions.h"

namespace pk10 {

std::int64_t DrawClock::monotonicMs() const {
    const std::uint32_t now = uptime_->milliseconds();
    if (monotonic_ < 0) {
        monotonic_ = now;
    } else {
        // Unsigned subtraction steps across the uptime's wrap: a last value of 4294967290 and a
        // current value of 6 add 12.
        monotonic_ += static_cast<std::uint32_t>(now - lastUptime_);
    }
    lastUptime_ = now;
    return monotonic_;
}

ClockReading DrawClock::reading() const {
    return {monotonicMs(), unixNow(*clock_, true)};
}

bool DrawClock::poll(NewestDraw& out) {
    if (pollBusy_) {
        return false;
    }
    const ClockReading now = reading();
    if (!due_.known()) {
        // Before any reply, empty times make the draw count as due from now, so the first poll is
        // allowed at once.
        due_.take({}, {}, now);
    }
    if (!due_.shouldPoll(now)) {
        return false;
    }
    // Cleared on every way out, however the poll ends.
    pollBusy_ = true;
    const std::unique_ptr<bool, void (*)(bool*)> busy(&pollBusy_,
                                                      [](bool* flag) { *flag = false; });

    // The period text is compared by its last three characters only, as the service's period
    // page and the draw line do not write the period alike.
    const std::string newest = service_->latestPeriod();
    const std::string tail = newest.size() > 3 ? newest.substr(newest.size() - 3) : newest;
    if (tail == periodText(current_.draw.period)) {
        // Same period: an empty period reply counts as a failed answer, and any other reply means
        // the service answered with nothing new.
        noteAnswer(!newest.empty(), now.monotonicMs);
        return false;
    }
    const bool fetched = fetchNewest(out);
    const ClockReading arrived = reading();
    // Either a fetched line or a non-empty period reply counts as the service answering.
    noteAnswer(fetched || !newest.empty(), arrived.monotonicMs);
    if (!fetched) {
        return false;
    }
    // The spacing counts from when the reply arrived, not from when the poll began.
    due_.notePoll(arrived);
    // A fetched draw with the held period is not taken again, and the due time stays as it was.
    if (out.draw.period == current_.draw.period) {
        return false;
    }
    current_ = out;
    due_.take(current_.serviceTime, current_.nextDrawTime, arrived);
    return true;
}

void DrawClock::noteAnswer(bool answered, std::int64_t nowMs) {
    if (answered) {
        failingSinceMs_.reset();
    } else if (!failingSinceMs_) {
        failingSinceMs_ = nowMs;
    }
}

bool DrawClock::serviceUnreachable() const {
    // Measured on the widened uptime, so a wall clock set back does not change the result.
    return failingSinceMs_ && monotonicMs() - *failingSinceMs_ >= kUnreachableAfterMs;
}

std::string DrawClock::countdownText() const {
    return due_.countdownText(reading());
}

std::string DrawClock::formatCountdown(std::int32_t seconds) {
    return DueTime::formatCountdown(seconds);
}

bool DrawClock::fetchNewest(NewestDraw& out) {
    std::vector<std::string> pieces;
    if (!service_->newestDraw(pieces)) {
        return false;
    }
    auto newest = readNewestDraw(pieces);
    if (!newest) {
        return false;
    }
    out = std::move(*newest);
    return true;
}

}  // namespace pk10
