/*
 * Converts between bytes and the text forms the service protocol uses: hex, numbers in several
 * radices, percent-escaped URLs and repaired UTF-8. utf8StepAt is the one UTF-8 reader. urlEscape
 * and repairUtf8 both walk the text with it and turn each ill-formed step into U+FFFD. The lookup
 * tables are built at compile time, so no call pays for them.
 */
#include "protocol/codec.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "base/text_rules.h"

namespace pk10 {
namespace {

constexpr char kHexDigits[] = "0123456789ABCDEF";
constexpr std::string_view kReplacement = "\xEF\xBF\xBD";  // U+FFFD

// One step of a UTF-8 reader: how many bytes starting at `i` form a well-formed sequence
// (`valid`), or how many make up the maximal ill-formed subpart to replace by one U+FFFD.
struct Utf8Step {
    std::size_t length;
    bool valid;
};

Utf8Step utf8StepAt(std::string_view text, std::size_t i) {
    const auto lead = static_cast<unsigned char>(text[i]);
    // ASCII is a whole sequence of one byte.
    if (lead < 0x80) {
        return {1, true};
    }
    std::size_t need = 0;
    unsigned char low = 0x80;  // allowed range of the second byte
    unsigned char high = 0xBF;
    // C2..DF lead two-byte sequences. C0 and C1 could only give overlong forms, so they fall
    // through, together with F5..FF and stray continuation bytes, to the single invalid byte
    // below.
    if (lead >= 0xC2 && lead <= 0xDF) {
        need = 1;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        need = 2;
        if (lead == 0xE0) {
            low = 0xA0;  // no overlong forms
        } else if (lead == 0xED) {
            high = 0x9F;  // no surrogates
        }
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        need = 3;
        if (lead == 0xF0) {
            low = 0x90;
        } else if (lead == 0xF4) {
            high = 0x8F;  // nothing above U+10FFFF
        }
    } else {
        return {1, false};
    }
    // Only the second byte has a narrowed range; the others must be 80..BF. A sequence cut short
    // by the end of the text, such as E2 82 as the last two bytes, reports its k bytes so far as
    // one ill-formed subpart. E2 41 stops at k 1, so the 41 is read again as the next step.
    for (std::size_t k = 1; k <= need; ++k) {
        if (i + k >= text.size()) {
            return {k, false};
        }
        const auto b = static_cast<unsigned char>(text[i + k]);
        const unsigned char lo = k == 1 ? low : 0x80;
        const unsigned char hi = k == 1 ? high : 0xBF;
        if (b < lo || b > hi) {
            return {k, false};
        }
    }
    return {need + 1, true};
}

// The bytes UrlEscape keeps as they are.
constexpr auto kKeptByUrlEscape = [] {
    std::array<bool, 256> kept{};
    for (int c = 0; c < 256; ++c) {
        kept[c] = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
    }
    for (const char c : std::string_view("!$'()*+,-.:;=@_~")) {
        kept[static_cast<unsigned char>(c)] = true;
    }
    return kept;
}();

bool keptByUrlEscape(unsigned char c) {
    return kKeptByUrlEscape[c];
}

void appendEscaped(std::string& out, unsigned char c) {
    out += '%';
    // The hex digits are upper case: a space becomes %20 and 0xE9 becomes %E9.
    out += kHexDigits[c >> 4];
    out += kHexDigits[c & 0x0F];
}

}  // namespace

void bytesToHexInto(std::string_view bytes, char* out) {
    // Both digits of each byte in one two-byte copy: every request and reply of the service
    // passes through here twice.
    static constexpr auto kPairs = [] {
        std::array<std::array<char, 2>, 256> pairs{};
        for (int b = 0; b < 256; ++b) {
            pairs[b] = {kHexDigits[b >> 4], kHexDigits[b & 0x0F]};
        }
        return pairs;
    }();
    // `out` must have room for 2 * bytes.size() characters; no terminator is written.
    const auto* in = reinterpret_cast<const unsigned char*>(bytes.data());
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        std::memcpy(out + 2 * i, kPairs[in[i]].data(), 2);
    }
}

std::string bytesToHex(std::string_view bytes) {
    std::string hex(bytes.size() * 2, '\0');
    bytesToHexInto(bytes, hex.data());
    return hex;
}

