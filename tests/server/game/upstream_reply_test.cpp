/*
 * Tests readUpstreamReply, which reads the JSON body of one of three feed shapes (Rows, PreDraw
 * and this service's own) into an UpstreamReply. The reply holds draws sorted newest first with
 * numbers in two-digit canonical form, the reasons for rejected rows, and any next period and its
 * time. A single bad row is left out with a reason while the rest are kept. A body that is not
 * JSON, is too large or has the wrong shape fails the whole read with an error. Also tested are
 * detectUpstreamShape, canonicalDrawNumbers and the mapping between shapes and their command-line
 * names.
 */
#include "server/game/upstream_reply.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace pk10 {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

// A page of the "rows" feed as it comes, newest first.
constexpr std::string_view kRowsBody =
    R"({"rows":5,"code":"bjpk10","remain":"585hrs","data":[)"
    R"({"expect":"664880","opencode":"01,06,04,07,03,05,08,10,02,09",)"
    R"("opentime":"2018-02-01 18:02:37","opentimestamp":1517479357},)"
    R"({"expect":"664879","opencode":"08,02,10,05,01,09,04,06,03,07",)"
    R"("opentime":"2018-02-01 17:57:33","opentimestamp":1517479053},)"
    R"({"expect":"664878","opencode":"05,03,09,01,10,07,02,08,04,06",)"
    R"("opentime":"2018-02-01 17:52:36","opentimestamp":1517478756}]})";

// The "preDraw" feed's newest draw, with the next period and when it is drawn.
constexpr std::string_view kPreDrawBody =
    R"({"errorCode":0,"message":"操作成功","result":{"businessCode":0,"message":"操作成功",)"
    R"("data":{"preDrawCode":"03,09,02,06,01,04,08,05,07,10","drawIssue":735219,)"
    R"("drawTime":"2019-05-06 23:55:00","preDrawTime":"2019-05-06 23:50:00",)"
    R"("preDrawIssue":735218,"drawCount":179,"totalCount":179,"frequency":""}}})";

// This service's /api/v1/draws/newest, and what its stream's data lines carry.
constexpr std::string_view kServiceNewestBody =
    R"({"period":710,"numbers":[10,2,1,8,5,9,3,4,6,7],)"
    R"("drawn_at":"2017-07-14T10:40:00+08:00","next_period":711,)"
    R"("next_at":"2017-07-14T10:45:00+08:00","server_time":"2017-07-14T10:40:00+08:00"})";

// This service's /api/v1/draws: a page of draws and where the next page starts.
constexpr std::string_view kServicePageBody =
    R"({"draws":[{"period":710,"numbers":[10,2,1,8,5,9,3,4,6,7],)"
    R"("drawn_at":"2017-07-14T10:40:00+08:00"},)"
    R"({"period":709,"numbers":[4,7,1,2,9,10,3,6,5,8],"drawn_at":null}],"next_before":709})";

// Reads a body that must parse. On failure it reports the error and returns an empty reply, so the
// test's later checks fail rather than stop.
UpstreamReply read(UpstreamShape shape, std::string_view body) {
    Result<UpstreamReply> reply = readUpstreamReply(shape, body);
    EXPECT_TRUE(reply.ok()) << reply.error();
    return reply.ok() ? *reply : UpstreamReply{};
}

// A rows reply of one good row (664880) and then `row`.
std::string rowsWith(std::string_view row) {
    // Row 1 is the good row, so the row under test is row 2 in reasons that cannot name a period.
    return R"({"data":[{"expect":"664880","opencode":"01,06,04,07,03,05,08,10,02,09"},)" +
           std::string(row) + "]}";
}

// Row 1 of rowsWith has no opentime, hence the empty time.
const UpstreamDraw kGoodRow{664880, "01,06,04,07,03,05,08,10,02,09", ""};

