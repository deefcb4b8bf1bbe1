// The service following a game from upstream result feeds on loopback: scripted public feeds
// and another pk10-service, on a game that draws every two seconds of real time.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <memory>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "server/draw_service.h"
#include "server/http/metric_names.h"
#include "tests/support/draw_service_fixture.h"
#include "tests/support/fake_result_feed.h"
#include "tests/support/loopback_http_client.h"
#include "tests/support/promtool.h"
#include "tests/support/temporary_folder.h"
#include "tests/support/test_certificates.h"
#include "tests/support/tls_front.h"

namespace pk10 {
namespace {

using testing::DrawServiceFixture;
using testing::FakeResultFeed;
using testing::LoopbackHttpClient;
using testing::trueNumbers;
using testing::wrongNumbers;
using Json = nlohmann::json;

// Joins the numbers of a served draw's JSON array with commas, each passed through twoDigits, so
// the result compares as text with trueNumbers or wrongNumbers. The comma goes in only once text
// is non-empty, so an empty array gives "".
std::string numbersText(const Json& numbers) {
    std::string text;
    for (const Json& car : numbers) {
        text += (text.empty() ? "" : ",") + twoDigits(car.get<int>());
    }
    return text;
}

// True once `done` holds, false when `seconds` ran out first.
bool waitUntil(const std::function<bool()>& done, int seconds) {
    // The wait is measured on steady_clock, so a change to the wall clock during a test cannot
    // shorten or stretch it.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (std::chrono::steady_clock::now() < until) {
        if (done()) {
            return true;
        }
        // Polls every 100 ms. The check after the loop lets a condition that turned true during
        // the last sleep still count as met.
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return done();
}

class ServiceUpstreamTest : public ::testing::Test {
protected:
    // Writes the two-second game's calendar into the per-test folder before each test. Every
    // service started through follow, and the operator's options, load it by that path.
    void SetUp() override { std::ofstream(calendar()) << testing::kTwoSecondGame.calendar(); }

    std::string calendar() const { return (folder.path / "twosecond.toml").string(); }

    // `dbPath`: a store kept across services; "" a fresh one.
    std::unique_ptr<DrawServiceFixture> follow(std::vector<std::string> upstreams, int quorum = 0,
                                               std::string dbPath = {}) {
        DrawServiceFixture::Settings settings;
        settings.dbPath = std::move(dbPath);
        settings.adminPort = 0;
        settings.game = calendar();
        settings.upstreams = std::move(upstreams);
        settings.quorum = quorum;
        // EXPECT rather than ASSERT because gtest's fatal assertions only work in functions
        // returning void. Callers assert ok() themselves before relying on the service.
        auto service = std::make_unique<DrawServiceFixture>(settings);
        EXPECT_TRUE(service->ok()) << service->error();
        return service;
    }

    static std::optional<Json> get(int port, const std::string& target) {
        LoopbackHttpClient http(port);
        const auto reply = http.get(target);
        if (!reply || reply->status != 200) {
            return std::nullopt;
        }
        // Any missing reply or status other than 200 gives nullopt. Parsing has exceptions turned
        // off, so a body that is not JSON comes back as a discarded value instead of throwing.
        return Json::parse(reply->body, nullptr, false);
    }
    static std::optional<Json> newest(const DrawServiceFixture& service) {
        return get(service.drawPort(), "/api/v1/draws/newest");
    }
    static std::int64_t newestPeriod(const DrawServiceFixture& service) {
        const std::optional<Json> draw = newest(service);
        // 0 stands for nothing published yet, or a reply without "period". The waits written as
        // "newestPeriod > 0" therefore mean the service has published at least one draw.
        return draw && draw->contains("period") ? (*draw)["period"].get<std::int64_t>() : 0;
    }
    static std::string admin(const DrawServiceFixture& service, const std::string& target,
                             int* status = nullptr) {
        LoopbackHttpClient http(service.adminPort());
        const auto reply = http.get(target);
        // status is optional. When no reply came it is set to 0 and the body returned is empty.
        if (status != nullptr) {
            *status = reply ? reply->status : 0;
        }
        return reply ? reply->body : "";
    }
    // The value of one sample of /metrics, -1 when it is not there.
    static double metric(const DrawServiceFixture& service, const std::string& sample) {
        const std::string text = admin(service, "/metrics");
        // The search includes the preceding newline and the following space, so a sample name that
        // is only a prefix of a longer one does not match. For "\npk10_held_period 42\n", the
        // value starts after the newline, the name and the space, and stod reads 42. A sample on
        // the page's very first line has no newline before it and reads as -1.
        const std::size_t at = text.find("\n" + sample + " ");
        return at == std::string::npos ? -1 : std::stod(text.substr(at + sample.size() + 2));
    }
    // Every draw the service holds from its newest back `count`, oldest first.
    static std::vector<Json> recent(const DrawServiceFixture& service, int count) {
        const std::optional<Json> page =
            get(service.drawPort(), "/api/v1/draws?count=" + std::to_string(count));
        std::vector<Json> draws;
        // The page lists draws in the opposite order from the one wanted, so inserting each at the
        // front reverses it. A failed request gives an empty vector, which the callers' size
        // checks catch.
        if (page) {
            for (const Json& draw : (*page)["draws"]) {
                draws.insert(draws.begin(), draw);
            }
        }
        return draws;
    }

