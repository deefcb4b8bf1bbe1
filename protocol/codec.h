#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace pk10 {

// The text codecs of the service protocol. All are total: any input gives a result.

// Each byte as two upper-case hex digits, no separators.
std::string bytesToHex(std::string_view bytes);
// The same into `out`, which holds bytes.size() * 2 characters.
void bytesToHexInto(std::string_view bytes, char* out);

namespace detail {
inline constexpr std::array<std::int8_t, 256> kHexDigitValues = [] {
    std::array<std::int8_t, 256> values{};
    values.fill(-1);
    for (int i = 0; i < 10; ++i) {
        values['0' + i] = static_cast<std::int8_t>(i);
    }
    for (int i = 0; i < 6; ++i) {
        values['A' + i] = static_cast<std::int8_t>(10 + i);
        values['a' + i] = static_cast<std::int8_t>(10 + i);
    }
    return values;
}();
}  // namespace detail

// The value of a hex digit of either case, -1 for any other character. A table, not branches:
// every request and reply is hex text of a few hundred digits.
inline int hexDigitValue(char c) {
    return detail::kHexDigitValues[static_cast<unsigned char>(c)];
}

// Two characters at a time, each pair read with parseNumber in base 0 (its low byte is kept);
// a lone last character is read as one hex digit. Either case is accepted.
std::string hexToBytes(std::string_view hex);

// Reads a number after lower-casing the text. Base 1 (default) reads a leading decimal number
// by the text-to-integer rule; bases 0, 2 and 3 read the digits from the right in radix 16, 8
// and 2, a character that is no digit of the radix counting as 0. Sums wrap at 32 bits.
std::int32_t parseNumber(std::string_view text, int base = 1);

// Percent-escapes a UTF-8 text the way the service expects (the Windows UrlEscapeW rules with
// SEGMENT_ONLY | PERCENT | AS_UTF8): letters, digits and ! $ ' ( ) * + , - . : ; = @ _ ~ stay,
// every other byte becomes %XX (upper case). Invalid UTF-8 is escaped as U+FFFD.
std::string urlEscape(std::string_view utf8);

// The bytes as valid UTF-8: every ill-formed sequence (maximal subpart) becomes U+FFFD.
std::string repairUtf8(std::string_view bytes);

}  // namespace pk10
