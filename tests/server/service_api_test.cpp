// The JSON read API of the draw port, on the real service over loopback sockets.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <unistd.h>
#include <algorithm>
#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "base/text_rules.h"
#include "draws/draw_csv.h"
#include "protocol/service_client.h"
#include "server/draw_service.h"
#include "tests/support/draw_service_fixture.h"
#include "tests/support/fake_time.h"
#include "tests/support/loopback_http_client.h"
#include "tests/support/raw_service_poster.h"
#include "tests/support/temporary_folder.h"

namespace pk10 {
namespace {

using testing::DrawServiceFixture;
using testing::LoopbackHttpClient;
using Json = nlohmann::json;

// Every reply on the API carries this type, error replies included.
constexpr std::string_view kJson = "application/json; charset=utf-8";

class ServiceApi : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(service.ok()) << service.error(); }

    DrawServiceFixture service;
    // http is declared after service, so it is built once the draw port is known.
    LoopbackHttpClient http{service.drawPort()};
};

TEST_F(ServiceApi, AnswersEveryRequestWithJson) {
    struct Case {
        std::string method;
        std::string target;
        int status;
        std::string_view bodyHolds;
    };
    // count is accepted up to 500 and rejected at 501. With 500, next_before is null, so one page
    // holds all of this fixture's draws. For the CSV, from must be a zero-padded real calendar
    // day, to may not come before it, and no parameter may appear twice. Unknown parameters are
    // named in the error.
    const std::array cases = {
        Case{"GET", "/api/v1/draws/newest", 200, R"("next_period":)"},
        Case{"GET", "/api/v1/draws", 200, R"("next_before":)"},
        Case{"GET", "/api/v1/draws?count=500", 200, R"("next_before":null)"},
        Case{"GET", "/api/v1/draws?count=501", 400, R"({"error":"count must be)"},
        Case{"GET", "/api/v1/draws?count=ten", 400, R"({"error":"count must be)"},
        Case{"GET", "/api/v1/draws?before=soon", 400, R"({"error":"before must be a period"})"},
        Case{"GET", "/api/v1/draws?page=2", 400, R"({"error":"unknown parameter: page"})"},
        Case{"GET", "/api/v1/nothing", 404, R"({"error":"not found"})"},
        Case{"GET", "/api/v1/draws.csv", 400, R"({"error":"from is required)"},
        Case{"GET", "/api/v1/draws.csv?from=2016-9-8", 400, R"({"error":"from must be a day)"},
        Case{"GET", "/api/v1/draws.csv?from=2016-02-30", 400, R"({"error":"from must be a day)"},
        Case{"GET", "/api/v1/draws.csv?from=2016-09-08&to=2016-09-07", 400,
             R"({"error":"to must not be before from"})"},
        Case{"GET", "/api/v1/draws.csv?from=2016-09-08&from=2016-09-08", 400,
             R"({"error":"from is given twice"})"},
        Case{"GET", "/api/v1/draws.csv?day=2016-09-08", 400,
             R"({"error":"unknown parameter: day"})"},
        Case{"POST", "/api/v1/draws", 405, R"({"error":"method not allowed)"},
        Case{"DELETE", "/api/v1/draws/newest", 405, R"({"error":"method not allowed)"},
    };
    for (const auto& [method, target, status, bodyHolds] : cases) {
        const auto reply = http.request(method, target);
        ASSERT_TRUE(reply) << method << " " << target;
        EXPECT_EQ(reply->status, status) << method << " " << target;
        EXPECT_EQ(reply->header("Content-Type"), kJson) << target;
        EXPECT_NE(reply->body.find(bodyHolds), std::string::npos) << target << "\n"
                                                                  << reply->body.substr(0, 300);
        // Every body, errors included, has to parse as JSON.
        EXPECT_TRUE(Json::accept(reply->body)) << reply->body;
        // An Allow header appears exactly when the status is 405.
        EXPECT_EQ(reply->header("Allow").empty(), status != 405) << target;
    }
    // The protocol's own pages are as they were.
    const auto phase = http.get("/newphase.php");
    ASSERT_TRUE(phase);
    EXPECT_EQ(phase->header("Content-Type"), "text/plain; charset=utf-8");
    // The API's tagging doesn't reach the protocol's pages.
    EXPECT_EQ(phase->header("ETag"), "");
    EXPECT_EQ(http.get("/nothing")->status, 404);
}

