/*
 * Checks md5Hex against fixed digests of short texts and of a 56-byte input.
 */
#include "base/hashing.h"

#include <gtest/gtest.h>

#include <array>
#include <string>

namespace pk10 {
namespace {

TEST(Md5, MatchesPublishedVectors) {
    const std::array cases{
        std::pair{"", "d41d8cd98f00b204e9800998ecf8427e"},
        std::pair{"abc", "900150983cd24fb0d6963f7d28e17f72"},
        std::pair{"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
    };
    for (const auto& [input, digest] : cases) {
        EXPECT_EQ(md5Hex(input), digest) << input;
    }
    // Fifty-six bytes leave no room for the length in the first 64-byte block, so the padding
    // spills into a second block.
    EXPECT_EQ(md5Hex(std::string(56, 'x')), "668a72d5ba17f08e62dabcafad6db14b");
}

}  // namespace
}  // namespace pk10
