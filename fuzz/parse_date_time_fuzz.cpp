// Field 8 of the newest-draw line (the draw's time) as the program reads it. A text that reads
// is a real date and time and reads the same when written back.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string_view>

#include "ui/time_functions.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto parsed = pk10::parseDateTime(text);
    if (!parsed) {
        return 0;
    }
    const pk10::DateTime& t = *parsed;
    if (t.month < 1 || t.month > 12 || t.day < 1 || t.day > 31 || t.hour < 0 || t.hour > 23 ||
        t.minute < 0 || t.minute > 59 || t.second < 0 || t.second > 60) {
        __builtin_trap();
    }
    char written[64];
    std::snprintf(written, sizeof written, "%04d-%02d-%02d %02d:%02d:%02d", t.year, t.month, t.day,
                  t.hour, t.minute, t.second);
    const auto again = pk10::parseDateTime(written);
    if (t.year >= 0 && t.year <= 9999 &&
        (!again || again->year != t.year || again->month != t.month || again->day != t.day ||
         again->hour != t.hour || again->minute != t.minute || again->second != t.second)) {
        __builtin_trap();
    }
    return 0;
}
