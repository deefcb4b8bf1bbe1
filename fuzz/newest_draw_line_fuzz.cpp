// The newest-draw line as the client splits and reads it into a draw.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "base/text_rules.h"
#include "draws/draw.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view line(reinterpret_cast<const char*>(data), size);
    const auto fields = pk10::splitText(line, pk10::kNewestDrawSeparator);
    const auto latest = pk10::parseNewestDrawLine(line);
    if (latest.has_value() != (fields.size() == 8)) {
        __builtin_trap();
    }
    // A draw is read only with a period, which its text gives back whole.
    if (const auto newest = pk10::readNewestDraw(fields)) {
        if (newest->draw.period <= 0 ||
            pk10::parsePeriod(pk10::periodText(newest->draw.period)) != newest->draw.period) {
            __builtin_trap();
        }
    }
    return 0;
}
