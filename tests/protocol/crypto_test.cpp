/*
 * Tests the crypto primitives beneath the protocol: RC4 against known vectors and against nettle's
 * arcfour, the reusable Rc4Key schedule against one-off rc4 calls, Ed25519 key derivation, signing
 * and verification, and GBK conversion. Its own hex and unhex helpers keep the expectations
 * independent of the codec code under test.
 */
#include "protocol/crypto.h"

#include <gtest/gtest.h>
#include <nettle/arcfour.h>

#include <array>

#include "base/gbk.h"

namespace pk10 {
namespace {

// Upper-case pairs, high nibble first.
std::string hex(std::string_view bytes) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::string out;
    for (const char c : bytes) {
        out.push_back(kDigits[static_cast<unsigned char>(c) >> 4]);
        out.push_back(kDigits[static_cast<unsigned char>(c) & 0x0F]);
    }
    return out;
}

// Classic RC4 vectors and RFC 1321 A.5.
TEST(Rc4, MatchesPublishedVectors) {
    const std::array cases{
        std::tuple{"Key", "Plaintext", "BBF316E8D940AF0AD3"},
        std::tuple{"Wiki", "pedia", "1021BF0420"},
        std::tuple{"Secret", "Attack at dawn", "459448701A190F4FA514250A38D4"},
    };
    for (const auto& [key, plain, cipher] : cases) {
        EXPECT_EQ(hex(rc4(key, plain)), cipher) << key;
        // Encrypting twice with the same key must give back the plain text.
        EXPECT_EQ(rc4(key, rc4(key, plain)), plain) << key;
    }
}

// The key schedule is nettle's, for keys of every length up to past the 256 bytes that count,
// with bytes of every value.
TEST(Rc4, KeyScheduleMatchesNettle) {
    // Keys run to 300 bytes, but nettle is handed at most ARCFOUR_MAX_KEY_SIZE of them. So rc4,
    // rc4InPlace and Rc4Key must all give nettle's stream for the longer keys too.
    for (std::size_t length = 1; length <= 300; ++length) {
        std::string key(length, '\0');
        for (std::size_t i = 0; i < length; ++i) {
            key[i] = static_cast<char>((length * 131 + i * 197) & 0xFF);
        }
        arcfour_ctx ctx;
        arcfour_set_key(&ctx, std::min<std::size_t>(length, ARCFOUR_MAX_KEY_SIZE),
                        reinterpret_cast<const std::uint8_t*>(key.data()));
        std::string expected(300, '\0');
        // Encrypting zeros yields the bare key stream, which every variant below must reproduce.
        arcfour_crypt(&ctx, expected.size(), reinterpret_cast<std::uint8_t*>(expected.data()),
                      reinterpret_cast<const std::uint8_t*>(expected.data()));
        EXPECT_EQ(rc4(key, std::string(300, '\0')), expected) << length;
        std::string inPlace(300, '\0');
        rc4InPlace(key, inPlace.data(), inPlace.size());
        EXPECT_EQ(inPlace, expected) << length;
        // With 100 kept bytes, the 300-byte message runs past the kept stream and must carry on
        // seamlessly.
        EXPECT_EQ(Rc4Key(key, 100).crypt(std::string(300, '\0')), expected) << length;
    }
}

// A schedule made once, with or without a kept key stream, gives what the one-off call gives,
// message after message: shorter than the kept stream, as long, and longer.
TEST(Rc4, AReusedKeyScheduleMatchesTheOneOffCipher) {
    // The empty key runs through every combination too, alongside a short key and a 300-byte one.
    for (const std::string& key : {std::string("Key"), std::string(300, 'k'), std::string()}) {
        for (const std::size_t kept : {0, 9, 64}) {
            const Rc4Key schedule(key, kept);
            for (const std::string& plain : {std::string("Plaintext"), std::string(5000, 'p'),
                                             std::string(), std::string(64, 'q')}) {
                EXPECT_EQ(schedule.crypt(plain), rc4(key, plain)) << key.size() << ' ' << kept;
            }
        }
    }
}

TEST(Rc4, KeystreamAtOffset4096) {
    // RFC 6229, key 0102030405, offset 4096.
    const std::string key{"\x01\x02\x03\x04\x05"};
    // Dropping the first 4096 bytes checks the generator far past where the short vectors look.
    const std::string stream = rc4(key, std::string(4096 + 16, '\0')).substr(4096);
    EXPECT_EQ(hex(stream), "FF25B58995996707E51FBDF08B34D875");
}

std::string unhex(std::string_view text) {
    std::string out;
    // Only whole pairs are read, so an odd trailing digit is dropped.
    for (std::size_t i = 0; i + 1 < text.size(); i += 2) {
        out.push_back(static_cast<char>(std::stoi(std::string(text.substr(i, 2)), nullptr, 16)));
    }
    return out;
}

// RFC 8032, section 7.1, test 1.
TEST(Ed25519, MatchesThePublishedVectorAndRefusesTampering) {
    const std::string privateKey =
        unhex("9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60");
    const std::string publicKey = ed25519PublicKey(privateKey);
    EXPECT_EQ(hex(publicKey), "D75A980182B10AB7D54BFED3C964073A0EE172F3DAA62325AF021A68F707511A");
    const std::string signature = ed25519Sign(privateKey, "");
    EXPECT_EQ(hex(signature),
              "E5564300C360AC729086E2CC806E828A84877F1EB8E5D974D873E06522490155"
              "5FB8821590A33BACC61E39701CF9B46BD25BF5F0595BBE24655141438E7A100B");
    EXPECT_TRUE(ed25519Verify(publicKey, "", signature));
    // Each of these must fail: a changed message, a flipped bit, a signature one byte short, or a
    // public key of the wrong size. Signing with a private key of the wrong size yields an empty
    // string.
    EXPECT_FALSE(ed25519Verify(publicKey, "x", signature));
    std::string flipped = signature;
    flipped[10] ^= 1;
    EXPECT_FALSE(ed25519Verify(publicKey, "", flipped));
    EXPECT_FALSE(ed25519Verify(publicKey, "", signature.substr(1)));
    EXPECT_FALSE(ed25519Verify("short", "", signature));
    EXPECT_EQ(ed25519Sign("short", "m"), "");
}

// Four Chinese characters take two bytes each in GBK, hence 8. A stray 0xFF byte and a character
// outside GBK both yield an empty optional.
TEST(Gbk, RoundTripsChineseAndRefusesWhatItCannotHold) {
    const auto gbk = utf8ToGbk("冠军单双");
    ASSERT_TRUE(gbk);
    EXPECT_EQ(gbk->size(), 8U);
    EXPECT_EQ(gbkToUtf8(*gbk), "冠军单双");
    EXPECT_FALSE(utf8ToGbk("\xff"));
    EXPECT_FALSE(utf8ToGbk("😀"));
}

}  // namespace
}  // namespace pk10
