/*
 * Checks the texts the server builds from stored draws: civil-time strings in both directions, the
 * single newest-draw line and the multi-record draw table. Each text is read back by the
 * client-side parsers, parseNewestDrawLine, buildDrawTable and drawRecordsFromTable, so both sides
 * must agree on separators and field order.
 */
#include "server/calls/draw_texts.h"

#include <gtest/gtest.h>

#include <array>

#include "draws/draw_record.h"

namespace pk10 {
namespace {

TEST(CivilTime, FormatsAndParsesTheSameInstant) {
    // The cases cover the epoch, a leap day and the last second of a year, so both directions must
    // handle day, month and year boundaries.
    constexpr std::array cases = {
        std::pair{std::int64_t{0}, "1970-01-01 00:00:00"},
        std::pair{std::int64_t{951782400}, "2000-02-29 00:00:00"},
        std::pair{std::int64_t{1493197620}, "2017-04-26 09:07:00"},
        std::pair{std::int64_t{1546300799}, "2018-12-31 23:59:59"},
    };
    for (const auto& [seconds, text] : cases) {
        EXPECT_EQ(formatCivilTime(seconds), text);
        EXPECT_EQ(parseCivilTime(text), seconds) << text;
    }
}

TEST(CivilTime, RejectsOtherFormsAndImpossibleDates) {
    // Each text breaks one rule: it is empty, names a day past the month's end, month 13 or hour
    // 24, uses a T separator or a one-digit month, or has a non-digit in the seconds.
    constexpr std::array texts = {"",
                                  "2018-02-30 10:00:00",
                                  "2018-13-01 10:00:00",
                                  "2018-01-01 24:00:00",
                                  "2018-01-01T10:00:00",
                                  "2018-1-01 10:00:00",
                                  "2018-01-01 10:00:0x"};
    for (const char* text : texts) {
        EXPECT_FALSE(parseCivilTime(text)) << text;
    }
}

TEST(NewestDrawLine, ReadsBackAsTheClientReadsIt) {
    const StoredDraw draw{711881, "2018-06-01 10:05:00", "03,05,10,01,02,04,06,08,07,09"};
    const std::string line =
        newestDrawLine(draw, "2018-06-01 10:06:13", FixedIntervalSchedule(300));

    const std::optional<LatestDraw> latest = parseNewestDrawLine(line);
    ASSERT_TRUE(latest) << line;
    EXPECT_EQ(latest->draw.column1, "pk10");
    EXPECT_EQ(latest->draw.period, "711881");
    EXPECT_EQ(latest->draw.column3, "2018-06-01 10:05:00");
    EXPECT_EQ(latest->draw.numbers, draw.numbers);
    // The draw value equals the sum of the first two numbers in every shown case: 3+5=8 here, and
    // 10+9=19 and 1+2=3 in the table below.
    EXPECT_EQ(latest->draw.drawValue, 8);
    // The next period is the stored one plus one (711882). The next draw time is the draw's
    // 10:05:00 plus the 300-second interval, 10:10:00. column7 carries the now text as it was
    // passed in.
    EXPECT_EQ(latest->next.column6, "711882");
    EXPECT_EQ(latest->next.column7, "2018-06-01 10:06:13");
    EXPECT_EQ(latest->next.nextDrawTime, "2018-06-01 10:10:00");
}

TEST(DrawTableText, GivesTheRecordsNewestFirst) {
    const std::vector<StoredDraw> draws = {
        {102, "2018-06-01 10:10:00", "10,09,08,07,06,05,04,03,02,01"},
        {101, "2018-06-01 10:05:00", "03,05,10,01,02,04,06,08,07,09"},
        {100, "2018-06-01 10:00:00", "01,02,03,04,05,06,07,08,09,10"},
    };
    // The vector is already newest first, and only its first two records are taken. Lines are
    // joined by CRLF, with none after the last.
    const std::string text = drawTableText(draws, 2);
    EXPECT_EQ(text,
              "pk10|+|102|+|2018-06-01 10:10:00|+|10,09,08,07,06,05,04,03,02,01|+|19\r\n"
              "pk10|+|101|+|2018-06-01 10:05:00|+|03,05,10,01,02,04,06,08,07,09|+|8");
    const auto table = buildDrawTable(text);
    ASSERT_TRUE(table);
    const auto records = drawRecordsFromTable(*table);
    ASSERT_TRUE(records);
    ASSERT_EQ(records->size(), 2U);
    EXPECT_EQ((*records)[0].period, "102");
    EXPECT_EQ((*records)[1].drawValue, 8);

    // A count above the number of records is capped, so 10 and 3 give the same three lines. No
    // records give an empty string.
    EXPECT_EQ(drawTableText(draws, 10), drawTableText(draws, 3));
    EXPECT_EQ(drawTableText({}, 50), "");
}

}  // namespace
}  // namespace pk10
