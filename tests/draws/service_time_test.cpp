/*
 * Checks ServiceTime::read against a table of accepted and refused forms. For each accepted form
 * it reports whether a clock time is present and which UTC offset was written, if any. The second
 * test checks millisecond differences with msUntil, and unixMs, which uses the written offset and
 * otherwise the given clock's zone.
 */
#include "draws/service_time.h"

#include <gtest/gtest.h>

#include "tests/support/fake_time.h"

namespace pk10 {
namespace {

TEST(ServiceTime, ReadsTheFormsTheServiceWritesAndRefusesTheRest) {
    const struct {
        const char* text;
        bool read;
        bool clockTime;
        std::optional<std::int32_t> offset;
    } cases[] = {
        {"2026-12-14T09:07:00+08:00", true, true, 8 * 3600},
        {"2026-12-14T09:07:00-05:30", true, true, -(5 * 3600 + 30 * 60)},
        {"2026-12-14T09:07:00+0800", true, true, 8 * 3600},
        {"2026-12-14T01:07:00Z", true, true, 0},
        {"2026-12-14T09:07:00.125+08:00", true, true, 8 * 3600},
        {"2026-12-14 09:07:00", true, true, std::nullopt},
        {" 2026/12/14 9:07:00 ", true, true, std::nullopt},
        {"2026-12-14", true, false, std::nullopt},
        {"2024-02-29 00:00:00", true, true, std::nullopt},
        {"", false, false, std::nullopt},
        {"soon", false, false, std::nullopt},
        {"2026-12-14T09:07", false, false, std::nullopt},
        {"2026-12-14T09:07:00+8:00", false, false, std::nullopt},
        {"2026-12-14T09:07:00+08", false, false, std::nullopt},
        {"2026-12-14T09:07:00+24:00", false, false, std::nullopt},
        {"2026-12-14T09:07:00.", false, false, std::nullopt},
        {"2026-12-14T09:07:00+08:00x", false, false, std::nullopt},
        {"2026-12-14T24:00:00", false, false, std::nullopt},
        {"2026-13-01 00:00:00", false, false, std::nullopt},
        {"2025-02-29 00:00:00", false, false, std::nullopt},
        {"1600-01-01 00:00:00", false, false, std::nullopt},
    };
    for (const auto& c : cases) {
        const std::optional<ServiceTime> time = ServiceTime::read(c.text);
        ASSERT_EQ(time.has_value(), c.read) << c.text;
        if (time) {
            EXPECT_EQ(time->hasClockTime(), c.clockTime) << c.text;
            EXPECT_EQ(time->utcOffset(), c.offset) << c.text;
        }
    }
    const auto drawn = ServiceTime::read("2026-12-14T21:05:09+08:00");
    ASSERT_TRUE(drawn);
    EXPECT_EQ(drawn->hour(), 21);
    EXPECT_EQ(drawn->minute(), 5);
}

TEST(ServiceTime, DifferencesAndInstantsFollowTheOffsetsWritten) {
    const auto at = [](const char* text) { return *ServiceTime::read(text); };
    EXPECT_EQ(at("2026-12-14 09:02:00").msUntil(at("2026-12-14 09:07:00")), 300'000);
    // 01:02Z and 09:02+08:00 are the same instant, so five minutes still separate them from
    // 09:07+08:00.
    EXPECT_EQ(at("2026-12-14T01:02:00Z").msUntil(at("2026-12-14T09:07:00+08:00")), 300'000);
    // When one side has no offset, the difference follows the clock readings as written, giving
    // five minutes either way.
    EXPECT_EQ(at("2026-12-14T09:02:00").msUntil(at("2026-12-14T09:07:00+08:00")), 300'000);
    EXPECT_EQ(at("2026-12-14T09:07:00+08:00").msUntil(at("2026-12-14T09:02:00")), -300'000);
    // The fraction is kept and the year boundary crossed: 250 ms remain before midnight.
    EXPECT_EQ(at("2026-12-31 23:59:59.750").msUntil(at("2027-01-01 00:00:00")), 250);

    testing::FakeClock zone;                              // UTC+8
    constexpr std::int64_t kInstant = 1'797'210'420'000;  // 2026-12-14 01:07:00 UTC
    EXPECT_EQ(at("2026-12-14T09:07:00+08:00").unixMs(zone), kInstant);
    // An unzoned time takes the clock's zone, here UTC+8, and lands on the same instant as the
    // written +08:00.
    EXPECT_EQ(at("2026-12-14 09:07:00").unixMs(zone), kInstant);
    zone.offset = -5 * 3600;
    // A written offset overrides the clock's zone.
    EXPECT_EQ(at("2026-12-14T09:07:00+08:00").unixMs(zone), kInstant) << "the offset written";
    EXPECT_EQ(at("2026-12-13 20:07:00").unixMs(zone), kInstant) << "local time in New York";
}

}  // namespace
}  // namespace pk10