// The reply keeps the feed's newest-first order and each row's opentime; a rows reply carries no
// next period or next time.
TEST(UpstreamReply, RowsAreReadNewestFirstWithTheirTimes) {
    const UpstreamReply reply = read(UpstreamShape::Rows, kRowsBody);
    EXPECT_THAT(
        reply.draws,
        ElementsAre(UpstreamDraw{664880, "01,06,04,07,03,05,08,10,02,09", "2018-02-01 18:02:37"},
                    UpstreamDraw{664879, "08,02,10,05,01,09,04,06,03,07", "2018-02-01 17:57:33"},
                    UpstreamDraw{664878, "05,03,09,01,10,07,02,08,04,06", "2018-02-01 17:52:36"}));
    EXPECT_THAT(reply.rejected, IsEmpty());
    EXPECT_EQ(reply.nextPeriod, std::nullopt);
    EXPECT_EQ(reply.nextAt, "");
}

// Out of order, a period repeated with the same numbers (in another form, once without a time),
// and a period repeated with different numbers: sorted, merged, and the conflict left out whole.
TEST(UpstreamReply, RowsAreSortedAndRepeatsMergedOrRejected) {
    // Canonical form makes "1,2,…,10" and "01,02,…,10" the same numbers, so the two rows for 100
    // merge and take the time from the row that has one. The two rows for 200 differ, so both are
    // dropped with a single reason. 300, given as a JSON integer, sorts first as the highest
    // period.
    const UpstreamReply reply = read(UpstreamShape::Rows, R"({"data":[
        {"expect":"100","opencode":"1,2,3,4,5,6,7,8,9,10"},
        {"expect":300,"opencode":"10,9,8,7,6,5,4,3,2,1","opentime":"t300"},
        {"expect":"100","opencode":"01,02,03,04,05,06,07,08,09,10","opentime":"t100"},
        {"expect":"200","opencode":"01,02,03,04,05,06,07,08,09,10"},
        {"expect":"200","opencode":"02,01,03,04,05,06,07,08,09,10"}]})");
    EXPECT_THAT(reply.draws,
                ElementsAre(UpstreamDraw{300, "10,09,08,07,06,05,04,03,02,01", "t300"},
                            UpstreamDraw{100, "01,02,03,04,05,06,07,08,09,10", "t100"}));
    EXPECT_THAT(reply.rejected,
                ElementsAre("period 200: given with different numbers, "
                            "01,02,03,04,05,06,07,08,09,10 and 02,01,03,04,05,06,07,08,09,10"));
}

// Each bad row is left out with its reason; the good row beside it is kept.
TEST(UpstreamReply, BadRowsAreRejectedWithTheirReason) {
    struct Case {
        std::string row;
        std::string line;
    };
    // A row with no readable period, or one that is not an object, is named by row number;
    // otherwise its period names it. The numbers are quoted as given, not canonical. An overlong
    // list is reported as "more than 10" rather than by its count, and a null opencode is named by
    // its JSON type.
    const std::vector<Case> cases = {
        {R"({"expect":"664879","opencode":"01,01,04,07,03,05,08,10,02,09"})",
         "period 664879: 01,01,04,07,03,05,08,10,02,09 is not a ranking of the ten cars: "
         "01 comes twice"},
        {R"({"expect":"664879","opencode":"01,11,04,07,03,05,08,10,02,09"})",
         "period 664879: 01,11,04,07,03,05,08,10,02,09 is not a ranking of the ten cars: "
         "11 is no car"},
        {R"({"expect":"664879","opencode":"01,06,04,07,03,05,08,10,02"})",
         "period 664879: 01,06,04,07,03,05,08,10,02 is not a ranking of the ten cars: "
         "9 numbers, not 10"},
        {R"({"expect":"664879","opencode":"01,06,04,07,03,05,08,10,02,09,11"})",
         "period 664879: 01,06,04,07,03,05,08,10,02,09,11 is not a ranking of the ten cars: "
         "more than 10 numbers"},
        {R"({"expect":"664879","opencode":"01,06,04,07,03,05,08,1O,02,09"})",
         "period 664879: 01,06,04,07,03,05,08,1O,02,09 is not a ranking of the ten cars: "
         "\"1O\" is no car number"},
        {R"({"expect":"66488x","opencode":"01,06,04,07,03,05,08,10,02,09"})",
         "row 2: expect \"66488x\" is not a period number"},
        {R"({"expect":-664879,"opencode":"01,06,04,07,03,05,08,10,02,09"})",
         "row 2: expect -664879 is not a period number"},
        {R"({"opencode":"01,06,04,07,03,05,08,10,02,09"})", "row 2: no expect"},
        {R"({"expect":"664879"})", "period 664879: no opencode"},
        {R"({"expect":"664879","opencode":null})",
         "period 664879: opencode a value of type null is not a list of numbers"},
        {R"("664879")", "row 2: \"664879\" is not a draw"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.row);
        const UpstreamReply reply = read(UpstreamShape::Rows, rowsWith(c.row));
        EXPECT_THAT(reply.draws, ElementsAre(kGoodRow));
        EXPECT_THAT(reply.rejected, ElementsAre(c.line));
    }
}

