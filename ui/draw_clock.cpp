#include "ui/draw_clock.h"

#include <memory>

#include "ui/time_functions.h"

namespace pk10 {

namespace {

std::int64_t floorDiv(std::int64_t a, std::int64_t b) {
    return a / b - (a % b != 0 && (a < 0) != (b < 0) ? 1 : 0);
}

}  // namespace

std::int64_t DrawClock::monotonicMs() const {
    const std::uint32_t now = uptime_->milliseconds();
    if (monotonic_ < 0) {
        monotonic_ = now;
    } else {
        monotonic_ += static_cast<std::uint32_t>(now - lastUptime_);
    }
    lastUptime_ = now;
    return monotonic_;
}

bool DrawClock::poll(NewestDraw& out) {
    if (pollBusy_) {
        return false;
    }
    const std::int64_t now = unixNow(*clock_, false);
    if (now < lastPollAttempt_ + kPollSpacingSeconds) {
        return false;
    }
    const std::int64_t nowMs = monotonicMs();
    if (dueAtMs_ ? nowMs < *dueAtMs_ : now < nextDrawTime_) {
        return false;
    }
    lastPollAttempt_ = now;
    // Cleared on every way out, however the poll ends.
    pollBusy_ = true;
    const std::unique_ptr<bool, void (*)(bool*)> busy(&pollBusy_,
                                                      [](bool* flag) { *flag = false; });

    // The period text is compared by its last three characters only, as the service's period
    // page and the draw line do not write the period alike.
    const std::string newest = service_->latestPeriod();
    const std::string tail = newest.size() > 3 ? newest.substr(newest.size() - 3) : newest;
    if (tail == periodText(current_.draw.period)) {
        noteAnswer(!newest.empty(), nowMs);
        return false;
    }
    const bool fetched = fetchNewest(out);
    const std::int64_t arrivedMs = monotonicMs();
    noteAnswer(fetched || !newest.empty(), arrivedMs);
    if (!fetched) {
        return false;
    }
    lastPollAttempt_ = unixNow(*clock_, false);
    if (out.draw.period == current_.draw.period) {
        return false;
    }
    current_ = out;
    takeDueTime(arrivedMs);
    return true;
}

void DrawClock::takeDueTime(std::int64_t arrivedMs) {
    // A due time that does not read as a date counts as long past, so polling goes on.
    const auto due = parseDateTime(current_.nextDrawTime);
    const auto serviceNow = parseDateTime(current_.serviceTime);
    if (due && serviceNow) {
        const std::int64_t remaining = asUtcSeconds(*due) - asUtcSeconds(*serviceNow);
        dueAtMs_ = arrivedMs + remaining * 1000;
        nextDrawTime_ = unixNow(*clock_, false) + remaining;
        return;
    }
    dueAtMs_.reset();
    nextDrawTime_ = due ? localToUnix(*clock_, *due) : 0;
}

void DrawClock::noteAnswer(bool answered, std::int64_t nowMs) {
    if (answered) {
        failingSinceMs_.reset();
    } else if (!failingSinceMs_) {
        failingSinceMs_ = nowMs;
    }
}

bool DrawClock::serviceUnreachable() const {
    return failingSinceMs_ && monotonicMs() - *failingSinceMs_ >= kUnreachableAfterMs;
}

std::string DrawClock::countdownText() const {
    if (dueAtMs_) {
        return formatCountdown(
            static_cast<std::int32_t>(floorDiv(*dueAtMs_ - monotonicMs(), 1000)));
    }
    const auto remaining = static_cast<std::int32_t>(nextDrawTime_ - unixNow(*clock_, false));
    return formatCountdown(remaining);
}

std::string DrawClock::formatCountdown(std::int32_t seconds) {
    if (seconds < 0) {
        return {};
    }
    const std::int32_t minutes = seconds / 60;
    const std::int32_t rest = seconds % 60;
    std::string text = minutes < 10 ? "0" : "";
    text += std::to_string(minutes);
    text += "：";
    if (rest < 10) {
        text += "0";
    }
    text += std::to_string(rest);
    return text;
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