std::string hexToBytes(std::string_view hex) {
    // An odd length rounds up: "ABC" gives two bytes, 0xAB and then 0x0C from the lone last digit.
    std::string bytes((hex.size() + 1) / 2, '\0');
    // What parseNumber(pair, 0) makes of each character: its hex value, 0 for any other.
    const auto value = [&](std::size_t i) { return std::max(0, hexDigitValue(hex[i])); };
    std::size_t i = 0;
    for (; i + 1 < hex.size(); i += 2) {
        // A character that is no hex digit counts as 0, so "G1" gives 0x01.
        bytes[i / 2] = static_cast<char>(value(i) * 16 + value(i + 1));
    }
    if (i < hex.size()) {
        bytes[i / 2] = static_cast<char>(value(i));
    }
    return bytes;
}

std::int32_t parseNumber(std::string_view text, int base) {
    std::string lower(text);
    for (char& c : lower) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    // Bases 0, 2 and 3 stand for radix 16, 8 and 2; every other base goes to the decimal text
    // rule.
    std::uint32_t radix = 0;
    switch (base) {
        case 0:
            radix = 16;
            break;
        case 2:
            radix = 8;
            break;
        case 3:
            radix = 2;
            break;
        default:
            return textToInt(lower);
    }
    // Unsigned arithmetic: long texts wrap instead of overflowing.
    std::uint32_t sum = 0;
    std::uint32_t weight = 1;
    for (auto it = lower.rbegin(); it != lower.rend(); ++it) {
        const int digit = hexDigitValue(*it);
        // A -1 for a non-hex character, or a digit at or above the radix, adds nothing, yet the
        // weight still moves on. So "19" in base 2 (radix 8) is 1 * 8 = 8.
        if (digit > 0 && static_cast<std::uint32_t>(digit) < radix) {
            sum += static_cast<std::uint32_t>(digit) * weight;
        }
        weight *= radix;
    }
    return static_cast<std::int32_t>(sum);
}

std::string urlEscape(std::string_view utf8) {
    std::string out;
    out.reserve(utf8.size() * 3);
    for (std::size_t i = 0; i < utf8.size();) {
        const auto lead = static_cast<unsigned char>(utf8[i]);
        // ASCII needs no UTF-8 step: each byte is either kept as it is or escaped alone.
        if (lead < 0x80) {
            if (keptByUrlEscape(lead)) {
                out += static_cast<char>(lead);
            } else {
                appendEscaped(out, lead);
            }
            ++i;
            continue;
        }
        const Utf8Step step = utf8StepAt(utf8, i);
        // An ill-formed subpart becomes %EF%BF%BD however many bytes it spans, and those bytes are
        // skipped together.
        if (!step.valid) {
            for (const char c : kReplacement) {
                appendEscaped(out, static_cast<unsigned char>(c));
            }
        } else {
            // Every byte of a multi-byte sequence is 0x80 or above and so is escaped: é (C3 A9)
            // gives %C3%A9.
            for (std::size_t k = 0; k < step.length; ++k) {
                const auto c = static_cast<unsigned char>(utf8[i + k]);
                if (keptByUrlEscape(c)) {
                    out += static_cast<char>(c);
                } else {
                    appendEscaped(out, c);
                }
            }
        }
        i += step.length;
    }
    return out;
}

std::string repairUtf8(std::string_view bytes) {
    // ASCII, the usual case, is valid as it is.
    const auto firstHigh = std::find_if(
        bytes.begin(), bytes.end(), [](char c) { return static_cast<unsigned char>(c) >= 0x80; });
    std::string out(bytes.begin(), firstHigh);
    if (firstHigh == bytes.end()) {
        return out;
    }
    out.reserve(bytes.size());
    // Stepping starts at the first byte of 0x80 or above, which out.size() indexes once the ASCII
    // prefix is copied.
    for (std::size_t i = out.size(); i < bytes.size();) {
        const Utf8Step step = utf8StepAt(bytes, i);
        if (step.valid) {
            out.append(bytes.substr(i, step.length));
        } else {
            out.append(kReplacement);
        }
        i += step.length;
    }
    return out;
}

}  // namespace pk10
