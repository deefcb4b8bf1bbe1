/*
 * Pins the codec helpers the protocol builds on: hex conversion both ways, parseNumber in each
 * base, URL escaping of UTF-8 text, UTF-8 repair, the key values, and the RC4 ciphers. Most tests
 * are tables of input and expected output, and each failure streams its input. Exhaustive loops
 * tie hexToBytes to parseNumber and check the round trip over every byte. The cipher tests compare
 * the kept and reusable schedules with a one-off rc4 call, so the fast paths and the plain cipher
 * cannot drift apart.
 */
#include "protocol/codec.h"

#include <gtest/gtest.h>

#include <array>
#include <string_view>

#include "protocol/crypto.h"
#include "protocol/protocol_keys.h"

namespace pk10 {
namespace {

using namespace std::string_view_literals;

// Each byte becomes two upper-case digits, high nibble first, so 0x0A 0xFF gives 0AFF. Empty input
// gives empty output.
TEST(Codec, BytesToHexWritesUpperCasePairs) {
    constexpr std::array cases{
        std::pair{""sv, ""sv},
        std::pair{"\x0A\xFF"sv, "0AFF"sv},
        std::pair{"\x00\x01\x7f"sv, "00017F"sv},
        std::pair{"Key"sv, "4B6579"sv},
    };
    for (const auto& [bytes, hex] : cases) {
        EXPECT_EQ(bytesToHex(bytes), hex);
    }
}

// An odd trailing digit becomes its own byte: ABC gives 0xAB, then 0x0C. In zz1g the pair zz reads
// as 00 and 1g as 10.
TEST(Codec, HexToBytesReadsPairsAndALoneLastDigit) {
    constexpr std::array cases{
        std::pair{""sv, ""sv},
        std::pair{"0aff"sv, "\x0A\xFF"sv},
        std::pair{"0AFF"sv, "\x0A\xFF"sv},
        std::pair{"ABC"sv, "\xAB\x0C"sv},
        std::pair{"7"sv, "\x07"sv},
        // Characters that are no hex digit count as 0.
        std::pair{"zz1g"sv, "\x00\x10"sv},
    };
    for (const auto& [hex, bytes] : cases) {
        EXPECT_EQ(hexToBytes(hex), bytes) << hex;
    }
}

// The 256 values include those above 0x7F, which are negative as a signed char.
TEST(Codec, HexRoundTripsEveryByte) {
    std::string all;
    for (int b = 0; b < 256; ++b) {
        all += static_cast<char>(b);
    }
    EXPECT_EQ(hexToBytes(bytesToHex(all)), all);
}

// Every one of the 65536 two-character inputs, hex or not, must agree with the low byte of
// parseNumber in base 0. Prefixing 00 to a lone character sends it down the odd-length path, so
// that path is checked against parseNumber as well.
TEST(Codec, HexToBytesReadsEveryPairAsParseNumberDoes) {
    for (int high = 0; high < 256; ++high) {
        for (int low = 0; low < 256; ++low) {
            const std::string pair{static_cast<char>(high), static_cast<char>(low)};
            ASSERT_EQ(hexToBytes(pair),
                      std::string(1, static_cast<char>(parseNumber(pair, 0) & 0xFF)))
                << bytesToHex(pair);
        }
        const std::string lone(1, static_cast<char>(high));
        ASSERT_EQ(hexToBytes("00" + lone),
                  std::string("\0"sv) + static_cast<char>(parseNumber(lone, 0) & 0xFF))
            << high;
    }
}

// From the cases, base 0 reads hex, 1 and 5 decimal, 2 octal and 3 binary. The result is a
// wrapping 32-bit signed value, so ffffffff gives -1. In base 2, 19 gives 8: the 9 adds nothing
// but still moves the 1 up one octal place.
TEST(Codec, ParseNumberReadsEachBase) {
    constexpr std::array cases{
        std::tuple{"ff"sv, 0, 255},
        std::tuple{"FF"sv, 0, 255},
        std::tuple{"7fffffff"sv, 0, 0x7fffffff},
        std::tuple{"ffffffff"sv, 0, -1},
        std::tuple{"17"sv, 2, 15},
        std::tuple{"101"sv, 3, 5},
        std::tuple{"1234"sv, 1, 1234},
        std::tuple{"1234"sv, 5, 1234},
        std::tuple{"12ab"sv, 1, 12},
        std::tuple{" -42"sv, 1, -42},
        std::tuple{""sv, 0, 0},
        std::tuple{""sv, 1, 0},
        std::tuple{"19"sv, 2, 8},
        std::tuple{"1ffffffff"sv, 0, -1},  // wraps at 32 bits
    };
    for (const auto& [text, base, value] : cases) {
        EXPECT_EQ(parseNumber(text, base), value) << text << " base " << base;
    }
}

// Colons and commas stay literal, while braces, quotes, brackets and the space are escaped. Each
// byte of the UTF-8 Chinese becomes its own %XX, which brings the whole to 128 characters.
TEST(Codec, UrlEscapeReproducesTheServiceExample) {
    const std::string_view json =
        R"({"rand":"12","funname":"init","appid":"1112","param":["a b","冠军"]})";
    const std::string_view escaped =
        "%7B%22rand%22:%2212%22,%22funname%22:%22init%22,%22appid%22:%221112%22,%22param%22:%5B%"
        "22a%20b%22,%22%E5%86%A0%E5%86%9B%22%5D%7D";
    EXPECT_EQ(urlEscape(json), escaped);
    EXPECT_EQ(escaped.size(), 128U);
}

// Slash, question mark, hash, percent, backslash, ampersand and control bytes are escaped. Tilde,
// @, =, the sub-delimiters and the unreserved marks stay as they are. Multi-byte UTF-8 is escaped
// byte by byte, in upper-case hex.
TEST(Codec, UrlEscapeFollowsThePlatformRules) {
    constexpr std::array cases{
        std::pair{"a/b?c#d%e"sv, "a%2Fb%3Fc%23d%25e"sv},
        std::pair{"x y&z=1"sv, "x%20y%26z=1"sv},
        std::pair{"C:\\dir\\f.txt"sv, "C:%5Cdir%5Cf.txt"sv},
        std::pair{"100%"sv, "100%25"sv},
        std::pair{"~!*()'"sv, "~!*()'"sv},
        std::pair{"Ma\xC3\x9F"sv, "Ma%C3%9F"sv},
        std::pair{"\xF0\xA0\x9C\x8E"sv, "%F0%A0%9C%8E"sv},
        std::pair{"\xEF\xBF\xBF"sv, "%EF%BF%BF"sv},
        std::pair{"foo/b%ar\\ba?z\\"sv, "foo%2Fb%25ar%5Cba%3Fz%5C"sv},
        std::pair{"file:/foo/bar\\baz"sv, "file:%2Ffoo%2Fbar%5Cbaz"sv},
        std::pair{"ftp\x1F\x01"
                  "end/"sv,
                  "ftp%1F%01end%2F"sv},
        std::pair{"\n\r\x7F"sv, "%0A%0D%7F"sv},
        std::pair{"$+,;=@_-."sv, "$+,;=@_-."sv},
        std::pair{"^]`[{}|<>\""sv, "%5E%5D%60%5B%7B%7D%7C%3C%3E%22"sv},
        // A surrogate written as UTF-8 and a stray byte are escaped as U+FFFD.
        std::pair{"\xED\xA1\x9EQ"sv, "%EF%BF%BD%EF%BF%BD%EF%BF%BDQ"sv},
        std::pair{"\xFF"sv, "%EF%BF%BD"sv},
    };
    for (const auto& [text, escaped] : cases) {
        EXPECT_EQ(urlEscape(text), escaped) << text;
    }
}

// Every printable ASCII character is tried. Those in kEscaped must come out as % plus two
// upper-case hex digits, and all others unchanged.
TEST(Codec, UrlEscapeKeepsExactlyTheTableCharacters) {
    constexpr std::string_view kEscaped = " \"#%&/<>?[\\]^`{|}";
    for (int c = 0x20; c < 0x7F; ++c) {
        const std::string one(1, static_cast<char>(c));
        const bool escaped = kEscaped.find(static_cast<char>(c)) != std::string_view::npos;
        // Appending (not `"%" + hex`) keeps GCC 12's -O3 clear of a false -Wrestrict.
        const std::string expected = escaped ? std::string("%").append(bytesToHex(one)) : one;
        EXPECT_EQ(urlEscape(one), expected) << one;
    }
}

// Overlong forms, surrogates and values above U+10FFFF give one U+FFFD per byte. A valid four-byte
// sequence passes through untouched.
TEST(Codec, RepairUtf8ReplacesEachIllFormedPart) {
    constexpr std::array cases{
        std::pair{"ok 冠军"sv, "ok 冠军"sv},
        std::pair{"\xFF"sv, "\uFFFD"sv},
        std::pair{"a\xC3"sv, "a\uFFFD"sv},          // truncated
        std::pair{"\xC0\xAF"sv, "\uFFFD\uFFFD"sv},  // overlong
        std::pair{"\xE0\x80\xAF"sv, "\uFFFD\uFFFD\uFFFD"sv},
        std::pair{"\xED\xA0\x80"sv, "\uFFFD\uFFFD\uFFFD"sv},            // surrogate
        std::pair{"\xF4\x90\x80\x80"sv, "\uFFFD\uFFFD\uFFFD\uFFFD"sv},  // above U+10FFFF
        std::pair{"\xE5\x86x"sv, "\uFFFDx"sv},  // maximal subpart is one replacement
        std::pair{"\xF0\x9F\x98\x80"sv, "\xF0\x9F\x98\x80"sv},
    };
    for (const auto& [bytes, repaired] : cases) {
        EXPECT_EQ(repairUtf8(bytes), repaired) << bytesToHex(bytes);
    }
}

// Sample reply keys for nonces 0, 12 and 9999 pin the derivation, so any change to it fails here.
TEST(Codec, ProtocolKeysHaveTheDeploymentValues) {
    EXPECT_EQ(protocolKey(), "7k31qz9m58x2vb64");
    EXPECT_EQ(replyKey(0), "0");
    EXPECT_EQ(replyKey(12), "95028");
    EXPECT_EQ(replyKey(9999), "79182081");
}

TEST(Codec, ReplyCiphersAreTheReplyKeysSchedules) {
    // Short and long messages: the kept key stream alone, and the schedule going on after it.
    for (const std::size_t size : {18, 256, 257, 5000}) {
        std::string plain(size, '\0');
        for (std::size_t i = 0; i < size; ++i) {
            plain[i] = static_cast<char>(i * 31 + 7);
        }
        // Kept schedules (0..9999, each asked twice) and made ones (outside it) alike.
        for (const std::int32_t nonce : {0, 12, 9999, 12, 0, 10000, -1, 2147483647}) {
            // Each nonce's result must equal a fresh rc4 keyed with replyKey of that nonce. The
            // repeated nonces check that a schedule reused a second time still starts its stream
            // from the beginning.
            EXPECT_EQ(replyCrypt(nonce, plain), rc4(replyKey(nonce), plain)) << nonce;
        }
        EXPECT_EQ(protocolCipher().crypt(plain), rc4(protocolKey(), plain)) << size;
        // Passing the string's own buffer as the output checks that crypt works in place.
        std::string inPlace = plain;
        protocolCipher().crypt(inPlace, inPlace.data());
        EXPECT_EQ(inPlace, rc4(protocolKey(), plain)) << size;
    }
}

TEST(Codec, Rc4MatchesPublishedVectors) {
    constexpr std::array cases{
        std::tuple{"Key"sv, "Plaintext"sv, "BBF316E8D940AF0AD3"sv},
        std::tuple{"Wiki"sv, "pedia"sv, "1021BF0420"sv},
        std::tuple{"Secret"sv, "Attack at dawn"sv, "459448701A190F4FA514250A38D4"sv},
    };
    for (const auto& [key, plain, cipher] : cases) {
        EXPECT_EQ(bytesToHex(rc4(key, plain)), cipher);
        // Decrypting the hex-decoded cipher text gives back the plain text, since RC4 is its own
        // inverse.
        EXPECT_EQ(rc4(key, hexToBytes(cipher)), plain);
    }
}

}  // namespace
}  // namespace pk10
