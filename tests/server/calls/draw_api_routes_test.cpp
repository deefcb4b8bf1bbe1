/*
 * Tests DrawApiRoutes, which answers the draw API from a DrawCache, a clock and a fixed
 * five-minute schedule. It covers the newest draw with times in the clock's offset, pages of draws
 * newest first with next_before and caching advice, 400 replies that name the bad parameter, 404
 * and 405 replies, and If-None-Match answered with 304. The fixture fills the cache in SetUp;
 * tests may reassign the cache or change the clock's offset before calling get().
 */
#include "server/calls/draw_api_routes.h"

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "base/civil_time.h"
#include "server/calls/protocol_calls.h"
#include "tests/support/fake_time.h"

namespace pk10 {
namespace {

constexpr std::string_view kJson = "application/json; charset=utf-8";
constexpr std::string_view kImmutable = "public, max-age=86400, immutable";

HttpRequest requestOf(std::string_view method, std::string_view path, std::string_view query = {},
                      std::string_view ifNoneMatch = {}) {
    HttpRequest request;
    request.method = method;
    request.path = path;
    request.query = query;
    request.ifNoneMatch = ifNoneMatch;
    return request;
}

// Periods 701..710 five minutes apart; the newest drawn at the fake clock's local 10:40:00.
class DrawApiRoutesTest : public ::testing::Test {
protected:
    // Pushes periods 710 down to 701, newest first. Period p is drawn at first + (p − 701) × 300,
    // so 710 comes 2700 s after 701.
    void SetUp() override {
        const std::int64_t first = *parseCivilTime("2017-07-14 09:55:00");
        std::vector<StoredDraw> draws;
        for (std::int64_t period = 710; period >= 701; --period) {
            draws.push_back({period, formatCivilTime(first + (period - 701) * 300),
                             "10,02,01,08,05,09,03,04,06,07"});
        }
        cache.assign(std::move(draws));
    }
    HttpReply get(std::string_view path, std::string_view query = {},
                  std::string_view ifNoneMatch = {}) const {
        return routes.answer(requestOf("GET", path, query, ifNoneMatch));
    }

    testing::FakeClock clock;
    DrawCache cache;
    // A 300-second interval makes next_period 711 and next_at five minutes after the newest draw.
    FixedIntervalSchedule schedule{300};
    DrawApiRoutes routes{cache, clock, schedule};
};

TEST_F(DrawApiRoutesTest, TheNewestDrawWithTimesInTheServicesOffset) {
    const HttpReply reply = get("/api/v1/draws/newest");
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(reply.contentType, kJson);
    EXPECT_EQ(
        reply.body,
        R"({"period":710,"numbers":[10,2,1,8,5,9,3,4,6,7],)"
        R"("drawn_at":"2017-07-14T10:40:00+08:00","next_period":711,)"
        R"("next_at":"2017-07-14T10:45:00+08:00","server_time":"2017-07-14T10:40:00+08:00"})");
    // The tag is a weak tag built from the newest period.
    EXPECT_EQ(reply.etag, "W/\"710\"");
    EXPECT_EQ(reply.cacheControl, "no-cache");
    EXPECT_EQ(reply.route, ProtocolCalls::Api);

    // An offset of −12600 s (−03:30) moves server_time 11.5 hours back from its +08:00 form.
    clock.offset = -(3 * 3600 + 30 * 60);
    EXPECT_NE(get("/api/v1/draws/newest").body.find(R"("server_time":"2017-07-13T23:10:00-03:30")"),
              std::string::npos);
}

TEST_F(DrawApiRoutesTest, NoDrawYetIsA503) {
    // With an empty cache, newest is 503, while the list still answers 200 with no draws.
    cache.assign({});
    const HttpReply reply = get("/api/v1/draws/newest");
    EXPECT_EQ(reply.status, 503);
    EXPECT_EQ(reply.body, R"({"error":"no draw yet"})");
    EXPECT_EQ(get("/api/v1/draws").body, R"({"draws":[],"next_before":null})");
}

TEST_F(DrawApiRoutesTest, PagesNewestFirstWithTheirCachingAdvice) {
    struct Case {
        std::string_view query;
        std::vector<std::int64_t> periods;
        std::string_view nextBefore;
        std::string_view cacheControl;
    };
    // next_before is the oldest period on a page, or null once the page reaches the oldest stored
    // draw, 701. Pages fixed by a before that lies inside the stored range are immutable; pages
    // ending at the newest draw, including before=999, are no-cache.
    const std::array cases = {
        Case{"", {710, 709, 708, 707, 706, 705, 704, 703, 702, 701}, "null", "no-cache"},
        Case{"count=3", {710, 709, 708}, "708", "no-cache"},
        Case{"count=3&before=708", {707, 706, 705}, "705", kImmutable},
        // Nothing older is stored: the end of the cache is the first draw, and stays so.
        Case{"before=704&count=3", {703, 702, 701}, "null", kImmutable},
        Case{"before=703&count=3", {702, 701}, "null", kImmutable},
        Case{"before=701", {}, "null", kImmutable},
        Case{"count=2&before=999", {710, 709}, "709", "no-cache"},
    };
    for (const auto& [query, periods, nextBefore, cacheControl] : cases) {
        const HttpReply reply = get("/api/v1/draws", query);
        EXPECT_EQ(reply.status, 200) << query;
        std::string draws;
        for (const std::int64_t period : periods) {
            // Expected drawn_at is built the same way as in SetUp, with the space at index 10
            // replaced by T.
            draws += (draws.empty() ? "" : ",") + std::string(R"({"period":)") +
                     std::to_string(period) + R"(,"numbers":[10,2,1,8,5,9,3,4,6,7],"drawn_at":")" +
                     formatCivilTime(*parseCivilTime("2017-07-14 09:55:00") + (period - 701) * 300)
                         .replace(10, 1, "T") +
                     R"(+08:00"})";
        }
        EXPECT_EQ(reply.body,
                  R"({"draws":[)" + draws + R"(],"next_before":)" + std::string(nextBefore) + "}")
            << query;
        EXPECT_EQ(reply.cacheControl, cacheControl) << query;
        // Every page's tag has the same length, 18 characters.
        EXPECT_EQ(reply.etag.size(), 18U) << query;
    }
}

