#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "base/clock.h"
#include "draws/draw.h"
#include "ui/due_time.h"
#include "ui/service_operations.h"

namespace pk10 {

// Keeps the newest accepted draw and when the next one is due, turns the rest into the
// countdown, and once the due time has passed asks the service for the new draw, at most
// every kPollSpacingSeconds.
//
// The due time (DueTime) comes from the newest-draw line's service time (piece 7) and next draw
// time (piece 8), counted on the uptime from the moment the line arrived; the uptime counts the
// time the computer sleeps, so the wall clock is not needed for that. Until the first line the
// draw counts as due.
class DrawClock {
public:
    // The service counts as unreachable once its polls have failed for this long.
    static constexpr std::int64_t kUnreachableAfterMs = 30000;
    // Polls after the due time come at most this often, so the service is not flooded while
    // the draw is late.
    static constexpr std::int64_t kPollSpacingSeconds = DueTime::kPollSpacingMs / 1000;

    DrawClock(ServiceOperations& service, const Clock& clock, const Uptime& uptime)
        : service_(&service),
          clock_(&clock),
          uptime_(&uptime),
          due_(clock, DueTime::Sleep::Counted, 0) {}

    // True when a draw other than the current one was accepted; `out` then holds it.
    bool poll(NewestDraw& out);
    // "mm：ss" until the due time, empty once it has passed.
    std::string countdownText() const;
    static std::string formatCountdown(std::int32_t seconds);
    // The newest draw from the service; false (and `out` unchanged) unless the line had exactly
    // eight pieces and a period.
    bool fetchNewest(NewestDraw& out);

    // True once every poll of the last 30 seconds or more failed to reach the service; false
    // again from its next answer.
    bool serviceUnreachable() const;

    const NewestDraw& current() const { return current_; }
    // When the next draw is due on this computer's clock, Unix seconds; 0 while that is not
    // known.
    std::int64_t nextDrawTime() const { return due_.dueUnixSeconds().value_or(0); }

private:
    // Milliseconds on the uptime, widened so that its wrap after 49 days does not matter.
    std::int64_t monotonicMs() const;
    // The uptime and the wall clock now.
    ClockReading reading() const;
    void noteAnswer(bool answered, std::int64_t nowMs);

    ServiceOperations* service_;
    const Clock* clock_;
    const Uptime* uptime_;
    NewestDraw current_;
    DueTime due_;
    std::optional<std::int64_t> failingSinceMs_;
    mutable std::uint32_t lastUptime_ = 0;
    mutable std::int64_t monotonic_ = -1;
    // A poll pumps events while it waits, so a nested tick must find it busy.
    bool pollBusy_ = false;
};

}  // namespace pk10