TEST_F(ServiceApi, PagesReachTheEndWithEveryDrawOnce) {
    // This single page of up to 500 is the reference order that every paged walk must reproduce.
    const auto all = http.get("/api/v1/draws?count=500");
    ASSERT_TRUE(all);
    const Json everything = Json::parse(all->body);
    const std::size_t held = everything["draws"].size();
    ASSERT_GT(held, 0U);

    // For each page size, following next_before must yield the same periods in the same order with
    // none missing or repeated.
    for (const int count : {1, 7, 100, 500}) {
        std::vector<std::int64_t> seen;
        std::string target = "/api/v1/draws?count=" + std::to_string(count);
        // At most held + 1 pages are read. A chain that never reaches null ends the loop and then
        // fails the size check.
        for (std::size_t pages = 0; pages <= held; ++pages) {
            const auto reply = http.get(target);
            ASSERT_TRUE(reply);
            ASSERT_EQ(reply->status, 200) << target << reply->body;
            const Json page = Json::parse(reply->body);
            EXPECT_LE(page["draws"].size(), static_cast<std::size_t>(count));
            for (const Json& draw : page["draws"]) {
                seen.push_back(draw["period"].get<std::int64_t>());
                EXPECT_EQ(draw["numbers"].size(), 10U);
            }
            if (page["next_before"].is_null()) {
                break;
            }
            // next_before is the last period already seen, and the no-repeat check below then
            // shows that before excludes it.
            EXPECT_EQ(page["next_before"].get<std::int64_t>(), seen.back());
            target = "/api/v1/draws?count=" + std::to_string(count) +
                     "&before=" + std::to_string(page["next_before"].get<std::int64_t>());
        }
        ASSERT_EQ(seen.size(), held) << count;
        for (std::size_t i = 0; i < held; ++i) {
            EXPECT_EQ(seen[i], everything["draws"][i]["period"].get<std::int64_t>()) << count;
        }
        EXPECT_EQ(std::set<std::int64_t>(seen.begin(), seen.end()).size(), held);
    }
}

TEST_F(ServiceApi, AKnownTagIsA304) {
    for (const char* target : {"/api/v1/draws/newest", "/api/v1/draws?count=5"}) {
        const auto first = http.get(target);
        ASSERT_TRUE(first);
        const std::string etag = first->header("ETag");
        // Both the newest draw and a list page carry a tag. A matching If-None-Match gets a 304
        // with an empty body and the same tag, while any other tag gets a full 200.
        ASSERT_FALSE(etag.empty()) << target;
        EXPECT_EQ(first->header("Cache-Control"), "no-cache") << target;
        const auto again = http.request("GET", target, {}, {{"If-None-Match", etag}});
        ASSERT_TRUE(again);
        EXPECT_EQ(again->status, 304) << target;
        EXPECT_EQ(again->body, "");
        EXPECT_EQ(again->header("ETag"), etag);
        const auto other = http.request("GET", target, {}, {{"If-None-Match", "\"other\""}});
        ASSERT_TRUE(other);
        EXPECT_EQ(other->status, 200) << target;
    }
    // A full page behind the newest never changes.
    const Json newest = Json::parse(http.get("/api/v1/draws/newest")->body);
    // With before set to newest minus 10 and count 5, the page lies entirely below the newest draw
    // and gets the day-long immutable policy.
    const auto old = http.get("/api/v1/draws?count=5&before=" +
                              std::to_string(newest["period"].get<std::int64_t>() - 10));
    ASSERT_TRUE(old);
    EXPECT_EQ(old->header("Cache-Control"), "public, max-age=86400, immutable");
}

