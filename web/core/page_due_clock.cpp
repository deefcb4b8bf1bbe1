#include "web/core/page_due_clock.h"

#include <algorithm>
#include <cmath>

namespace pk10 {
namespace {

// Whole milliseconds; what is no finite number counts as 0. Kept within what a JS number holds
// exactly, so differences of two readings never overflow.
std::int64_t wholeMs(double ms) {
    constexpr double kLargest = 9007199254740991.0;
    if (!std::isfinite(ms)) {
        return 0;
    }
    return static_cast<std::int64_t>(std::floor(std::clamp(ms, -kLargest, kLargest)));
}

}  // namespace

ClockReading PageDueClock::readingOf(double monotonicMs, double wallMs) {
    return {wholeMs(monotonicMs), wholeMs(wallMs)};
}

void PageDueClock::take(const std::string& serviceTime, const std::string& nextDrawTime,
                        double monotonicMs, double wallMs) {
    due_.take(serviceTime, nextDrawTime, readingOf(monotonicMs, wallMs));
}

std::string PageDueClock::countdownText(double monotonicMs, double wallMs) const {
    return due_.countdownText(readingOf(monotonicMs, wallMs));
}

double PageDueClock::overdueMs(double monotonicMs, double wallMs) const {
    return static_cast<double>(due_.overdueMs(readingOf(monotonicMs, wallMs)));
}

bool PageDueClock::shouldPoll(double monotonicMs, double wallMs) {
    return due_.shouldPoll(readingOf(monotonicMs, wallMs));
}

}  // namespace pk10
