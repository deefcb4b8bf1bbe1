// The draw_time column of a draw file as the service reads it (import, --replay). A time that
// reads writes back to the same text.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "server/calls/draw_texts.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    if (const auto seconds = pk10::parseCivilTime(text)) {
        const std::string written = pk10::formatCivilTime(*seconds);
        if (pk10::parseCivilTime(written) != seconds) {
            __builtin_trap();
        }
    }
    return 0;
}