// On Beijing PK10's calendar, a minute after the day's last draw, on a server in UTC: the
// protocol's line and the API name the next morning's first draw, in Beijing time.
TEST(ServiceOnAGame, TheNextDrawAcrossTheNightComesFromTheCalendar) {
    testing::FakeClock clock;
    // Offset 0 puts the server's local zone at UTC, so the +08:00 in the replies comes from the
    // game's calendar, not from the clock.
    clock.offset = 0;
    clock.now = 1473177480;  // 2016-09-06 23:58:00 in Beijing
    DrawServiceFixture::Settings settings;
    settings.game = PK10_SOURCE_DIR "/server/games/bjpk10.toml";
    settings.clock = &clock;
    DrawServiceFixture service(settings);
    ASSERT_TRUE(service.ok()) << service.error();

    testing::ServiceTestClient c;
    ASSERT_TRUE(c.client.init(service.initUrl(), 1112)) << c.client.lastError();
    std::vector<std::string> fields;
    ASSERT_TRUE(c.client.newestDraw(fields));
    // From the comparisons below: field 1 is the newest period, field 2 is its time, field 5 is
    // the next period, field 6 is the server time and field 7 is the time of the next draw. The
    // next draw falls on the next morning rather than one interval later.
    ASSERT_EQ(fields.size(), 8U);
    EXPECT_EQ(fields[1], "574397");
    EXPECT_EQ(fields[2], "2016-09-06 23:57:00");
    EXPECT_EQ(fields[5], "574398");
    EXPECT_EQ(fields[6], "2016-09-06 23:58:00");
    EXPECT_EQ(fields[7], "2016-09-07 09:07:00");

    LoopbackHttpClient http(service.drawPort());
    const Json newest = Json::parse(http.get("/api/v1/draws/newest")->body);
    EXPECT_EQ(newest["period"], 574397);
    EXPECT_EQ(newest["next_period"], 574398);
    EXPECT_EQ(newest["next_at"], "2016-09-07T09:07:00+08:00");
    EXPECT_EQ(newest["server_time"], "2016-09-06T23:58:00+08:00");
}

TEST_F(ServiceApi, TheNewestMatchesTheProtocolsNewestDrawLine) {
    testing::ServiceTestClient c;
    ASSERT_TRUE(c.client.init(service.initUrl(), 1112)) << c.client.lastError();
    std::vector<std::string> fields;
    ASSERT_TRUE(c.client.newestDraw(fields));
    ASSERT_EQ(fields.size(), 8U);
    const auto reply = http.get("/api/v1/draws/newest");
    ASSERT_TRUE(reply);
    ASSERT_EQ(reply->status, 200);
    const Json newest = Json::parse(reply->body);

    EXPECT_EQ(newest["period"].get<std::int64_t>(), std::stoll(fields[1]));
    std::vector<int> cars;
    // Field 3 holds the drawn numbers, separated by commas.
    for (const std::string& car : splitText(fields[3], ",")) {
        cars.push_back(std::stoi(car));
    }
    EXPECT_EQ(newest["numbers"].get<std::vector<int>>(), cars);
    EXPECT_EQ(newest["next_period"].get<std::int64_t>(), std::stoll(fields[5]));
    // The line's local times, written as RFC 3339 with the service's offset.
    const auto local = [](std::string text) { return text.replace(10, 1, "T"); };
    const std::string drawnAt = newest["drawn_at"].get<std::string>();
    const std::string nextAt = newest["next_at"].get<std::string>();
    EXPECT_EQ(drawnAt.substr(0, 19), local(fields[2]));
    EXPECT_EQ(nextAt.substr(0, 19), local(fields[7]));
    for (const std::string& time : {drawnAt, nextAt, newest["server_time"].get<std::string>()}) {
        // 25 characters are 19 for date and time plus "+hh:mm", which puts the sign at index 19
        // and the colon at 22.
        ASSERT_EQ(time.size(), 25U) << time;
        EXPECT_TRUE((time[19] == '+' || time[19] == '-') && time[22] == ':') << time;
    }
}

