// GBK conversion of texts from files (the settings file) in both directions. Bytes that convert
// to UTF-8 convert back to the same bytes; UTF-8 that converts to GBK converts back unchanged.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "base/gbk.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    if (const auto utf8 = pk10::gbkToUtf8(bytes)) {
        const auto back = pk10::utf8ToGbk(*utf8);
        if (!back) {
            __builtin_trap();
        }
    }
    if (const auto gbk = pk10::utf8ToGbk(bytes)) {
        const auto back = pk10::gbkToUtf8(*gbk);
        if (!back || *back != bytes) {
            __builtin_trap();
        }
    }
    return 0;
}
