#pragma once

#include <string>

#include "ui/due_time.h"
#include "web/core/page_time.h"

namespace pk10 {

// The page's due time (DueTime) as the page calls it: times in the page's milliseconds (its
// performance.now() and Date.now()), which the browser may stop while the device sleeps, and
// looks at the service only a poll spacing after the due time, as its draw stream brings the
// draw before that.
class PageDueClock {
public:
    PageDueClock() : due_(zone_, DueTime::Sleep::NotCounted, DueTime::kPollSpacingMs) {}
    PageDueClock(const PageDueClock&) = delete;
    PageDueClock& operator=(const PageDueClock&) = delete;

    // `serviceTime` and `nextDrawTime` as the reply wrote them; empty for missing ones.
    void take(const std::string& serviceTime, const std::string& nextDrawTime, double monotonicMs,
              double wallMs);
    bool known() const { return due_.known(); }
    std::string countdownText(double monotonicMs, double wallMs) const;
    double overdueMs(double monotonicMs, double wallMs) const;
    bool shouldPoll(double monotonicMs, double wallMs);

private:
    static ClockReading readingOf(double monotonicMs, double wallMs);

    // The browser's zone, for a next draw time read as local time.
    PageTime zone_;
    DueTime due_;
};

}  // namespace pk10