// The browser page beside the API: the root and /web lead to it, its assets are compressed
// when the client takes that, and the protocol's pages are as they were.
TEST(ServiceWeb, ServesThePageUnderWeb) {
    testing::TemporaryFolder web;
    std::ofstream(web.path / "index.html") << "<!doctype html><title>PK10</title>";
    std::filesystem::create_directories(web.path / "assets");
    std::ofstream(web.path / "assets" / "app-1a2b.js") << std::string(2000, ' ');
    std::ofstream(web.path / "assets" / "app-1a2b.js.gz") << std::string(100, 'z');
    DrawServiceFixture::Settings settings;
    settings.webDir = web.path.string();
    DrawServiceFixture service(settings);
    ASSERT_TRUE(service.ok()) << service.error();
    LoopbackHttpClient http(service.drawPort());
    // Both the root and /web answer with a 301 to /web/, and /web/ serves index.html with
    // no-cache.
    for (const char* target : {"/", "/web"}) {
        const auto moved = http.get(target);
        ASSERT_TRUE(moved);
        EXPECT_EQ(moved->status, 301) << target;
        EXPECT_EQ(moved->header("Location"), "/web/") << target;
    }
    const auto page = http.get("/web/");
    ASSERT_TRUE(page);
    EXPECT_EQ(page->status, 200);
    EXPECT_EQ(page->body, "<!doctype html><title>PK10</title>");
    EXPECT_EQ(page->header("Cache-Control"), "no-cache");
    // The asset has a gzip sibling, so with gzip accepted the sibling's bytes are sent under the
    // year-long immutable policy.
    const auto script =
        http.request("GET", "/web/assets/app-1a2b.js", {}, {{"Accept-Encoding", "gzip"}});
    ASSERT_TRUE(script);
    EXPECT_EQ(script->header("Content-Encoding"), "gzip");
    EXPECT_EQ(script->body, std::string(100, 'z'));
    EXPECT_EQ(script->header("Cache-Control"), "public, max-age=31536000, immutable");
    EXPECT_EQ(http.get("/web/missing.js")->status, 404);
    // A POST to the root reaches the protocol's handler, not the redirect.
    EXPECT_NE(http.request("POST", "/", "{}")->status, 301);  // the protocol's own
}

// A service whose store holds a real history from a draw file, more than the cache keeps.
class ServiceHistory : public ::testing::Test {
protected:
    static constexpr const char* kDrawFile = PK10_SOURCE_DIR "/data/pk10-draws-2016.csv";

    // Imports the draw file once into a SQLite file in a per-process temporary folder, and every
    // test in the suite shares it. The pid in the name keeps parallel test processes apart,
    // importDraws returns 0 on success, and its output goes to /dev/null.
    static void SetUpTestSuite() {
        folder_ = new std::filesystem::path(std::filesystem::temp_directory_path() /
                                            ("pk10-history-test-" + std::to_string(::getpid())));
        std::filesystem::create_directories(*folder_);
        ServiceOptions options;
        options.dbPath = (*folder_ / "draws.sqlite").string();
        std::FILE* quiet = std::fopen("/dev/null", "w");
        ASSERT_EQ(importDraws(options, kDrawFile, quiet), 0);
        std::fclose(quiet);
    }
    // remove_all is given an error_code, so a failed cleanup doesn't throw. The heap path is then
    // released.
    static void TearDownTestSuite() {
        std::error_code ec;
        std::filesystem::remove_all(*folder_, ec);
        delete folder_;
    }
    void SetUp() override { ASSERT_TRUE(service.ok()) << service.error(); }

    // The draw file's lines of the days from `from` to `to`, under its header.
    static std::string fileDays(std::string_view from, std::string_view to) {
        std::ifstream in(kDrawFile);
        std::string line;
        std::getline(in, line);
        std::string out = line + "\n";
        while (std::getline(in, line)) {
            // Takes the 10 characters after the first comma as the day. Zero-padded days compare
            // as strings in date order, so the range test works without parsing.
            const std::string_view day = std::string_view(line).substr(line.find(',') + 1, 10);
            if (day >= from && day <= to) {
                out += line + "\n";
            }
        }
        return out;
    }

    static inline std::filesystem::path* folder_ = nullptr;
    // folder_ must already be set, which SetUpTestSuite does before any fixture is built.
    static DrawServiceFixture::Settings withHistory() {
        DrawServiceFixture::Settings settings;
        settings.dbPath = (*folder_ / "draws.sqlite").string();
        return settings;
    }

