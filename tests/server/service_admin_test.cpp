// The admin port of the real service: /healthz follows the freshness of the draws, /metrics
// counts what the public ports answered.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>

#include "server/service_health.h"
#include "tests/support/draw_service_fixture.h"
#include "tests/support/loopback_http_client.h"
#include "tests/support/promtool.h"
#include "tests/support/raw_service_poster.h"
#include "tests/support/temporary_folder.h"

namespace pk10 {
namespace {

using testing::DrawServiceFixture;
using testing::LoopbackHttpClient;
using testing::RawPoster;
using Client = testing::ServiceTestClient;

// A wall clock the test moves while the service's threads read it.
class MovableClock final : public Clock {
public:
    // Reads the atomic so that the test thread can move it while the service's threads read it.
    std::int64_t unixNow() const override { return now; }
    // Returns a fixed offset of eight hours east of UTC for every instant.
    std::int32_t utcOffsetAt(std::int64_t) const override { return 8 * 3600; }
    std::atomic<std::int64_t> now{1'500'000'000};
};

// The value of one series ("name{labels}" as written), or -1 when it is not there.
double sampleOf(const std::string& metrics, const std::string& series) {
    // The key is matched only at a line start and only when followed by a space. Because of that,
    // a longer name or a labelled series with the same prefix doesn't match, but a series on the
    // very first line is never found.
    const std::string key = "\n" + series + " ";
    const std::size_t at = metrics.find(key);
    // strtod parses the value after the space. Tests compare against -1 to check that a series is
    // absent.
    return at == std::string::npos ? -1 : std::strtod(metrics.c_str() + at + key.size(), nullptr);
}

// Port 0 is set here, and adminPort() is later checked to be above 0, so tests read the real port
// back rather than fixing one.
DrawServiceFixture::Settings withAdminPort() {
    DrawServiceFixture::Settings settings;
    settings.adminPort = 0;
    return settings;
}

// Writes the labels in the order port, route, status, which is how the series appear in the text.
std::string requestsOf(const std::string& port, const std::string& route, int status) {
    return "pk10_http_requests_total{port=\"" + port + "\",route=\"" + route + "\",status=\"" +
           std::to_string(status) + "\"}";
}

TEST(ServiceAdmin, HealthzIsOkWithFreshDrawsAndSaysWhyOnceTheyAreStale) {
    // A replay that is all history: no draw comes after it, so the clock alone makes it stale.
    testing::TemporaryFolder folder;
    const std::string replay = (folder.path / "replay.csv").string();
    {
        std::ofstream out(replay);
        out << "period,numbers\n";
        for (int i = 0; i < 20; ++i) {
            // The periods run from 300 to 319, so 319 is the newest, as the stale body and
            // pk10_newest_period expect.
            out << 300 + i << ",\"01,02,03,04,05,06,07,08,09,10\"\n";
        }
    }
    MovableClock clock;
    DrawServiceFixture::Settings settings = withAdminPort();
    settings.replayFile = replay;
    settings.clock = &clock;
    DrawServiceFixture service(settings);
    ASSERT_TRUE(service.ok()) << service.error();
    ASSERT_GT(service.adminPort(), 0);
    LoopbackHttpClient admin(service.adminPort());

    const auto fresh = admin.get("/healthz");
    ASSERT_TRUE(fresh);
    EXPECT_EQ(fresh->status, 200) << fresh->body;

    // Within the margin the draws are still fresh: a store out of reach for one interval
    // does not take the replica out.
    clock.now += 2 * 300 + kStaleSlackSeconds - 1;
    const auto late = admin.get("/healthz");
    ASSERT_TRUE(late);
    EXPECT_EQ(late->status, 200) << late->body;

    // This single second is what takes the age to 2 * 300 + kStaleSlackSeconds, so health turns to
    // 503 exactly at that age. The cache age reported below equals the total the clock moved, so
    // the age counts from the clock value when the service started.
    clock.now += 1;
    const auto stale = admin.get("/healthz");
    ASSERT_TRUE(stale);
    EXPECT_EQ(stale->status, 503);
    EXPECT_NE(stale->body.find("stale"), std::string::npos) << stale->body;
    EXPECT_NE(stale->body.find("319"), std::string::npos) << stale->body;

    const auto metrics = admin.get("/metrics");
    ASSERT_TRUE(metrics);
    EXPECT_EQ(sampleOf(metrics->body, "pk10_healthy"), 0);
    EXPECT_EQ(sampleOf(metrics->body, "pk10_newest_period"), 319);
    EXPECT_EQ(sampleOf(metrics->body, "pk10_draw_cache_age_seconds"), 2 * 300 + kStaleSlackSeconds);
    // Unknown paths on the admin port get a 404.
    EXPECT_EQ(admin.get("/nothing")->status, 404);
}

class ServiceMetrics : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(service.ok()) << service.error();
        ASSERT_GT(service.adminPort(), 0);
    }
    // Checks status and content type on every fetch. With no reply it returns empty, which makes
    // every sampleOf give -1.
    std::string metrics() {
        const auto reply = admin.get("/metrics");
        EXPECT_TRUE(reply);
        if (!reply) {
            return {};
        }
        EXPECT_EQ(reply->status, 200);
        EXPECT_EQ(reply->header("Content-Type"), "text/plain; version=0.0.4; charset=utf-8");
        return reply->body;
    }

