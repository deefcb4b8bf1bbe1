// The JSON read API of the draw port, on the real service over loopback sockets.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <array>
#include <set>
#include <string>
#include <vector>

#include "base/text_rules.h"
#include "protocol/service_client.h"
#include "tests/support/draw_service_fixture.h"
#include "tests/support/loopback_http_client.h"
#include "tests/support/raw_service_poster.h"

namespace pk10 {
namespace {

using testing::DrawServiceFixture;
using testing::LoopbackHttpClient;
using Json = nlohmann::json;

constexpr std::string_view kJson = "application/json; charset=utf-8";

class ServiceApi : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(service.ok()) << service.error(); }

    DrawServiceFixture service;
    LoopbackHttpClient http{service.drawPort()};
};

TEST_F(ServiceApi, AnswersEveryRequestWithJson) {
    struct Case {
        std::string method;
        std::string target;
        int status;
        std::string_view bodyHolds;
    };
    const std::array cases = {
        Case{"GET", "/api/v1/draws/newest", 200, R"("next_period":)"},
        Case{"GET", "/api/v1/draws", 200, R"("next_before":)"},
        Case{"GET", "/api/v1/draws?count=500", 200, R"("next_before":null)"},
        Case{"GET", "/api/v1/draws?count=501", 400, R"({"error":"count must be)"},
        Case{"GET", "/api/v1/draws?count=ten", 400, R"({"error":"count must be)"},
        Case{"GET", "/api/v1/draws?before=soon", 400, R"({"error":"before must be a period"})"},
        Case{"GET", "/api/v1/draws?page=2", 400, R"({"error":"unknown parameter: page"})"},
        Case{"GET", "/api/v1/nothing", 404, R"({"error":"not found"})"},
        Case{"POST", "/api/v1/draws", 405, R"({"error":"method not allowed)"},
        Case{"DELETE", "/api/v1/draws/newest", 405, R"({"error":"method not allowed)"},
    };
    for (const auto& [method, target, status, bodyHolds] : cases) {
        const auto reply = http.request(method, target);
        ASSERT_TRUE(reply) << method << " " << target;
        EXPECT_EQ(reply->status, status) << method << " " << target;
        EXPECT_EQ(reply->header("Content-Type"), kJson) << target;
        EXPECT_NE(reply->body.find(bodyHolds), std::string::npos) << target << "\n" << reply->body;
        EXPECT_TRUE(Json::accept(reply->body)) << reply->body;
        EXPECT_EQ(reply->header("Allow").empty(), status != 405) << target;
    }
    // The protocol's own pages are as they were.
    const auto phase = http.get("/newphase.php");
    ASSERT_TRUE(phase);
    EXPECT_EQ(phase->header("Content-Type"), "text/plain; charset=utf-8");
    EXPECT_EQ(phase->header("ETag"), "");
    EXPECT_EQ(http.get("/nothing")->status, 404);
}

TEST_F(ServiceApi, PagesReachTheEndWithEveryDrawOnce) {
    const auto all = http.get("/api/v1/draws?count=500");
    ASSERT_TRUE(all);
    const Json everything = Json::parse(all->body);
    const std::size_t held = everything["draws"].size();
    ASSERT_GT(held, 0U);

    for (const int count : {1, 7, 100, 500}) {
        std::vector<std::int64_t> seen;
        std::string target = "/api/v1/draws?count=" + std::to_string(count);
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
    for (const char* target :
         {"/api/v1/draws/newest", "/api/v1/draws?count=5", "/api/v1/draws?count=5&before=1"}) {
        const auto first = http.get(target);
        ASSERT_TRUE(first);
        const std::string etag = first->header("ETag");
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
    const auto old = http.get("/api/v1/draws?count=5&before=" +
                              std::to_string(newest["period"].get<std::int64_t>() - 10));
    ASSERT_TRUE(old);
    EXPECT_EQ(old->header("Cache-Control"), "public, max-age=86400, immutable");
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
        ASSERT_EQ(time.size(), 25U) << time;
        EXPECT_TRUE((time[19] == '+' || time[19] == '-') && time[22] == ':') << time;
    }
}

}  // namespace
}  // namespace pk10