    DrawServiceFixture service{withHistory()};
    LoopbackHttpClient http{service.drawPort()};
};

TEST_F(ServiceHistory, TheCsvOfDaysIsTheDrawFileOfThoseDays) {
    struct Case {
        std::string from;
        std::string to;
    };
    // One day; a day of 179 draws, past one read step; the whole file; a day without draws.
    for (const auto& [from, to] : {Case{"2016-09-08", "2016-09-08"}, Case{"2016-09-06", ""},
                                   Case{"2016-09-01", "2016-10-31"}, Case{"2016-09-14", ""}}) {
        // An empty to asks for the from day alone, and fileDays gets from in its place.
        const std::string target =
            "/api/v1/draws.csv?from=" + from + (to.empty() ? "" : "&to=" + to);
        const auto reply = http.get(target);
        ASSERT_TRUE(reply) << target;  // a reply cut short is none
        ASSERT_EQ(reply->status, 200) << target << reply->body;
        EXPECT_EQ(reply->header("Content-Type"), "text/csv; charset=utf-8");
        EXPECT_EQ(reply->header("Transfer-Encoding"), "chunked");
        EXPECT_NE(reply->header("Content-Disposition").find("pk10-draws-" + from),
                  std::string::npos);
        EXPECT_EQ(reply->header("Cache-Control"), "public, max-age=3600");
        // The body must equal the file's lines for those days byte for byte, header included. A
        // day without draws therefore gives the header line alone.
        EXPECT_EQ(reply->body, fileDays(from, to.empty() ? from : to)) << target;
    }
    // What pk10-plan reads.
    const auto all = http.get("/api/v1/draws.csv?from=2016-09-01&to=2016-10-31");
    ASSERT_TRUE(all);
    std::istringstream file(all->body);
    // The whole-range reply parses as a draw file of 2621 draws.
    const Result<std::vector<Draw>> draws = readDrawCsv(file);
    ASSERT_TRUE(draws) << draws.error();
    EXPECT_EQ(draws->size(), 2621U);
}

TEST_F(ServiceHistory, PagesGoPastTheCacheToTheFirstDraw) {
    std::vector<std::int64_t> seen;
    std::string target = "/api/v1/draws?count=500";
    std::string storedTarget;
    std::string storedTag;
    // Up to 20 pages of 500 are read backwards until next_before is null. The last chunked page's
    // target and tag are kept for the 304 check.
    for (int pages = 0; pages < 20; ++pages) {
        const auto reply = http.get(target);
        ASSERT_TRUE(reply) << target;
        ASSERT_EQ(reply->status, 200) << target << reply->body;
        const Json page = Json::parse(reply->body);
        for (const Json& draw : page["draws"]) {
            seen.push_back(draw["period"].get<std::int64_t>());
        }
        if (page["next_before"].is_null()) {
            break;
        }
        if (reply->header("Transfer-Encoding") == "chunked") {
            storedTarget = target;
            storedTag = reply->header("ETag");
        }
        target = "/api/v1/draws?count=500&before=" +
                 std::to_string(page["next_before"].get<std::int64_t>());
    }
    ASSERT_GE(seen.size(), 2621U);
    EXPECT_EQ(seen.back(), 574350);  // the file's first period
    // is_sorted over the reversed range means the periods never increase, and the set check below
    // rules out repeats.
    EXPECT_TRUE(std::is_sorted(seen.rbegin(), seen.rend()));
    EXPECT_EQ(std::set<std::int64_t>(seen.begin(), seen.end()).size(), seen.size());
    // A page read from the store is fixed too: its tag needs no read.
    ASSERT_FALSE(storedTag.empty());
    // A page read from the store also answers a matching tag with a 304 and keeps the day-long
    // immutable policy.
    const auto again = http.request("GET", storedTarget, {}, {{"If-None-Match", storedTag}});
    ASSERT_TRUE(again);
    EXPECT_EQ(again->status, 304);
    EXPECT_EQ(again->header("Cache-Control"), "public, max-age=86400, immutable");
}

}  // namespace
}  // namespace pk10
