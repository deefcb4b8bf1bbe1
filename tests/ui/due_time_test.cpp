#include "ui/due_time.h"

#include <gtest/gtest.h>

#include <array>
#include <string_view>

#include "tests/support/fake_time.h"

namespace pk10 {
namespace {

using testing::FakeClock;

// 2026-12-14 09:02:00 in Beijing, as Unix milliseconds.
constexpr std::int64_t kWall = 1'797'210'120'000;
constexpr ClockReading kArrived{50'000, kWall};

ClockReading after(std::int64_t monotonicMs, std::int64_t wallMs) {
    return {kArrived.monotonicMs + monotonicMs, kArrived.wallMs + wallMs};
}

TEST(DueTimeText, MinutesAndSecondsWithTheFullWidthColon) {
    constexpr std::array<std::pair<std::int64_t, std::string_view>, 9> cases{{
        {-3600, ""},
        {-1, ""},
        {0, "00：00"},
        {59, "00：59"},
        {60, "01：00"},
        {599, "09：59"},
        {3599, "59：59"},
        {3600, "60：00"},
        {6000, "100：00"},
    }};
    for (const auto& [seconds, text] : cases) {
        EXPECT_EQ(DueTime::formatCountdown(seconds), text) << seconds;
    }
}

// The reply's times as the service writes them (the JSON API's RFC 3339, the newest-draw line's
// bare clock time) and how the countdown stands some time after it arrived, on a device whose
// zone is neither the service's nor right (New York) — and with a monotonic clock that stops
// while the device sleeps (the page's) or one that counts the sleep (the desktop's uptime).
TEST(DueTime, CountsTheRepliesDifferenceFromItsArrival) {
    struct Case {
        const char* what;
        const char* serviceTime;
        const char* nextDrawTime;
        std::int64_t monotonicMs;  // since the arrival
        std::int64_t wallMs;
        std::string_view pageText;  // Sleep::NotCounted
        std::int64_t pageOverdueMs;
        std::string_view desktopText;  // Sleep::Counted
        std::int64_t desktopOverdueMs;
    };
    const Case cases[] = {
        {"as it arrives", "2026-12-14T09:02:00+08:00", "2026-12-14T09:07:00+08:00", 0, 0, "05：00",
         0, "05：00", 0},
        {"10.5 s on", "2026-12-14T09:02:00+08:00", "2026-12-14T09:07:00+08:00", 10'500, 10'500,
         "04：49", 0, "04：49", 0},
        {"the last second", "2026-12-14T09:02:00+08:00", "2026-12-14T09:07:00+08:00", 299'001,
         299'001, "00：00", 0, "00：00", 0},
        {"the due time itself", "2026-12-14T09:02:00+08:00", "2026-12-14T09:07:00+08:00", 300'000,
         300'000, "00：00", 0, "00：00", 0},
        {"just past it", "2026-12-14T09:02:00+08:00", "2026-12-14T09:07:00+08:00", 300'001, 300'001,
         "", 1, "", 1},
        {"2.5 s late", "2026-12-14T09:02:00+08:00", "2026-12-14T09:07:00+08:00", 302'500, 302'500,
         "", 2'500, "", 2'500},
        {"the line's bare clock times", "2026-12-14 09:02:00", "2026-12-14 09:07:00", 60'000,
         60'000, "04：00", 0, "04：00", 0},
        {"written in two zones", "2026-12-14T01:02:00Z", "2026-12-14T09:07:00+0800", 0, 0, "05：00",
         0, "05：00", 0},
        {"one written without its zone", "2026-12-14T09:02:00", "2026-12-14T09:07:00+08:00", 0, 0,
         "05：00", 0, "05：00", 0},
        {"a fraction of a second", "2026-12-14T09:06:59.250+08:00", "2026-12-14T09:07:00+08:00", 0,
         0, "00：00", 0, "00：00", 0},
        {"the night break", "2026-12-14T23:57:30+08:00", "2026-12-15T09:07:00+08:00", 0, 0,
         "549：30", 0, "549：30", 0},
        {"sent after the next draw was due", "2026-12-14T09:07:05+08:00",
         "2026-12-14T09:07:00+08:00", 1'000, 1'000, "", 6'000, "", 6'000},
        {"device asleep: the wall clock ran on", "2026-12-14T09:02:00+08:00",
         "2026-12-14T09:07:00+08:00", 1'000, 301'000, "", 1'000, "04：59", 0},
        {"wall clock put back a day", "2026-12-14T09:02:00+08:00", "2026-12-14T09:07:00+08:00",
         240'000, 240'000 - 86'400'000, "01：00", 0, "01：00", 0},
        {"no next draw time: due from the arrival", "2026-12-14T09:02:00+08:00", "", 2'500, 2'500,
         "", 2'500, "", 2'500},
        {"neither time readable", "soon", "later", 0, 0, "", 0, "", 0},
    };
    FakeClock newYork;
    newYork.offset = -5 * 3600;
    newYork.now = kWall / 1000 + 3 * 86400;
    for (const Case& c : cases) {
        DueTime page(newYork, DueTime::Sleep::NotCounted, DueTime::kPollSpacingMs);
        DueTime desktop(newYork, DueTime::Sleep::Counted, 0);
        page.take(c.serviceTime, c.nextDrawTime, kArrived);
        desktop.take(c.serviceTime, c.nextDrawTime, kArrived);
        const ClockReading now = after(c.monotonicMs, c.wallMs);
        EXPECT_TRUE(page.known()) << c.what;
        EXPECT_EQ(page.countdownText(now), c.pageText) << c.what;
        EXPECT_EQ(page.overdueMs(now), c.pageOverdueMs) << c.what;
        EXPECT_EQ(desktop.countdownText(now), c.desktopText) << c.what;
        EXPECT_EQ(desktop.overdueMs(now), c.desktopOverdueMs) << c.what;
    }
}

// Without the service's time the next draw time is read on the wall clock: by the offset it
// carries, or else as local time.
TEST(DueTime, WithoutTheServiceTimeTheWallClockDecides) {
    FakeClock beijing;
    const struct {
        const char* what;
        std::int32_t deviceOffset;
        const char* nextDrawTime;
        std::string_view text;  // two minutes after kWall on the wall clock
    } cases[] = {
        {"offset written, device in Beijing", 8 * 3600, "2026-12-14T09:07:00+08:00", "03：00"},
        {"offset written, device in New York", -5 * 3600, "2026-12-14T09:07:00+08:00", "03：00"},
        {"local time, device in Beijing", 8 * 3600, "2026-12-14 09:07:00", "03：00"},
        {"local time, device in UTC", 0, "2026-12-14 09:07:00", "483：00"},
    };
    for (const auto& c : cases) {
        beijing.offset = c.deviceOffset;
        DueTime due(beijing, DueTime::Sleep::NotCounted, 0);
        due.take("", c.nextDrawTime, kArrived);
        // Only the wall clock counts: the monotonic one stood still.
        EXPECT_EQ(due.countdownText(after(0, 120'000)), c.text) << c.what;
        EXPECT_EQ(due.overdueMs(after(0, 120'000)), 0) << c.what;
    }
    beijing.offset = 8 * 3600;
    DueTime due(beijing, DueTime::Sleep::Counted, 0);
    due.take("", "2026-12-14 09:07:00", kArrived);
    EXPECT_EQ(due.dueUnixSeconds(), kWall / 1000 + 300);
    EXPECT_EQ(due.overdueMs(after(0, 302'000)), 2'000);
}

TEST(DueTime, NothingIsDueOrPolledBeforeAReplyIsTaken) {
    FakeClock clock;
    DueTime due(clock, DueTime::Sleep::NotCounted, DueTime::kPollSpacingMs);
    EXPECT_FALSE(due.known());
    EXPECT_EQ(due.countdownText(kArrived), "");
    EXPECT_EQ(due.overdueMs(after(100'000, 100'000)), 0);
    EXPECT_FALSE(due.shouldPoll(after(100'000, 100'000)));
    EXPECT_FALSE(due.dueUnixSeconds());
    due.take("2026-12-14T09:02:00+08:00", "2026-12-14T09:07:00+08:00", kArrived);
    EXPECT_EQ(due.dueUnixSeconds(), kWall / 1000 + 300);
}

// Steps of one clock pair after a reply whose next draw was due as it was sent; whether a poll
// is allowed at each.
struct PollStep {
    const char* what;
    std::int64_t monotonicMs;
    std::int64_t wallMs;
    bool polls;
};

void expectPolls(DueTime& due, std::initializer_list<PollStep> steps) {
    for (const PollStep& step : steps) {
        EXPECT_EQ(due.shouldPoll(after(step.monotonicMs, step.wallMs)), step.polls) << step.what;
    }
}

TEST(DueTime, ThePageLooksOnceTheDrawIsASpacingOverdueThenEverySpacing) {
    FakeClock clock;
    DueTime due(clock, DueTime::Sleep::NotCounted, DueTime::kPollSpacingMs);
    due.take("2026-12-14T09:07:00+08:00", "2026-12-14T09:07:00+08:00", kArrived);
    expectPolls(due, {
                         {"due, the stream may yet bring it", 0, 0, false},
                         {"overdue by less than a spacing", 5'999, 5'999, false},
                         {"overdue by a spacing", 6'000, 6'000, true},
                         {"right after", 6'001, 6'001, false},
                         {"a spacing less a moment on", 11'999, 11'999, false},
                         {"a spacing on", 12'000, 12'000, true},
                         {"wall clock put back an hour", 18'000, 18'000 - 3'600'000, true},
                         {"then 3 s", 21'000, 21'000 - 3'600'000, false},
                         {"asleep a minute: the wall clock ran", 21'000, 81'000 - 3'600'000, true},
                     });
}

TEST(DueTime, TheDesktopPollsFromTheDueTimeAndSpacesFromEachFetch) {
    FakeClock clock;
    DueTime due(clock, DueTime::Sleep::Counted, 0);
    due.take("2026-12-14T09:06:58+08:00", "2026-12-14T09:07:00+08:00", kArrived);
    expectPolls(due, {
                         {"before the due time", 1'999, 1'999, false},
                         {"at it", 2'000, 2'000, true},
                         {"5 s on", 7'000, 7'000, false},
                     });
    // A fetch that took a while: the spacing counts from its end.
    due.notePoll(after(7'500, 7'500));
    expectPolls(due, {
                         {"6 s after the poll began", 8'000, 8'000, false},
                         {"6 s after it ended", 13'500, 13'500, true},
                     });
    // A new reply moves the due time; the spacing still holds.
    due.take("2026-12-14T09:07:00+08:00", "2026-12-14T09:07:00+08:00", after(14'000, 14'000));
    expectPolls(due, {
                         {"due at once, but 0.5 s after a poll", 14'000, 14'000, false},
                         {"a spacing after the last poll", 19'500, 19'500, true},
                     });
}

}  // namespace
}  // namespace pk10
