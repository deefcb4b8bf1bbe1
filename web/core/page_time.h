#pragma once

#include <cstdint>

#include "base/clock.h"

namespace pk10 {

// The clocks of the page the core runs in: the wall clock and local zone of the browser, which
// date the live record as the desktop program's system clock does, and the uptime the page
// hands over with each call (its performance.now()), which seeds the forecasts of live draws as
// the system uptime does on the desktop.
class PageTime final : public Clock, public Uptime {
public:
    std::int64_t unixNow() const override;
    std::int32_t utcOffsetAt(std::int64_t unixTime) const override;
    std::uint32_t milliseconds() const override { return uptime_; }

    // Milliseconds since the page started; kept, like the platform's tick count, modulo 2^32.
    void setUptime(double milliseconds);

private:
    std::uint32_t uptime_ = 0;
};

}  // namespace pk10