// The reasons of the first hundred bad rows are kept, the rest counted; the good rows all stay.
TEST(UpstreamReply, ManyBadRowsAreCounted) {
    // Odd periods 1 to 299 carry the single number "1" and are bad; the 150 even ones are good.
    std::string body = R"({"data":[)";
    for (int period = 1; period <= 300; ++period) {
        body += R"({"expect":)" + std::to_string(period) + R"(,"opencode":")" +
                (period % 2 == 0 ? "1,2,3,4,5,6,7,8,9,10" : "1") + R"("},)";
    }
    // This last row gives period 2 again with other numbers, so period 2 is rejected as a conflict
    // too: 149 draws remain and 151 reasons arise.
    body += R"({"expect":2,"opencode":"10,9,8,7,6,5,4,3,2,1"}]})";
    const UpstreamReply reply = read(UpstreamShape::Rows, body);
    EXPECT_EQ(reply.draws.size(), 149U);
    // The first 100 reasons are kept, then one summary line for the other 151 − 100 = 51.
    ASSERT_EQ(reply.rejected.size(), 101U);
    EXPECT_THAT(reply.rejected.front(), HasSubstr("period 1: "));
    EXPECT_EQ(reply.rejected.back(), "… and 51 more left out");
}

// A period is a text of digits or a JSON integer, positive and within int64; nothing else.
TEST(UpstreamReply, PeriodsAreReadStrictly) {
    struct Case {
        std::string expect;
        std::optional<std::int64_t> period;
    };
    // Accepted are a text of digits (leading zeros included) or a JSON integer, up to INT64_MAX.
    // Refused are one beyond that, zero, a sign, spaces, a fraction or exponent, an empty text,
    // and null, booleans or lists.
    const std::vector<Case> cases = {
        {R"("664879")", 664879},
        {"664879", 664879},
        {R"("0664879")", 664879},
        {R"("9223372036854775807")", INT64_MAX},
        {"9223372036854775807", INT64_MAX},
        {R"("9223372036854775808")", std::nullopt},
        {"9223372036854775808", std::nullopt},
        {R"("99999999999999999999999")", std::nullopt},
        {R"("0")", std::nullopt},
        {"0", std::nullopt},
        {R"("-5")", std::nullopt},
        {"-5", std::nullopt},
        {R"("+5")", std::nullopt},
        {R"(" 5")", std::nullopt},
        {R"("5 ")", std::nullopt},
        {R"("5.0")", std::nullopt},
        {"5.0", std::nullopt},
        {"1e3", std::nullopt},
        {R"("")", std::nullopt},
        {"null", std::nullopt},
        {"true", std::nullopt},
        {"[5]", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.expect);
        const UpstreamReply reply =
            read(UpstreamShape::Rows,
                 R"({"data":[{"expect":)" + c.expect + R"(,"opencode":"1,2,3,4,5,6,7,8,9,10"}]})");
        if (c.period) {
            ASSERT_EQ(reply.draws.size(), 1U);
            EXPECT_EQ(reply.draws[0].period, *c.period);
            EXPECT_THAT(reply.rejected, IsEmpty());
        } else {
            EXPECT_THAT(reply.draws, IsEmpty());
            ASSERT_EQ(reply.rejected.size(), 1U);
            // No period was read, so the reason names row 1.
            EXPECT_THAT(reply.rejected[0], HasSubstr("row 1: expect "));
        }
    }
}

