// The version text the service offers ("version" of the init reply), as the program compares it
// with its own. Any text gives a number; a plain decimal reads as that decimal.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/text_rules.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    (void)pk10::versionNumber(text);
    // Digits, a point, digits: the number is read exactly as written.
    if (size > 0 && size < 8 && text.find_first_not_of("0123456789") == std::string_view::npos) {
        const std::string written = std::string(text) + ".5";
        if (pk10::versionNumber(written) != std::stof(written)) {
            __builtin_trap();
        }
    }
    return 0;
}
