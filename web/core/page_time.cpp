#include "web/core/page_time.h"

#include <emscripten/val.h>

#include <cmath>

namespace pk10 {

std::int64_t PageTime::unixNow() const {
    const double now = emscripten::val::global("Date").call<double>("now");
    return static_cast<std::int64_t>(std::floor(now / 1000.0));
}

std::int32_t PageTime::utcOffsetAt(std::int64_t unixTime) const {
    // The browser's own zone rules: Date gives minutes west of UTC at that instant.
    const emscripten::val at =
        emscripten::val::global("Date").new_(static_cast<double>(unixTime) * 1000.0);
    return -at.call<int>("getTimezoneOffset") * 60;
}

void PageTime::setUptime(double milliseconds) {
    constexpr double kWrap = 4294967296.0;
    const double whole = std::floor(milliseconds);
    if (!(whole >= 0)) {
        uptime_ = 0;
        return;
    }
    uptime_ = static_cast<std::uint32_t>(std::fmod(whole, kWrap));
}

}  // namespace pk10