// The newest draw comes from preDrawIssue, preDrawCode and preDrawTime, and the next period and
// its time from drawIssue and drawTime.
TEST(UpstreamReply, ThePreDrawFeedsNewestDrawAndTheNextPeriod) {
    const UpstreamReply reply = read(UpstreamShape::PreDraw, kPreDrawBody);
    EXPECT_THAT(reply.draws, ElementsAre(UpstreamDraw{735218, "03,09,02,06,01,04,08,05,07,10",
                                                      "2019-05-06 23:50:00"}));
    EXPECT_THAT(reply.rejected, IsEmpty());
    EXPECT_EQ(reply.nextPeriod, 735219);
    EXPECT_EQ(reply.nextAt, "2019-05-06 23:55:00");
}

// A history list: periods as texts or integers, no next period; a bad newest draw still
// leaves the next period known.
TEST(UpstreamReply, ThePreDrawFeedsHistoryAndABadNewestDraw) {
    // result.data as a list gives history, with periods as texts or integers, sorted newest first:
    // 735218 precedes 735217 although it came second.
    const UpstreamReply history =
        read(UpstreamShape::PreDraw,
             R"({"errorCode":0,"message":"操作成功","result":{"businessCode":0,"data":[)"
             R"({"preDrawIssue":"735217","preDrawCode":"02,05,01,03,04,06,07,08,09,10",)"
             R"("preDrawTime":"2019-05-06 23:45:00"},)"
             R"({"preDrawIssue":735218,"preDrawCode":"03,09,02,06,01,04,08,05,07,10"}]}})");
    EXPECT_THAT(
        history.draws,
        ElementsAre(UpstreamDraw{735218, "03,09,02,06,01,04,08,05,07,10", ""},
                    UpstreamDraw{735217, "02,05,01,03,04,06,07,08,09,10", "2019-05-06 23:45:00"}));
    // A history list sets no next period.
    EXPECT_EQ(history.nextPeriod, std::nullopt);

    // preDrawIssue 0 is not a period, so the newest draw is rejected under the name "the draw".
    // drawIssue, given as the text "735219", still sets the next period.
    const UpstreamReply bad =
        read(UpstreamShape::PreDraw,
             R"({"errorCode":0,"result":{"data":{"preDrawIssue":0,"preDrawCode":"03,09",)"
             R"("drawIssue":"735219","drawTime":"2019-05-06 23:55:00"}}})");
    EXPECT_THAT(bad.draws, IsEmpty());
    EXPECT_THAT(bad.rejected, ElementsAre("the draw: preDrawIssue 0 is not a period number"));
    EXPECT_EQ(bad.nextPeriod, 735219);
    EXPECT_EQ(bad.nextAt, "2019-05-06 23:55:00");
}