    // service is declared before admin, so it is built first and admin can read its port.
    DrawServiceFixture service{withAdminPort()};
    LoopbackHttpClient admin{service.adminPort()};
};

TEST_F(ServiceMetrics, CountersMoveWithTheRequestsAnswered) {
    const std::string before = metrics();
    EXPECT_EQ(sampleOf(before, "pk10_healthy"), 1);
    EXPECT_EQ(sampleOf(before, "pk10_draw_source"), 1);
    // A series that was never counted is left out entirely, so -1 here and not 0.
    EXPECT_EQ(sampleOf(before, requestsOf("draw", "newestdraw", 200)), -1);

    Client c;
    ASSERT_TRUE(c.client.init(service.initUrl(), 1112)) << c.client.lastError();
    std::vector<std::string> fields;
    ASSERT_TRUE(c.client.newestDraw(fields));
    RawPoster raw(service.drawBaseUrl());
    const auto [key, cookie] = raw.callKey();
    // The refused call still counts as status 200 for select_draw, and its errcode only shows in
    // the body and in pk10_refused_calls_total.
    const auto& [refusedCall, errcode] = testing::kRefusedCalls[2];  // select_draw, 1009
    EXPECT_EQ(raw.post("/draw.php", RawPoster::functionBody(refusedCall, key), cookie)
                  .memberText("errcode"),
              errcode);
    // Keeping this connection open is what lets pk10_http_open_connections for draw be at least 1
    // below.
    LoopbackHttpClient page(service.drawPort());  // stays open
    ASSERT_TRUE(page.get("/newphase.php"));

    // A request is counted just after its reply is sent, so the client may read the reply
    // first.
    const std::string draws = "pk10_http_request_duration_seconds_count{port=\"draw\"}";
    std::string after = metrics();
    // Polls for up to about 2 s (100 × 20 ms). The draw total of 5 is GETRAND twice, newestdraw,
    // select_draw and newphase.
    for (int i = 0; i < 100 && sampleOf(after, draws) < 5; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        after = metrics();
    }
    EXPECT_EQ(sampleOf(after, requestsOf("init", "GETRAND", 200)), 1) << after;
    EXPECT_EQ(sampleOf(after, requestsOf("init", "init", 200)), 1) << after;
    EXPECT_EQ(sampleOf(after, requestsOf("draw", "GETRAND", 200)), 2) << after;
    EXPECT_EQ(sampleOf(after, requestsOf("draw", "newestdraw", 200)), 1) << after;
    EXPECT_EQ(sampleOf(after, requestsOf("draw", "select_draw", 200)), 1) << after;
    EXPECT_EQ(sampleOf(after, requestsOf("draw", "newphase", 200)), 1) << after;
    EXPECT_EQ(sampleOf(after, "pk10_refused_calls_total{errcode=\"" + std::string(errcode) + "\"}"),
              1);
    // Unlike the request series, this errcode is written as 0 even though it was never counted.
    EXPECT_EQ(sampleOf(after, "pk10_refused_calls_total{errcode=\"1004\"}"), 0);
    EXPECT_GE(sampleOf(after, "pk10_http_open_connections{port=\"draw\"}"), 1);
    EXPECT_EQ(sampleOf(after, draws), 5);
    EXPECT_EQ(sampleOf(after, "pk10_http_refused_connections_total{port=\"draw\"}"), 0);
}

// The init call first makes sure request series exist, so the check sees more than empty counters.
// An empty string from promtoolFinds means no findings.
TEST_F(ServiceMetrics, PassPromtool) {
    if (!testing::havePromtool()) {
        GTEST_SKIP() << "promtool is not installed (Debian package prometheus)";
    }
    Client c;
    ASSERT_TRUE(c.client.init(service.initUrl(), 1112)) << c.client.lastError();
    testing::TemporaryFolder folder;
    const auto file = folder.path / "metrics.txt";
    std::ofstream(file) << metrics();
    EXPECT_EQ(testing::promtoolFinds("metrics", file), "");
}

}  // namespace
}  // namespace pk10