    // Per-test temporary folder holding the calendar and any stores the tests keep across
    // services.
    testing::TemporaryFolder folder;
};

TEST_F(ServiceUpstreamTest, ABadCalendarStopsTheStartNamingItsLine) {
    const std::string bad = (folder.path / "bad.toml").string();
    std::ofstream(bad) << "name = \"bad\"\ntime_zone = \"Asia/Shanghai\"\n[day]\n"
                          "first_draw = 25:00:00\n";
    for (const std::string& game : {bad, std::string("nosuchgame")}) {
        DrawServiceFixture::Settings settings;
        settings.game = game;
        DrawServiceFixture service(settings);
        ASSERT_FALSE(service.ok());
        EXPECT_NE(service.error().find(game == bad ? bad + ":4: " : "no game calendar named"),
                  std::string::npos)
            << service.error();
    }
}

TEST_F(ServiceUpstreamTest, PublishesWhatAQuorumOfFeedsAgreesOnAtTheCalendarsTimes) {
    // c reports every period wrongly, and a row that is no draw: it holds nothing up.
    FakeResultFeed a(FakeResultFeed::Shape::Rows);
    FakeResultFeed b(FakeResultFeed::Shape::PreDraw);
    // a serves rows and b the PreDraw shape, given unnamed. c's script returns a ranking with car
    // 01 twice on periods divisible by 5 and wrong numbers on every other period, so the true
    // draws can only come from a and b agreeing.
    FakeResultFeed c(FakeResultFeed::Shape::Rows, [](std::int64_t period) {
        return period % 5 == 0 ? std::optional<std::string>("01,01,02,03,04,05,06,07,08,09")
                               : std::optional<std::string>(wrongNumbers(period));
    });
    const auto service = follow({a.upstream(), b.upstream(/*named=*/false), c.upstream()});
    ASSERT_TRUE(service->ok());
    // The history the feeds agree on, then each new period as it falls due.
    const std::int64_t start = testing::kTwoSecondGame.periodAt(testing::unixNow());
    ASSERT_TRUE(waitUntil([&] { return newestPeriod(*service) >= start + 3; }, 20));
    const std::vector<Json> draws = recent(*service, 12);
    // Of the 12 asked for, at least 8 must be served. Each must carry the true numbers, follow its
    // predecessor by exactly one period and carry the calendar's due time.
    ASSERT_GE(draws.size(), 8u);
    for (std::size_t i = 0; i < draws.size(); ++i) {
        const std::int64_t period = draws[i]["period"];
        SCOPED_TRACE(period);
        EXPECT_EQ(numbersText(draws[i]["numbers"]), trueNumbers(period));
        // The calendar's time, not a feed's publish time.
        EXPECT_EQ(
            draws[i]["drawn_at"],
            formatCivilTime(testing::kTwoSecondGame.dueOf(period)).replace(10, 1, "T") + "+00:00");
        if (i > 0) {
            EXPECT_EQ(period, draws[i - 1]["period"].get<std::int64_t>() + 1);
        }
    }
    const Json last = newest(*service).value();
    EXPECT_EQ(last["next_period"], last["period"].get<std::int64_t>() + 1);
    EXPECT_EQ(
        last["next_at"],
        formatCivilTime(testing::kTwoSecondGame.dueOf(last["next_period"])).replace(10, 1, "T") +
            "+00:00");
    int status = 0;
    admin(*service, "/healthz", &status);
    EXPECT_EQ(status, 200);
    // The labels single out c: its wrong reports must show as disagreements and as rejections. a
    // must show none, b must have succeeded requests, and a's report lag histogram must have
    // samples.
    const std::string cName = "{upstream=\"" + c.name() + "\"}";
    EXPECT_GT(metric(*service, "pk10_upstream_disagreements_total" + cName), 0);
    EXPECT_GT(metric(*service, "pk10_upstream_rejected_total" + cName), 0);
    EXPECT_EQ(metric(*service, "pk10_upstream_disagreements_total{upstream=\"" + a.name() + "\"}"),
              0);
    EXPECT_GT(metric(*service,
                     "pk10_upstream_requests_total{upstream=\"" + b.name() + "\",result=\"ok\"}"),
              0);
    EXPECT_GT(
        metric(*service, "pk10_upstream_report_lag_seconds_count{upstream=\"" + a.name() + "\"}"),
        0);
    // Every family of the table, those of a following service after the others.
    const std::string page = admin(*service, "/metrics");
    std::vector<std::string> families;
    // Collects each family name from the "# TYPE" lines in page order. The list must equal kAll
    // followed by kFollowing exactly, so a missing, extra or reordered family fails.
    const std::regex type(R"((^|\n)# TYPE (\S+) )");
    for (auto it = std::sregex_iterator(page.begin(), page.end(), type);
         it != std::sregex_iterator(); ++it) {
        families.push_back((*it)[2]);
    }
    std::vector<std::string> table;
    for (const MetricFamily& family : metric_names::kAll) {
        table.emplace_back(family.name);
    }
    for (const MetricFamily& family : metric_names::kFollowing) {
        table.emplace_back(family.name);
    }
    EXPECT_EQ(families, table);
    // Only when promtool is installed. An empty string means its metrics check found nothing to
    // report.
    if (testing::havePromtool()) {
        const auto file = folder.path / "metrics.txt";
        std::ofstream(file) << page;
        EXPECT_EQ(testing::promtoolFinds("metrics", file), "");
    }
}

TEST_F(ServiceUpstreamTest, HoldsAPeriodTheFeedsDisagreeOnUntilOneCorrectsItself) {
    FakeResultFeed a(FakeResultFeed::Shape::Rows);
    // Four periods ahead leaves time for the history and a few live draws before b starts to
    // differ. Only at the disputed period do the two feeds report different numbers.
    const std::int64_t disputed = testing::kTwoSecondGame.periodAt(testing::unixNow()) + 4;
    FakeResultFeed b(FakeResultFeed::Shape::Rows, [disputed](std::int64_t period) {
        return period == disputed ? wrongNumbers(period) : trueNumbers(period);
    });
    const auto service = follow({a.upstream(), b.upstream()});  // both must agree
    ASSERT_TRUE(service->ok());
    // Something is published first, then the wait is for health to turn 503 once the disputed
    // period falls due without agreement.
    ASSERT_TRUE(waitUntil([&] { return newestPeriod(*service) > 0; }, 20));
    int status = 0;
    std::string health;
    ASSERT_TRUE(waitUntil(
        [&] {
            health = admin(*service, "/healthz", &status);
            return status == 503;
        },
        20));
    // The health body must name the held period and the two upstreams it needed. It must also
    // quote b's differing report.
    EXPECT_NE(health.find("period " + std::to_string(disputed) + " held: no 2 upstreams agree"),
              std::string::npos)
        << health;
    EXPECT_NE(health.find(b.name() + " reports " + wrongNumbers(disputed)), std::string::npos)
        << health;
    // Clients keep seeing the disputed period as due; nothing after it is published.
    std::this_thread::sleep_for(std::chrono::seconds(3));
    Json draw = newest(*service).value();
    EXPECT_EQ(draw["period"], disputed - 1);
    EXPECT_EQ(draw["next_period"], disputed);
    EXPECT_EQ(metric(*service, "pk10_held_period"), static_cast<double>(disputed));

    // Once b reports the true numbers, the held period must publish with them and health must
    // return to 200.
    b.setScript(trueNumbers);
    ASSERT_TRUE(waitUntil([&] { return newestPeriod(*service) > disputed; }, 10));
    admin(*service, "/healthz", &status);
    EXPECT_EQ(status, 200);
    const std::vector<Json> draws = recent(*service, 50);
    const auto published = std::find_if(draws.begin(), draws.end(),
                                        [&](const Json& d) { return d["period"] == disputed; });
    ASSERT_NE(published, draws.end());
    EXPECT_EQ(numbersText((*published)["numbers"]), trueNumbers(disputed));

    // A report against the published draw is counted and changes nothing.
    b.setScript([disputed](std::int64_t period) {
        return period == disputed ? wrongNumbers(period) : trueNumbers(period);
    });
    const std::string conflicts = "pk10_upstream_conflicts_total{upstream=\"" + b.name() + "\"}";
    ASSERT_TRUE(waitUntil([&] { return metric(*service, conflicts) > 0; }, 10));
    // before=disputed+1 with count=1 fetches exactly the disputed draw from the store, not
    // whatever is newest.
    const std::optional<Json> page = get(
        service->drawPort(), "/api/v1/draws?before=" + std::to_string(disputed + 1) + "&count=1");
    ASSERT_TRUE(page);
    EXPECT_EQ(numbersText((*page)["draws"][0]["numbers"]), trueNumbers(disputed));
}

TEST_F(ServiceUpstreamTest, FillsAPeriodTheFeedsSkippedBeforeAnyLaterOne) {
    // Both feeds leave one period out of their lists until two more periods are due.
    const std::int64_t skipped = testing::kTwoSecondGame.periodAt(testing::unixNow()) + 3;
    const auto script = [skipped](std::int64_t period) -> std::optional<std::string> {
        if (period == skipped &&
            testing::kTwoSecondGame.periodAt(testing::unixNow()) < skipped + 3) {
            return std::nullopt;
        }
        return trueNumbers(period);
    };
    FakeResultFeed a(FakeResultFeed::Shape::Rows, script);
    FakeResultFeed b(FakeResultFeed::Shape::PreDraw, script);
    const auto service = follow({a.upstream(), b.upstream()});
    ASSERT_TRUE(service->ok());
    // A client on the stream sees every period once and in order.
    ASSERT_TRUE(waitUntil([&] { return newestPeriod(*service) >= skipped - 1; }, 20));
    // Three seconds after skipped-1 appears, later periods are already known to both feeds. The
    // newest must still be skipped-1, since nothing is published past a gap.
    std::this_thread::sleep_for(std::chrono::seconds(3));
    EXPECT_EQ(newestPeriod(*service), skipped - 1);  // the later ones wait for it
    // After the gap is filled, every draw in the window must be consecutive and true, so each
    // period was published once and in order.
    ASSERT_TRUE(waitUntil([&] { return newestPeriod(*service) >= skipped + 2; }, 15));
    const std::vector<Json> draws = recent(*service, 10);
    for (std::size_t i = 1; i < draws.size(); ++i) {
        EXPECT_EQ(draws[i]["period"], draws[i - 1]["period"].get<std::int64_t>() + 1);
        EXPECT_EQ(numbersText(draws[i]["numbers"]), trueNumbers(draws[i]["period"]));
    }
}

TEST_F(ServiceUpstreamTest, AServiceBackFromAnOutageFillsWhatItMissedInOrder) {
    FakeResultFeed a(FakeResultFeed::Shape::Rows);
    FakeResultFeed b(FakeResultFeed::Shape::PreDraw);
    // The same SQLite path is given to two services in turn. The scoped block destroys the first
    // before the outage starts.
    const std::string store = (folder.path / "kept.sqlite").string();
    std::int64_t before = 0;
    {
        const auto service = follow({a.upstream(), b.upstream()}, 0, store);
        ASSERT_TRUE(service->ok());
        ASSERT_TRUE(waitUntil([&] { return newestPeriod(*service) > 0; }, 20));
        before = newestPeriod(*service);
    }
    std::this_thread::sleep_for(std::chrono::seconds(7));  // three periods or more go by
    const auto service = follow({a.upstream(), b.upstream()}, 0, store);
    ASSERT_TRUE(service->ok());
    // before+5 leaves room for the missed periods plus some live ones.
    ASSERT_TRUE(waitUntil([&] { return newestPeriod(*service) >= before + 5; }, 20));
    const std::vector<Json> draws = recent(*service, 20);
    ASSERT_FALSE(draws.empty());
    // The window must reach back to or past the last period published before the outage, so the
    // consecutive check below spans the gap.
    EXPECT_LE(draws.front()["period"].get<std::int64_t>(), before);
    for (std::size_t i = 1; i < draws.size(); ++i) {
        EXPECT_EQ(draws[i]["period"], draws[i - 1]["period"].get<std::int64_t>() + 1);
        EXPECT_EQ(numbersText(draws[i]["numbers"]), trueNumbers(draws[i]["period"]));
    }
}

TEST_F(ServiceUpstreamTest, AFeedThatFailsOrTalksNonsenseHoldsNothingUp) {
    FakeResultFeed a(FakeResultFeed::Shape::Rows);
    FakeResultFeed b(FakeResultFeed::Shape::Rows);
    // c is held by a unique_ptr so it can be destroyed mid-test, and its name is copied first for
    // the metric lookups afterwards.
    auto c = std::make_unique<FakeResultFeed>(FakeResultFeed::Shape::Rows);
    const std::string cName = c->name();
    const auto service = follow({a.upstream(), b.upstream(), c->upstream()});
    ASSERT_TRUE(service->ok());
    ASSERT_TRUE(waitUntil([&] { return newestPeriod(*service) > 0; }, 20));
    // Each bad behaviour is set in turn on c alone. Two new periods must still appear within 8
    // seconds, so a and b suffice throughout.
    for (const FakeResultFeed::Behaviour behaviour :
         {FakeResultFeed::Behaviour::ServerError, FakeResultFeed::Behaviour::Garbage,
          FakeResultFeed::Behaviour::Oversized, FakeResultFeed::Behaviour::Slow}) {
        c->setBehaviour(behaviour);
        const std::int64_t before = newestPeriod(*service);
        // A new period every two seconds, published within a second or two of its due time.
        EXPECT_TRUE(waitUntil([&] { return newestPeriod(*service) >= before + 2; }, 8))
            << static_cast<int>(behaviour);
    }
    c.reset();  // the feed dies
    const std::int64_t before = newestPeriod(*service);
    EXPECT_TRUE(waitUntil([&] { return newestPeriod(*service) >= before + 2; }, 8));
    // The failures and the nonsense must each be counted under their own result label for c.
    EXPECT_GT(metric(*service,
                     "pk10_upstream_requests_total{upstream=\"" + cName + "\",result=\"failed\"}"),
              0);
    EXPECT_GT(metric(*service, "pk10_upstream_requests_total{upstream=\"" + cName +
                                   "\",result=\"malformed\"}"),
              0);
}

TEST_F(ServiceUpstreamTest, TheOperatorSettlesAHeldPeriodAndNothingElse) {
    const std::int64_t disputed = testing::kTwoSecondGame.periodAt(testing::unixNow()) + 4;
    FakeResultFeed a(FakeResultFeed::Shape::Rows);
    FakeResultFeed b(FakeResultFeed::Shape::Rows, [disputed](std::int64_t period) {
        return period == disputed ? wrongNumbers(period) : trueNumbers(period);
    });
    const auto service = follow({a.upstream(), b.upstream()});
    ASSERT_TRUE(service->ok());
    ASSERT_TRUE(waitUntil([&] { return newestPeriod(*service) > 0; }, 20));
    int status = 0;
    ASSERT_TRUE(waitUntil(
        [&] {
            admin(*service, "/healthz", &status);
            return status == 503;
        },
        20));
    // publishByHand works on the running service's store and calendar and writes its messages to
    // log. It returns 1 on refusal and 0 on acceptance.
    ServiceOptions options;
    options.dbPath = service->dbPath();
    options.game = calendar();
    std::FILE* log = std::tmpfile();
    // Reads up to 4096 bytes of the log from its start for the message checks.
    const auto said = [log] {
        std::rewind(log);
        std::string text(4096, '\0');
        text.resize(std::fread(text.data(), 1, text.size(), log));
        std::rewind(log);
        return text;
    };
    // Refused: not a ranking, not the next period, not due yet.
    EXPECT_EQ(publishByHand(options, disputed, "01,01,03,04,05,06,07,08,09,10", log), 1);
    EXPECT_EQ(publishByHand(options, disputed + 1, trueNumbers(disputed + 1), log), 1);
    EXPECT_NE(said().find("is not the next to publish: that is " + std::to_string(disputed)),
              std::string::npos);
    EXPECT_EQ(publishByHand(options, disputed + 1000, trueNumbers(disputed), log), 1);
    // The held period with the true numbers is accepted.
    EXPECT_EQ(publishByHand(options, disputed, trueNumbers(disputed), log), 0);
    EXPECT_NE(said().find("period " + std::to_string(disputed) + " published by the operator"),
              std::string::npos);
    // The service takes it and goes on; the draw is never replaced.
    ASSERT_TRUE(waitUntil([&] { return newestPeriod(*service) > disputed; }, 10));
    // Once the running service has published past it, a second hand-published draw for the same
    // period is refused, quoting the stored numbers.
    EXPECT_EQ(publishByHand(options, disputed, wrongNumbers(disputed), log), 1);
    EXPECT_NE(said().find("is already published as " + trueNumbers(disputed)), std::string::npos);
    std::fclose(log);
    admin(*service, "/healthz", &status);
    EXPECT_EQ(status, 200);
}

TEST_F(ServiceUpstreamTest, AnHttpsFeedIsFollowedOnlyWhenItsCertificateIsVouchedFor) {
    testing::TestCertificates certificates;
    ASSERT_TRUE(certificates.ok()) << certificates.error();
    FakeResultFeed a(FakeResultFeed::Shape::Rows);
    FakeResultFeed b(FakeResultFeed::Shape::Rows);
    // Site 0 is served with certificates.server() and site 1 with a certificate from another
    // authority. Only caFile is given to the service, and quorum 1 lets a single feed publish
    // alone.
    testing::TlsFront front(
        {testing::TlsFrontSite::proxy(certificates.server(), a.name()),
         testing::TlsFrontSite::proxy(certificates.otherAuthority(), b.name())});
    ASSERT_TRUE(front.ok()) << front.error();
    DrawServiceFixture::Settings settings;
    settings.adminPort = 0;
    settings.game = calendar();
    settings.upstreams = {"rows:" + front.baseUrl(0) + "/rows.json",
                          "rows:" + front.baseUrl(1) + "/rows.json"};
    settings.quorum = 1;
    settings.upstreamCaFile = certificates.caFile().string();
    DrawServiceFixture service(settings);
    ASSERT_TRUE(service.ok()) << service.error();
    ASSERT_TRUE(waitUntil([&] { return newestPeriod(service) > 0; }, 20));
    // The service labels these upstreams by the front's loopback host and port, not by the feeds'
    // own names.
    const auto requests = [&](int site, const char* result) {
        return metric(service, "pk10_upstream_requests_total{upstream=\"127.0.0.1:" +
                                   std::to_string(front.port(site)) + "\",result=\"" + result +
                                   "\"}");
    };
    EXPECT_GT(requests(0, "ok"), 0);
    EXPECT_EQ(requests(1, "ok"), 0);
    EXPECT_GT(requests(1, "failed"), 0);
    // b's feed counting no requests shows that site 1 failed at the TLS handshake, before any HTTP
    // reached it.
    EXPECT_EQ(b.requests(), 0);  // nothing went past the handshake
}

TEST_F(ServiceUpstreamTest, FollowsAnotherPk10ServiceOverItsStream) {
    DrawServiceFixture::Settings simulated;
    simulated.game = calendar();  // simulated on the same calendar
    // The upstream is another DrawServiceFixture simulating draws on the same two-second calendar.
    // It is followed over its draw port with a quorum of one.
    DrawServiceFixture upstream(simulated);
    ASSERT_TRUE(upstream.ok()) << upstream.error();
    const auto service = follow({"http://127.0.0.1:" + std::to_string(upstream.drawPort()) + "/"},
                                /*quorum=*/1);
    ASSERT_TRUE(service->ok());
    const std::int64_t start = newestPeriod(upstream);
    ASSERT_TRUE(waitUntil([&] { return newestPeriod(*service) >= start + 2; }, 20));
    // The same draws, the history included.
    const std::vector<Json> mine = recent(*service, 30);
    // Asking the upstream for twice as many draws keeps its window wide enough to cover all of the
    // follower's. Each of the follower's draws must appear there with the same numbers and
    // drawn_at.
    const std::vector<Json> theirs = recent(upstream, 60);
    ASSERT_GE(mine.size(), 10u);
    for (const Json& draw : mine) {
        const auto same = std::find_if(theirs.begin(), theirs.end(), [&](const Json& other) {
            return other["period"] == draw["period"];
        });
        ASSERT_NE(same, theirs.end()) << draw;
        EXPECT_EQ((*same)["numbers"], draw["numbers"]);
        EXPECT_EQ((*same)["drawn_at"], draw["drawn_at"]);
    }
}

}  // namespace
}  // namespace pk10