// The newest draw, a page and a stream event of this service all read as its draws.
TEST(UpstreamReply, ThisServicesNewestDrawAndPages) {
    // Numbers come as a JSON list of integers and are written in two-digit form; drawn_at is kept
    // as given.
    const UpstreamReply newest = read(UpstreamShape::Service, kServiceNewestBody);
    EXPECT_THAT(newest.draws, ElementsAre(UpstreamDraw{710, "10,02,01,08,05,09,03,04,06,07",
                                                       "2017-07-14T10:40:00+08:00"}));
    EXPECT_EQ(newest.nextPeriod, 711);
    EXPECT_EQ(newest.nextAt, "2017-07-14T10:45:00+08:00");

    // A page lists draws under "draws". A null drawn_at reads as an empty time, and next_before
    // does not become a next period.
    const UpstreamReply page = read(UpstreamShape::Service, kServicePageBody);
    EXPECT_THAT(page.draws, ElementsAre(UpstreamDraw{710, "10,02,01,08,05,09,03,04,06,07",
                                                     "2017-07-14T10:40:00+08:00"},
                                        UpstreamDraw{709, "04,07,01,02,09,10,03,06,05,08", ""}));
    EXPECT_EQ(page.nextPeriod, std::nullopt);
    EXPECT_THAT(page.rejected, IsEmpty());

    // An empty page is a valid reply, not an error.
    const UpstreamReply empty = read(UpstreamShape::Service, R"({"draws":[],"next_before":null})");
    EXPECT_THAT(empty.draws, IsEmpty());
    EXPECT_THAT(empty.rejected, IsEmpty());
}

TEST(UpstreamReply, ThisServicesBadNumbersAreRejected) {
    struct Case {
        std::string numbers;
        std::string line;
    };
    // Here numbers must be JSON integers: 7.0 and "7" are refused before any ranking check, as is
    // a value too large for a signed 64-bit integer. 0 and −7 are read and then found to be no
    // car, and the repeated 6 is named in two-digit form as 06.
    const std::vector<Case> cases = {
        {"[10,2,1,8,5,9,3,4,6,6]",
         "period 710: [10,2,1,8,5,9,3,4,6,6] is not a ranking of the ten cars: 06 comes twice"},
        {"[10,2,1,8,5,9,3,4,6,0]",
         "period 710: [10,2,1,8,5,9,3,4,6,0] is not a ranking of the ten cars: 0 is no car"},
        {"[10,2,1,8,5,9,3,4,6,-7]",
         "period 710: [10,2,1,8,5,9,3,4,6,-7] is not a ranking of the ten cars: -7 is no car"},
        {"[10,2,1,8,5,9,3,4,6,18446744073709551615]",
         "period 710: numbers hold 18446744073709551615, not car numbers"},
        {"[10,2,1,8,5,9,3,4,6]",
         "period 710: [10,2,1,8,5,9,3,4,6] is not a ranking of the ten cars: 9 numbers, not 10"},
        {"[10,2,1,8,5,9,3,4,6,7.0]",
         "period 710: numbers hold a value of type number, not car numbers"},
        {R"([10,2,1,8,5,9,3,4,6,"7"])", "period 710: numbers hold \"7\", not car numbers"},
        {"{}", "period 710: numbers a value of type object is not a list of numbers"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.numbers);
        const UpstreamReply reply =
            read(UpstreamShape::Service, R"({"period":710,"numbers":)" + c.numbers + "}");
        EXPECT_THAT(reply.draws, IsEmpty());
        EXPECT_THAT(reply.rejected, ElementsAre(c.line));
    }
}

