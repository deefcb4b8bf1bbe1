#include "server/calls/call_key_sealer.h"

#include <gtest/gtest.h>

#include "tests/support/fake_time.h"

namespace pk10 {
namespace {

using Status = CallKeySealer::OpenStatus;

class CallKeySealerTest : public ::testing::Test {
protected:
    // The sealer's time in seconds.
    void pass(std::uint32_t seconds) { uptime.now += seconds * 1000; }

    testing::FakeUptime uptime;
    CallKeySealer sealer{"a secret of the deployment", uptime};
};

TEST_F(CallKeySealerTest, IssuesFreshKeysThatOpenOnce) {
    const CallKeySealer::Issued first = sealer.issue();
    const CallKeySealer::Issued second = sealer.issue();
    EXPECT_NE(first.callKey, second.callKey);
    ASSERT_EQ(first.callKey.size(), 16U);
    EXPECT_EQ(first.callKey.find_first_not_of("0123456789abcdefghijklmnopqrstuvwxyz"),
              std::string::npos);

    const CallKeySealer::Opened opened = sealer.open(first.token);
    EXPECT_EQ(opened.status, Status::Ok);
    EXPECT_EQ(opened.callKey, first.callKey);
    EXPECT_EQ(sealer.open(first.token).status, Status::Reused);
    EXPECT_EQ(sealer.open(second.token).status, Status::Ok);
}

TEST_F(CallKeySealerTest, KeysExpireAfterAMinute) {
    const std::string token = sealer.issue().token;
    const std::string late = sealer.issue().token;
    pass(59);
    EXPECT_EQ(sealer.open(token).status, Status::Ok);
    pass(1);
    EXPECT_EQ(sealer.open(late).status, Status::Expired);
}

// Tokens of different expiries, used out of order, are each refused the second time for as
// long as they are valid.
TEST_F(CallKeySealerTest, RefusesReuseUntilExpiry) {
    const std::string early = sealer.issue().token;
    pass(20);
    const std::string later = sealer.issue().token;
    EXPECT_EQ(sealer.open(later).status, Status::Ok);
    EXPECT_EQ(sealer.open(early).status, Status::Ok);
    pass(39);
    EXPECT_EQ(sealer.open(early).status, Status::Reused);
    EXPECT_EQ(sealer.open(later).status, Status::Reused);
    pass(1);
    EXPECT_EQ(sealer.open(early).status, Status::Expired);
    EXPECT_EQ(sealer.open(later).status, Status::Reused);
    EXPECT_EQ(sealer.usedCount(), 1U);
}

TEST_F(CallKeySealerTest, ForgetsUsedTokensOnceTheyExpire) {
    for (int i = 0; i < 10; ++i) {
        sealer.open(sealer.issue().token);
    }
    EXPECT_EQ(sealer.usedCount(), 10U);
    pass(61);
    sealer.open(sealer.issue().token);
    EXPECT_EQ(sealer.usedCount(), 1U);
}

// The sealer's time goes only forward, the uptime's wrap every 49 days included: a token used
// just before the wrap is refused as used after it, then as expired.
TEST_F(CallKeySealerTest, TimeRunsOnAcrossTheUptimesWrap) {
    testing::FakeUptime nearWrap;
    nearWrap.now = 0xFFFFFFFFU - 10'000;
    CallKeySealer wrapping{"a secret", nearWrap};
    const std::string token = wrapping.issue().token;
    ASSERT_EQ(wrapping.open(token).status, Status::Ok);
    nearWrap.now += 30'000;  // past the wrap
    EXPECT_EQ(wrapping.open(token).status, Status::Reused);
    nearWrap.now += 30'000;
    EXPECT_EQ(wrapping.open(token).status, Status::Expired);
}

TEST_F(CallKeySealerTest, RefusesForgedAndForeignTokens) {
    std::string token = sealer.issue().token;
    EXPECT_EQ(sealer.open("").status, Status::Missing);
    EXPECT_EQ(sealer.open("not a token").status, Status::Invalid);
    EXPECT_EQ(sealer.open(token.substr(2)).status, Status::Invalid);

    std::string flipped = token;
    flipped[40] = flipped[40] == '0' ? '1' : '0';
    EXPECT_EQ(sealer.open(flipped).status, Status::Invalid);
    for (const std::size_t at : {std::size_t{0}, token.size() - 1}) {
        std::string notHex = token;
        notHex[at] = 'g';
        EXPECT_EQ(sealer.open(notHex).status, Status::Invalid) << at;
    }

    CallKeySealer other("another secret", uptime);
    EXPECT_EQ(other.open(token).status, Status::Invalid);
    // A refused forgery does not spend the real token.
    EXPECT_EQ(sealer.open(token).status, Status::Ok);
}

// The one-use promise needs no shared memory of used tokens: a token opens only at the sealer
// that issued it, so a restarted process (same secret, memory of used tokens gone) and every
// other replica refuse it.
TEST_F(CallKeySealerTest, ATokenOpensOnlyAtItsIssuer) {
    const std::string token = sealer.issue().token;
    CallKeySealer restarted{"a secret of the deployment", uptime};
    EXPECT_EQ(restarted.open(token).status, Status::Invalid);
    EXPECT_EQ(restarted.usedCount(), 0U);

    CallKeySealer r1{"shared", uptime, "r1"};
    CallKeySealer r2{"shared", uptime, "r2"};
    const std::string fromR1 = r1.issue().token;
    ASSERT_TRUE(fromR1.starts_with("r1."));
    EXPECT_EQ(fromR1.size(), 3 + token.size());
    EXPECT_EQ(r2.open(fromR1).status, Status::Invalid);
    // The name is bound into the seal: renaming the prefix does not move the token.
    EXPECT_EQ(r2.open("r2." + fromR1.substr(3)).status, Status::Invalid);
    EXPECT_EQ(sealer.open(fromR1.substr(3)).status, Status::Invalid);
    EXPECT_EQ(r1.open(fromR1).status, Status::Ok);
    EXPECT_EQ(r1.open(fromR1).status, Status::Reused);
}

}  // namespace
}  // namespace pk10
