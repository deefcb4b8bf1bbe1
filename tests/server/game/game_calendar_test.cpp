/*
 * Tests GameCalendar, which turns a game's TOML description (time zone, closed days, the draws of
 * a game day, and how periods are numbered) into a two-way mapping between period numbers and
 * local draw times. Calendars come from load, either by name under kShipped or by path, or from
 * parse on text, as night does for a small game whose day crosses midnight. The tests check
 * timeOf, next, firstAtOrAfter and lastAtOrBefore against one another and against a year of
 * recorded draws. They also check that each bad file is refused with its line and reason.
 */
#include "server/game/game_calendar.h"

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "base/civil_time.h"

namespace pk10 {
namespace {

// PK10_SOURCE_DIR must expand to a string literal, since it is joined to the path by literal
// concatenation.
const std::vector<std::string> kShipped{PK10_SOURCE_DIR "/server/games"};

// value() assumes the text parses, so only well-formed literals are passed.
std::int64_t civil(const std::string& text) {
    return parseCivilTime(text).value();
}

// A failed load is reported with its error text before value() is taken, so the failing test names
// the cause.
GameCalendar shipped(const std::string& name) {
    Result<GameCalendar> calendar = GameCalendar::load(name, kShipped);
    EXPECT_TRUE(calendar) << calendar.error();
    return std::move(calendar).value();
}

// A small game of our own: three draws from 23:00 an hour apart (the game day crosses
// midnight), closed on 2024-02-10 and from 2024-02-12 to 2024-02-13.
constexpr const char* kNightGame = R"(
name = "night"
time_zone = "Asia/Shanghai"
closed = [2024-02-10, {from = 2024-02-12, to = 2024-02-13}]
[day]
first_draw = 23:00:00
interval_seconds = 3600
draws = 3
[periods]
scheme = "%s"
%s
)";

// snprintf cuts the text at 1023 bytes, so scheme and periods must keep the whole file within the
// buffer, or parse sees it truncated.
GameCalendar night(const std::string& scheme, const std::string& periods) {
    char text[1024];
    std::snprintf(text, sizeof text, kNightGame, scheme.c_str(), periods.c_str());
    Result<GameCalendar> calendar = GameCalendar::parse(text, "night.toml");
    EXPECT_TRUE(calendar) << calendar.error();
    return std::move(calendar).value();
}

// Each row after the header is a period, a comma and a 19-character date-time. Every period must
// be on the calendar, and only the eight listed rows may differ from the computed time.
TEST(GameCalendarTest, BeijingPk10PlacesEveryRealDrawOf2016SaveTheCollectorsSlips) {
    const GameCalendar calendar = shipped("bjpk10");
    std::ifstream in(PK10_SOURCE_DIR "/data/pk10-draws-2016.csv");
    std::string line;
    std::getline(in, line);  // the header
    std::map<std::int64_t, std::string> outOfStep;
    std::int64_t rows = 0;
    while (std::getline(in, line)) {
        ++rows;
        const std::int64_t period = std::stoll(line.substr(0, line.find(',')));
        const std::string time = line.substr(line.find(',') + 1, 19);
        const std::optional<std::int64_t> due = calendar.timeOf(period);
        ASSERT_TRUE(due) << period;
        if (formatCivilTime(*due) != time) {
            outOfStep[period] = time;
        }
    }
    // The count keeps an empty or short file from passing with no slips found.
    EXPECT_EQ(rows, 2621);
    // Rows whose time is out of step with both neighbours: the collector's, not the game's.
    const std::map<std::int64_t, std::string> slips{
        {574970, "2016-09-10 12:27:00"}, {575071, "2016-09-10 20:42:00"},
        {575444, "2016-09-12 21:22:00"}, {576836, "2016-09-20 19:57:00"},
        {580418, "2016-10-10 18:17:00"}, {581071, "2016-10-14 13:32:00"},
        {581305, "2016-10-15 20:12:00"}, {581658, "2016-10-17 19:22:00"}};
    EXPECT_EQ(outOfStep, slips);
}

TEST(GameCalendarTest, BeijingPk10AcrossTheDailyBreakMonthsAndYears) {
    const GameCalendar calendar = shipped("bjpk10");
    // Draws come every five minutes from 09:07 to 23:57: 890 / 5 = 178 steps, so 179 draws a day.
    EXPECT_EQ(calendar.drawsPerDay(), 179);
    struct Case {
        std::int64_t period;
        const char* time;
        std::int64_t next;
        const char* nextTime;
    };
    // The last period of 2016 is found rather than written down, so the year case holds whatever
    // days the shipped file closes.
    const std::int64_t last2016 = calendar.lastAtOrBefore(civil("2016-12-31 23:59:59"))->period;
    // 574398 is the first draw of 09-07; 179 × 24 periods on is the first draw of 10-01, 24 days
    // later, so one less is the last draw of 09-30. This holds only while none of those days is
    // closed.
    for (const Case& c : std::vector<Case>{
             {574379, "2016-09-06 22:27:00", 574380, "2016-09-06 22:32:00"},
             {574397, "2016-09-06 23:57:00", 574398, "2016-09-07 09:07:00"},  // the night
             {574398 + 179 * 24 - 1, "2016-09-30 23:57:00", 574398 + 179 * 24,
              "2016-10-01 09:07:00"},                                                 // a month
             {last2016, "2016-12-31 23:57:00", last2016 + 1, "2017-01-01 09:07:00"},  // a year
         }) {
        SCOPED_TRACE(c.period);
        EXPECT_EQ(formatCivilTime(calendar.timeOf(c.period).value()), c.time);
        const std::optional<ScheduledDraw> next = calendar.next(c.period);
        ASSERT_TRUE(next);
        EXPECT_EQ(next->period, c.next);
        EXPECT_EQ(formatCivilTime(next->civilTime), c.nextTime);
    }
    // Beijing time whatever the server's zone: 09:07 there is 01:07 UTC.
    EXPECT_EQ(calendar.utcOffsetAt(1'500'000'000), 8 * 3600);
    // 2016-09-07 00:00 UTC is 1473206400; adding 1 h 7 min gives 1473210420.
    EXPECT_EQ(calendar.unixTimeOf(civil("2016-09-07 09:07:00")), 1473210420);
}

TEST(GameCalendarTest, FindsTheDrawDueAroundAnyTime) {
    const GameCalendar calendar = shipped("bjpk10");
    struct Case {
        const char* now;
        const char* firstAtOrAfter;
        const char* lastAtOrBefore;
    };
    // Both searches include a draw that falls exactly at the time. Otherwise they move to the
    // neighbouring draws, across the night break: 03:00 on 09-08 gives 09:07 that morning and
    // 23:57 the night before.
    for (const Case& c : std::vector<Case>{
             {"2016-09-07 09:07:00", "2016-09-07 09:07:00", "2016-09-07 09:07:00"},
             {"2016-09-07 09:07:01", "2016-09-07 09:12:00", "2016-09-07 09:07:00"},
             {"2016-09-07 23:57:00", "2016-09-07 23:57:00", "2016-09-07 23:57:00"},
             {"2016-09-07 23:58:00", "2016-09-08 09:07:00", "2016-09-07 23:57:00"},
             {"2016-09-08 03:00:00", "2016-09-08 09:07:00", "2016-09-07 23:57:00"},
             {"2016-09-08 09:06:59", "2016-09-08 09:07:00", "2016-09-07 23:57:00"},
         }) {
        SCOPED_TRACE(c.now);
        const std::optional<ScheduledDraw> first = calendar.firstAtOrAfter(civil(c.now));
        const std::optional<ScheduledDraw> last = calendar.lastAtOrBefore(civil(c.now));
        ASSERT_TRUE(first && last);
        EXPECT_EQ(formatCivilTime(first->civilTime), c.firstAtOrAfter);
        EXPECT_EQ(formatCivilTime(last->civilTime), c.lastAtOrBefore);
        EXPECT_EQ(calendar.timeOf(first->period), first->civilTime);
        EXPECT_EQ(calendar.timeOf(last->period), last->civilTime);
    }
}

TEST(GameCalendarTest, ClosedDaysHoldNoPeriodsAndDaysMayCrossMidnight) {
    for (const bool continuous : {true, false}) {
        SCOPED_TRACE(continuous ? "continuous" : "date-sequence");
        const GameCalendar calendar =
            continuous
                ? night("continuous", "anchor_period = 100\nanchor_time = 2024-02-08T23:00:00")
                : night("date-sequence", "digits = 3");
        // Walk from the first draw of 02-08 through the closures.
        std::optional<ScheduledDraw> draw = calendar.firstAtOrAfter(civil("2024-02-08 22:00:00"));
        std::vector<std::string> times;
        std::vector<std::int64_t> periods;
        for (int i = 0; i < 9 && draw; ++i) {
            times.push_back(formatCivilTime(draw->civilTime));
            periods.push_back(draw->period);
            EXPECT_EQ(calendar.timeOf(draw->period), draw->civilTime);
            draw = calendar.next(draw->period);
        }
        // A game day takes the date of its first draw at 23:00, so 00:00 and 01:00 on 02-10 belong
        // to open day 02-09. Day 02-10 itself is closed, so the walk jumps to 02-11 23:00.
        EXPECT_EQ(times, (std::vector<std::string>{
                             "2024-02-08 23:00:00", "2024-02-09 00:00:00", "2024-02-09 01:00:00",
                             "2024-02-09 23:00:00", "2024-02-10 00:00:00", "2024-02-10 01:00:00",
                             "2024-02-11 23:00:00", "2024-02-12 00:00:00", "2024-02-12 01:00:00",
                             // 02-10, 02-12 and 02-13 closed
                         }));
        if (continuous) {
            // Continuous numbers run on from the anchor, 100, with no gap for closed days.
            EXPECT_EQ(periods,
                      (std::vector<std::int64_t>{100, 101, 102, 103, 104, 105, 106, 107, 108}));
        } else {
            // Date-sequence numbers are the game day's date followed by a three-digit count from
            // 001, as digits = 3 asks.
            EXPECT_EQ(periods, (std::vector<std::int64_t>{20240208001, 20240208002, 20240208003,
                                                          20240209001, 20240209002, 20240209003,
                                                          20240211001, 20240211002, 20240211003}));
            EXPECT_EQ(calendar.next(20240211003)->period, 20240214001);
            // Numbers the calendar never gives.
            for (const std::int64_t period :
                 {20240210001LL, 20240208004LL, 20240208000LL, 20240230001LL, 0LL, -5LL}) {
                // These are a closed day, a fourth draw, draw 000, a date that does not exist, and
                // numbers with no date at all.
                EXPECT_FALSE(calendar.timeOf(period)) << period;
            }
        }
        // Between draws and on a closed day the times fall to the open days around them.
        EXPECT_EQ(formatCivilTime(calendar.firstAtOrAfter(civil("2024-02-10 12:00:00"))->civilTime),
                  "2024-02-11 23:00:00");
        // Day 02-12 is closed, so the last draw before noon on 02-13 is the end of game day 02-11.
        EXPECT_EQ(formatCivilTime(calendar.lastAtOrBefore(civil("2024-02-13 12:00:00"))->civilTime),
                  "2024-02-12 01:00:00");
    }
}

TEST(GameCalendarTest, ABadFileIsRefusedWithTheLineAndWhatIsWrong) {
    struct Case {
        std::string text;
        std::string error;
    };
    const std::string head = "name = \"g\"\ntime_zone = \"Asia/Shanghai\"\n";
    const std::string day = "[day]\nfirst_draw = 09:00:00\ninterval_seconds = 300\ndraws = 10\n";
    const std::string periods =
        "[periods]\nscheme = \"continuous\"\nanchor_period = 1\nanchor_time = "
        "2024-01-01T09:00:00\n";
    for (const Case& c : std::vector<Case>{
             {"name = \n", "g.toml:1: "},
             {"time_zone = \"Asia/Shanghai\"\n" + day + periods, "g.toml: no name"},
             {"name = \"g\"\ntime_zone = \"Mars/Olympus\"\n" + day + periods,
              "g.toml:2: no time zone \"Mars/Olympus\""},
             {head + "[day]\nfirst_draw = \"09:00\"\ninterval_seconds = 300\ndraws = 10\n" +
                  periods,
              "g.toml:4: day.first_draw must be a time of day"},
             {head + "[day]\nfirst_draw = 09:00:00\ninterval_seconds = 0\ndraws = 10\n" + periods,
              "g.toml:5: day.interval_seconds must be from 1 to 86400"},
             {head + "[day]\nfirst_draw = 09:00:00\ninterval_seconds = 600\ndraws = 145\n" +
                  periods,
              "g.toml:6: a game day's draws must end before the next game day starts"},
             {head + day + "[periods]\nscheme = \"weekly\"\n",
              "g.toml:8: periods.scheme must be \"continuous\" or \"date-sequence\""},
             {head + day +
                  "[periods]\nscheme = \"continuous\"\nanchor_period = 1\nanchor_time = "
                  "2024-01-01T09:01:00\n",
              "g.toml:10: periods.anchor_time is not a draw time of an open day"},
             {head + day +
                  "[periods]\nscheme = \"continuous\"\nanchor_period = 1\nanchor_time = "
                  "2024-01-01T09:00:00+08:00\n",
              "g.toml:10: periods.anchor_time must be a local date and time"},
             {head + day + "[periods]\nscheme = \"date-sequence\"\ndigits = 1\n",
              "g.toml:9: periods.digits cannot number 10 draws a day"},
             {head + "closed = [2024-02-30]\n" + day + periods, "g.toml:3: "},
             {head + "closed = [{from = 2024-02-03, to = 2024-02-01}]\n" + day + periods,
              "g.toml:3: a closed run goes from its first day to its last"},
             {head + "closed = [\"2024-02-03\"]\n" + day + periods,
              "g.toml:3: a closed day is a date"},
             {head + "closed = [2024-01-01]\n" + day + periods,
              "g.toml:11: periods.anchor_time is not a draw time of an open day"},
         }) {
        SCOPED_TRACE(c.text);
        const Result<GameCalendar> calendar = GameCalendar::parse(c.text, "g.toml");
        ASSERT_FALSE(calendar);
        // rfind(c.error, 0) == 0 checks that the error starts with the expected text, so a case
        // like "g.toml:1: " fixes only the location.
        EXPECT_EQ(calendar.error().rfind(c.error, 0), 0u) << calendar.error();
    }
    const Result<GameCalendar> good = GameCalendar::parse(head + day + periods, "g.toml");
    EXPECT_TRUE(good) << good.error();
}

TEST(GameCalendarTest, LoadsByNameOrFileAndSaysWhereItLooked) {
    EXPECT_TRUE(GameCalendar::load(PK10_SOURCE_DIR "/server/games/bjpk10.toml", {}));
    const Result<GameCalendar> unknown = GameCalendar::load("nosuchgame", kShipped);
    ASSERT_FALSE(unknown);
    EXPECT_NE(unknown.error().find("no game calendar named nosuchgame (looked in "),
              std::string::npos);
    // A missing path fails even with search directories given.
    EXPECT_FALSE(GameCalendar::load("/nonexistent/game.toml", kShipped));
}

}  // namespace
}  // namespace pk10