// Whatever is wrong with the reply as a whole is an error naming it, and never a crash.
TEST(UpstreamReply, RepliesThatCannotBeReadAreErrors) {
    struct Case {
        UpstreamShape shape;
        std::string body;
        std::string error;
    };
    // The first half of kRowsBody stops mid-value, so it is not JSON.
    const std::string rowsCut(kRowsBody.substr(0, kRowsBody.size() / 2));
    // Errors name the layer at fault: not JSON, the wrong shape, a failure the feed reports itself
    // (a non-zero errorCode or businessCode, with its message if given), or the size bound. A body
    // of one shape read as another fails on that shape's missing member. The size case appends
    // kMaxUpstreamReplyBytes spaces to a good body.
    const std::vector<Case> cases = {
        {UpstreamShape::Rows, "", "the reply is not JSON: "},
        {UpstreamShape::Rows, "<html>502 Bad Gateway</html>", "the reply is not JSON: "},
        {UpstreamShape::Rows, rowsCut, "the reply is not JSON: "},
        // The reply's bytes in the error are kept to ASCII: it goes into logs written as JSON.
        {UpstreamShape::Rows, "\xff\xfe", "last read: '?'"},
        {UpstreamShape::Service, std::string(kServiceNewestBody) + "x", "the reply is not JSON: "},
        {UpstreamShape::Rows, "\"data\"", "not a reply of the expected shape: "},
        {UpstreamShape::Rows, R"({"rows":0,"code":"bjpk10","data":{}})",
         "not a reply of the expected shape: no \"data\" list of rows"},
        {UpstreamShape::Rows, R"({"message":"请求过于频繁"})",
         "not a reply of the expected shape: no \"data\" list of rows: 请求过于频繁"},
        {UpstreamShape::Rows, std::string(kPreDrawBody), "no \"data\" list of rows"},
        {UpstreamShape::PreDraw, R"({"errorCode":1,"message":"参数错误","result":null})",
         "the feed failed: errorCode 1: 参数错误"},
        {UpstreamShape::PreDraw, R"({"errorCode":"E01","result":{}})",
         "the feed failed: errorCode \"E01\""},
        {UpstreamShape::PreDraw,
         R"({"errorCode":0,"message":"操作成功","result":{"businessCode":2,"message":"暂无数据"}})",
         "the feed failed: businessCode 2: 暂无数据"},
        {UpstreamShape::PreDraw, std::string(kRowsBody), "no \"errorCode\""},
        {UpstreamShape::PreDraw, R"({"errorCode":0,"result":[]})", "no \"result\" object"},
        {UpstreamShape::PreDraw, R"({"errorCode":0,"result":{"data":"735218"}})",
         "\"result.data\" is neither a draw nor a list of draws"},
        {UpstreamShape::Service, std::string(kRowsBody),
         "neither a draw (\"period\") nor a page (\"draws\")"},
        {UpstreamShape::Service, R"({"draws":{"period":710}})", "\"draws\" is not a list"},
        {UpstreamShape::Service, R"({"error":"no draw yet"})", "the service says: no draw yet"},
        {UpstreamShape::Service, "[" + std::string(kServiceNewestBody) + "]",
         "not a reply of the expected shape: the reply is no JSON object"},
        {UpstreamShape::Service,
         std::string(kServiceNewestBody) + std::string(kMaxUpstreamReplyBytes, ' '),
         "the reply is over 4 MiB"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.body.substr(0, 80));
        const Result<UpstreamReply> reply = readUpstreamReply(c.shape, c.body);
        ASSERT_FALSE(reply.ok());
        // Only a substring is checked, so wording beyond each expected part may change.
        EXPECT_THAT(reply.error(), HasSubstr(c.error));
    }
}

// A reply just within the bound is read: the bound is on size, not on what is in it.
TEST(UpstreamReply, AReplyOfFourMebibytesIsRead) {
    // The body is padded with spaces to exactly kMaxUpstreamReplyBytes, so the bound is inclusive
    // and only a larger body fails.
    std::string body(kServiceNewestBody);
    body += std::string(kMaxUpstreamReplyBytes - body.size(), ' ');
    EXPECT_EQ(read(UpstreamShape::Service, body).draws.size(), 1U);
}