TEST_F(DrawApiRoutesTest, BadParametersAreNamed) {
    // count must be plain digits from 1 to 500, so an empty value or a leading "+" is refused;
    // before must be above zero; any parameter given twice or unknown is named in the error.
    constexpr std::array cases = {
        std::pair{"count=0", "count must be a whole number from 1 to 500"},
        std::pair{"count=501", "count must be a whole number from 1 to 500"},
        std::pair{"count=abc", "count must be a whole number from 1 to 500"},
        std::pair{"count=", "count must be a whole number from 1 to 500"},
        std::pair{"count=+5", "count must be a whole number from 1 to 500"},
        std::pair{"count=2&count=3", "count is given twice"},
        std::pair{"before=x", "before must be a period"},
        std::pair{"before=0", "before must be a period"},
        std::pair{"before=-5", "before must be a period"},
        std::pair{"before=1&before=2", "before is given twice"},
        std::pair{"colour=red", "unknown parameter: colour"},
    };
    for (const auto& [query, message] : cases) {
        const HttpReply reply = get("/api/v1/draws", query);
        EXPECT_EQ(reply.status, 400) << query;
        EXPECT_EQ(reply.contentType, kJson) << query;
        EXPECT_EQ(reply.body, R"({"error":")" + std::string(message) + "\"}") << query;
    }
    EXPECT_EQ(get("/api/v1/draws/newest", "count=1").body,
              R"({"error":"unknown parameter: count"})");
    // Bytes that are no UTF-8 are replaced rather than breaking the reply.
    EXPECT_EQ(get("/api/v1/draws", "\xff=1").status, 400);
}

TEST_F(DrawApiRoutesTest, UnknownPathsAndOtherMethods) {
    // A trailing slash, another version or an unknown name all give 404.
    for (const std::string_view path : {"/api/", "/api/v1/draws/", "/api/v2/draws", "/api/x"}) {
        const HttpReply reply = get(path);
        EXPECT_EQ(reply.status, 404) << path;
        EXPECT_EQ(reply.body, R"({"error":"not found"})") << path;
    }
    // Every method other than GET and HEAD gives 405, with the allowed methods listed.
    for (const std::string_view method : {"POST", "PUT", "DELETE", "OPTIONS"}) {
        const HttpReply reply = routes.answer(requestOf(method, "/api/v1/draws"));
        EXPECT_EQ(reply.status, 405) << method;
        EXPECT_EQ(reply.allow, "GET, HEAD") << method;
        EXPECT_EQ(reply.contentType, kJson) << method;
    }
    EXPECT_EQ(routes.answer(requestOf("HEAD", "/api/v1/draws")).status, 200);
}

TEST_F(DrawApiRoutesTest, AMatchingTagIsA304WithoutABody) {
    const HttpReply page = get("/api/v1/draws", "count=3&before=708");
    const std::string newest = get("/api/v1/draws/newest").etag;
    struct Case {
        std::string_view path;
        std::string_view query;
        std::string ifNoneMatch;
        int status;
    };
    // A tag matches whether given alone, inside a list in its W/ form, or as "*". A different
    // count gives a different tag. The strong "710" matches the weak W/"710", so tags are compared
    // weakly.
    const std::array cases = {
        Case{"/api/v1/draws", "count=3&before=708", page.etag, 304},
        Case{"/api/v1/draws", "count=3&before=708", "\"x\", W/" + page.etag, 304},
        Case{"/api/v1/draws", "count=3&before=708", "*", 304},
        Case{"/api/v1/draws", "count=4&before=708", page.etag, 200},
        Case{"/api/v1/draws/newest", "", newest, 304},
        Case{"/api/v1/draws/newest", "", "\"710\"", 304},
        Case{"/api/v1/draws/newest", "", "\"709\"", 200},
    };
    for (const auto& [path, query, ifNoneMatch, status] : cases) {
        const HttpReply reply = get(path, query, ifNoneMatch);
        EXPECT_EQ(reply.status, status) << path << "?" << query << " " << ifNoneMatch;
        EXPECT_FALSE(reply.etag.empty());
        EXPECT_EQ(reply.body.empty(), status == 304);
    }
    // A new draw changes the newest tag, so the old one no longer earns a 304.
    cache.assign({{711, "2017-07-14 10:45:00", "01,02,03,04,05,06,07,08,09,10"}});
    EXPECT_EQ(get("/api/v1/draws/newest", "", newest).status, 200);
}

}  // namespace
}  // namespace pk10
