// utf8ToGbk in the browser. Emscripten's C library (musl) reads GBK but cannot write it, so the
// bytes come from the platform's own GBK table, that of the Encoding Standard's decoder
// (TextDecoder("gbk")), read backwards. With the two rules below it gives the bytes glibc's
// iconv gives for every character of the Basic Multilingual Plane; GBK holds none beyond it.
// gbkToUtf8 has no browser build: nothing the page runs reads GBK.

#include <emscripten/emscripten.h>

#include "base/gbk.h"

namespace {

// Writes the GBK bytes of `size` bytes of UTF-8 to `out`, which has room for 2 * size bytes;
// answers their count, or -1 when the text is no UTF-8 or holds a character GBK cannot hold.
// clang-format off
EM_JS(int, pk10Utf8ToGbk, (const char* utf8, int size, char* out), {
    if (!Module.pk10GbkCodes) {
        // Every two-byte code: leads 0x81..0xFE, trails 0x40..0xFE but 0x7F. Each decodes to
        // one character of its own, so the code at index i is the one of character i.
        const codes = new Uint8Array(126 * 190 * 2);
        let at = 0;
        for (let lead = 0x81; lead <= 0xFE; ++lead) {
            for (let trail = 0x40; trail <= 0xFE; ++trail) {
                if (trail !== 0x7F) {
                    codes[at++] = lead;
                    codes[at++] = trail;
                }
            }
        }
        const characters = new TextDecoder("gbk").decode(codes);
        const index = new Map();
        for (let i = 0; i < characters.length; ++i) {
            const character = characters.charCodeAt(i);
            // glibc's GBK leaves the private use area out; the Encoding Standard fills it.
            if (character < 0xE000 || character > 0xF8FF) {
                index.set(character, (codes[2 * i] << 8) | codes[2 * i + 1]);
            }
        }
        // glibc writes the euro sign as the one byte 0x80, which the decoder reads back.
        index.set(0x20AC, 0x80);
        Module.pk10GbkCodes = index;
    }
    let text;
    try {
        const decoder = new TextDecoder("utf-8", {fatal: true, ignoreBOM: true});
        text = decoder.decode(HEAPU8.subarray(utf8, utf8 + size));
    } catch (notUtf8) {
        return -1;
    }
    let written = 0;
    for (const character of text) {
        const point = character.codePointAt(0);
        const code = point < 0x80 ? point : Module.pk10GbkCodes.get(point);
        if (code === undefined) {
            return -1;
        }
        if (code > 0xFF) {
            HEAPU8[out + written++] = code >> 8;
        }
        HEAPU8[out + written++] = code & 0xFF;
    }
    return written;
});
// clang-format on

}  // namespace

namespace pk10 {

std::optional<std::string> utf8ToGbk(std::string_view utf8) {
    std::string gbk(utf8.size() * 2, '\0');
    const int written = pk10Utf8ToGbk(utf8.data(), static_cast<int>(utf8.size()), gbk.data());
    if (written < 0) {
        return std::nullopt;
    }
    gbk.resize(static_cast<std::size_t>(written));
    return gbk;
}

}  // namespace pk10