TEST(UpstreamReply, ShapesAreToldByTheirMembers) {
    struct Case {
        std::string body;
        std::optional<UpstreamShape> shape;
    };
    // A body with errorCode is PreDraw even without a result. A body with only "error", a data
    // that is not a list, a JSON list, or no JSON at all has no shape.
    const std::vector<Case> cases = {
        {std::string(kRowsBody), UpstreamShape::Rows},
        {std::string(kPreDrawBody), UpstreamShape::PreDraw},
        {R"({"errorCode":1,"message":"参数错误"})", UpstreamShape::PreDraw},
        {std::string(kServiceNewestBody), UpstreamShape::Service},
        {std::string(kServicePageBody), UpstreamShape::Service},
        {R"({"error":"no draw yet"})", std::nullopt},
        {R"({"data":{}})", std::nullopt},
        {"[]", std::nullopt},
        {"not json", std::nullopt},
        {"", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.body.substr(0, 80));
        EXPECT_EQ(detectUpstreamShape(c.body), c.shape);
    }
}

TEST(UpstreamReply, DrawNumbersInTheCanonicalForm) {
    struct Case {
        std::string text;
        std::optional<std::string> numbers;
    };
    // Spaces and tabs around each number are dropped and one-digit numbers are padded to two.
    // Refused are an empty text, an empty item at either end, a count other than 10, a repeat, 0
    // or 11, a three-digit form like 010, a sign, a space inside an item, and another separator.
    const std::vector<Case> cases = {
        {"1,6,4,7,3,5,8,10,2,9", "01,06,04,07,03,05,08,10,02,09"},
        {"01,06,04,07,03,05,08,10,02,09", "01,06,04,07,03,05,08,10,02,09"},
        {" 01, 6 ,04,7,3,5,8 ,10,2,\t9 ", "01,06,04,07,03,05,08,10,02,09"},
        {"", std::nullopt},
        {"1,6,4,7,3,5,8,10,2,9,", std::nullopt},
        {",1,6,4,7,3,5,8,10,2,9", std::nullopt},
        {"1,6,4,7,3,5,8,10,2", std::nullopt},
        {"1,6,4,7,3,5,8,10,2,2", std::nullopt},
        {"1,6,4,7,3,5,8,10,2,11", std::nullopt},
        {"0,6,4,7,3,5,8,10,2,9", std::nullopt},
        {"1,6,4,7,3,5,8,010,2,9", std::nullopt},
        {"1,6,4,7,3,5,8,+10,2,9", std::nullopt},
        {"1 6,4,7,3,5,8,10,2,9", std::nullopt},
        {"1;6;4;7;3;5;8;10;2;9", std::nullopt},
        {"1,6,4,7,3,5,8,10,2,9,1,6,4,7,3,5,8,10,2,9", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const Result<std::string> numbers = canonicalDrawNumbers(c.text);
        ASSERT_EQ(numbers.ok(), c.numbers.has_value()) << (numbers.ok() ? "" : numbers.error());
        if (numbers.ok()) {
            EXPECT_EQ(*numbers, *c.numbers);
        } else {
            EXPECT_THAT(numbers.error(), HasSubstr("is not a ranking of the ten cars: "));
        }
    }
}

TEST(UpstreamReply, ShapeNamesForTheCommandLine) {
    for (const UpstreamShape shape :
         {UpstreamShape::Service, UpstreamShape::Rows, UpstreamShape::PreDraw}) {
        // Each shape's name maps back to that shape.
        EXPECT_EQ(upstreamShapeNamed(upstreamShapeName(shape)), shape);
    }
    EXPECT_EQ(upstreamShapeName(UpstreamShape::PreDraw), "predraw");
    // Lookup ignores letter case but not spaces or hyphens, and accepts no shortened or lengthened
    // name.
    EXPECT_EQ(upstreamShapeNamed("PreDraw"), UpstreamShape::PreDraw);
    for (const std::string_view name : {"", "row", "rowss", "pre-draw", "service "}) {
        EXPECT_EQ(upstreamShapeNamed(name), std::nullopt) << name;
    }
}

}  // namespace
}  // namespace pk10
