/*
 * Checks how drawHealth and drawAge judge the newest stored draw at a given moment against a
 * schedule. The first test runs a table of cases, each placing "now" at kDrawn plus an age in
 * seconds, and checks the health flag, the reason text and the reported age. The second test loads
 * a real game calendar and expects the overnight gap between game days to count as no delay until
 * the next morning's due draws are overdue.
 */
#include "server/service_health.h"

#include <gtest/gtest.h>

#include <array>
#include <string_view>

#include "server/game/game_calendar.h"

namespace pk10 {
namespace {

// 2018-06-01 10:00:00 in local seconds.
constexpr std::int64_t kDrawn = 1'527'847'200;
constexpr std::int64_t kInterval = 300;
// The "at the limit" case expects "605 s", so with kInterval at 300 this table holds only while
// kStaleSlackSeconds is 5.
constexpr std::int64_t kLimit = 2 * kInterval + kStaleSlackSeconds;

TEST(DrawHealth, FreshUntilTwoIntervalsAndTheSlackHavePassed) {
    const StoredDraw draw{700'512, "2018-06-01 10:00:00", "01,02,03,04,05,06,07,08,09,10"};
    const StoredDraw unreadable{700'512, "yesterday", "01,02,03,04,05,06,07,08,09,10"};
    constexpr struct Case {
        const char* name;
        bool hasDraw;
        bool readableTime;
        std::int64_t age;
        bool ok;
        std::string_view reasonHas;
    } kCases[] = {
        {"no draw yet", false, true, 0, false, "no draws in memory"},
        {"just drawn", true, true, 0, true, ""},
        {"drawn a moment ago by a clock slightly behind", true, true, -3, true, ""},
        {"one interval late", true, true, kInterval + 1, true, ""},
        {"a second inside the limit", true, true, kLimit - 1, true, ""},
        {"at the limit", true, true, kLimit, false, "is 605 s old (limit 605 s)"},
        {"long stale", true, true, 86'400, false,
         "stale draws: the newest, 700512 drawn "
         "2018-06-01 10:00:00"},
        {"a time that cannot be read", true, false, 0, false, "700512 has no readable time"},
    };
    // Each case builds its own optional draw: empty, readable, or one whose time text cannot be
    // parsed.
    for (const Case& c : kCases) {
        std::optional<StoredDraw> newest;
        if (c.hasDraw) {
            newest = c.readableTime ? draw : unreadable;
        }
        // A negative age puts "now" before the draw's time, as a clock running slightly behind
        // would.
        const AdminRoutes::Health health =
            drawHealth(newest, kDrawn + c.age, FixedIntervalSchedule(kInterval));
        // The limit is exclusive: age kLimit - 1 is healthy, age kLimit is not.
        EXPECT_EQ(health.ok, c.ok) << c.name;
        if (c.ok) {
            EXPECT_EQ(health.reason, "") << c.name;
        } else {
            EXPECT_NE(health.reason.find(c.reasonHas), std::string::npos)
                << c.name << ": " << health.reason;
        }
        // drawAge is not clamped, so the "-3" case expects -3. It is empty when there is no draw
        // or its time cannot be read.
        const std::optional<std::int64_t> age = drawAge(newest, kDrawn + c.age);
        EXPECT_EQ(age, c.hasDraw && c.readableTime ? std::optional(c.age) : std::nullopt) << c.name;
    }
}

// The two tests agree on one rule. Staleness begins when the second due time after the newest draw
// is slack seconds past. Here that is 09:12:00 + 5 s = 09:12:05, just as 10:00 + 2 × 300 + 5 gives
// 605 s above.
TEST(DrawHealth, TheNightBetweenGameDaysIsNoDelay) {
    const Result<GameCalendar> calendar =
        GameCalendar::load("bjpk10", {PK10_SOURCE_DIR "/server/games"});
    ASSERT_TRUE(calendar) << calendar.error();
    // The last draw of 2016-09-06; the next are due at 09:07 and 09:12 the next morning.
    const std::optional<StoredDraw> lastOfDay =
        StoredDraw{574397, "2016-09-06 23:57:00", "01,02,03,04,05,06,07,08,09,10"};
    const auto at = [](const char* time) { return parseCivilTime(time).value(); };
    EXPECT_TRUE(drawHealth(lastOfDay, at("2016-09-07 03:00:00"), *calendar).ok);
    EXPECT_TRUE(drawHealth(lastOfDay, at("2016-09-07 09:12:04"), *calendar).ok);
    const AdminRoutes::Health late = drawHealth(lastOfDay, at("2016-09-07 09:12:05"), *calendar);
    EXPECT_FALSE(late.ok);
    EXPECT_NE(late.reason.find("stale draws: the newest, 574397"), std::string::npos)
        << late.reason;
}

}  // namespace
}  // namespace pk10
