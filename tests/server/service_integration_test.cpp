// The real pk10-service on loopback ports, driven by the real client and by raw requests.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <thread>

#include "protocol/codec.h"
#include "protocol/crypto.h"
#include "protocol/curl_transport.h"
#include "protocol/json_value.h"
#include "protocol/protocol_keys.h"
#include "protocol/service_client.h"
#include "protocol/service_request.h"
#include "server/calls/request_decoder.h"
#include "tests/support/draw_service_fixture.h"
#include "tests/support/loopback_http_client.h"
#include "tests/support/raw_service_poster.h"
#include "tests/support/temporary_folder.h"

namespace pk10 {
namespace {

using testing::DrawServiceFixture;
using testing::LoopbackHttpClient;
using testing::portOf;
using testing::RawPoster;
using Client = testing::ServiceTestClient;

// Every test gets a fresh running service, and the fixture's destructor stops it.
class ServiceIntegrationTest : public ::testing::Test {
protected:
    // An ASSERT in SetUp ends the test before its body runs when the service failed to start.
    void SetUp() override { ASSERT_TRUE(service.ok()) << service.error(); }
    DrawServiceFixture service;
};

TEST_F(ServiceIntegrationTest, TheClientInitialisesAndReadsTheDraws) {
    Client c;
    ASSERT_TRUE(c.client.init(service.initUrl(), 1112)) << c.client.lastError();
    AppSettings settings;
    c.client.copySettings(settings);
    // Every address handed out by init points back at this service's draw port.
    EXPECT_EQ(settings.drawurl, service.drawBaseUrl() + "/draw.php");
    EXPECT_EQ(settings.newphase, service.drawBaseUrl() + "/newphase.php");
    EXPECT_EQ(settings.advert1, service.drawBaseUrl() + "/advert.html");
    EXPECT_EQ(settings.version, "1.41");
    EXPECT_EQ(settings.proupurl, service.drawBaseUrl() + "/download/pk10-update.exe");

    std::vector<std::string> fields;
    ASSERT_TRUE(c.client.newestDraw(fields));
    // The newest-draw reply has eight fields. The test then expects field 5, the next period, to
    // be field 1 plus one.
    ASSERT_EQ(fields.size(), 8U);
    EXPECT_EQ(fields[0], "pk10");
    EXPECT_EQ(std::stoll(fields[5]), std::stoll(fields[1]) + 1);

    DrawTable table;
    ASSERT_TRUE(c.client.selectDraw(50, table)) << c.client.lastError();
    const auto records = drawRecordsFromTable(table);
    ASSERT_TRUE(records);
    ASSERT_EQ(records->size(), 50U);
    // The table comes newest first, so its first row matches the newest draw read just before.
    EXPECT_EQ(records->front().period, fields[1]);
    EXPECT_EQ(records->front().numbers, fields[3]);
    // Fifty consecutive periods span 49, so the table has no gaps.
    EXPECT_EQ(std::stoll(records->front().period) - std::stoll(records->back().period), 49);

    EXPECT_EQ(c.client.latestPeriod(), fields[1]);

    // The advert page is a plain GET on the draw port, so it is fetched without the client.
    LoopbackHttpClient http(portOf(service.drawBaseUrl()));
    const auto advert = http.get("/advert.html");
    ASSERT_TRUE(advert);
    EXPECT_NE(advert->body.find("<a href="), std::string::npos);
}

TEST_F(ServiceIntegrationTest, TheFallbackAddressInitialisesToo) {
    Client c;
    EXPECT_TRUE(c.client.init(service.fallbackInitUrl(), 1112)) << c.client.lastError();
}

// The errcodes 1001 to 1006 and 1010 match the inputs in the order they are sent. After each
// refusal the service keeps answering, as the final init shows.
TEST_F(ServiceIntegrationTest, EveryBadInputGetsAnEnvelopeAndTheServiceCarriesOn) {
    RawPoster raw(service.drawBaseUrl());
    const std::string init = R"({"rand":"42","funname":"init","appid":"1112","param":[]})";
    const auto expectCode = [](const JsonReply& reply, const char* errcode) {
        EXPECT_EQ(reply.errcode(), errcode);
        EXPECT_FALSE(reply.msg().empty());
        EXPECT_EQ(reply.memberText("data"), "");
    };

    // The body is not a DATA= form at all.
    expectCode(raw.post("/draw.php", "no form here"), "1001");
    // The token is valid but the DATA cannot be decoded.
    expectCode(raw.post("/draw.php", "DATA=XYZ!", raw.callKey().second), "1002");
    {
        const auto [key, token] = raw.callKey();
        // A function call encrypted with a key other than the one the token stands for.
        expectCode(raw.post("/draw.php", raw.functionBody(init, "not-the-call-key"), token),
                   "1003");
    }
    // No token is sent, so the call has no key to be checked against.
    expectCode(raw.post("/draw.php", raw.functionBody(init, "0123456789abcdef")), "1004");
    {
        const auto [key, token] = raw.callKey();
        const std::string body = raw.functionBody(init, key);
        // The same body and token sent twice: the first call succeeds and the replay gets 1006, so
        // a call key works only once.
        EXPECT_EQ(raw.post("/draw.php", body, token).errcode(), "0");
        expectCode(raw.post("/draw.php", body, token), "1006");
    }
    // Each refused call takes a fresh key, so no case fails only because a key was already used.
    for (const auto& [json, errcode] : testing::kRefusedCalls) {
        const auto [key, token] = raw.callKey();
        expectCode(raw.post("/draw.php", raw.functionBody(json, key), token), errcode);
    }
    // A 100 KB body to "/" gets the size errcode, not an unknown-path reply, so the size check
    // comes before routing.
    expectCode(raw.post("/", "DATA=" + std::string(100 * 1024, 'A'), raw.callKey().second), "1010");

    Client c;
    // App id 1113 is refused by name, and the same client can still initialise with 1112
    // afterwards.
    EXPECT_FALSE(c.client.init(service.initUrl(), 1113));
    EXPECT_NE(c.client.lastError().find("未知的应用"), std::string::npos) << c.client.lastError();
    EXPECT_TRUE(c.client.init(service.initUrl(), 1112)) << c.client.lastError();
}

TEST_F(ServiceIntegrationTest, ServesTwoHundredConcurrentCalls) {
    Client first;
    ASSERT_TRUE(first.client.init(service.initUrl(), 1112));
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < 200; ++i) {
        // i is captured by value, so each thread keeps its own index. The two init addresses
        // alternate across threads.
        threads.emplace_back([&, i] {
            Client c;
            std::vector<std::string> fields;
            DrawTable table;
            if (!c.client.init(i % 2 ? service.initUrl() : service.fallbackInitUrl(), 1112) ||
                !c.client.newestDraw(fields) || fields.size() != 8 ||
                !c.client.selectDraw(10, table) || table.rows != 10) {
                ++failures;
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(failures, 0);
}

// Two requests in one write: both are answered, in order, on the same connection.
TEST_F(ServiceIntegrationTest, AnswersPipelinedRequestsInOrder) {
    // A raw socket is used so both requests go out in a single send, which a normal HTTP client
    // would not do.
    const int sock = ::socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(sock, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(portOf(service.drawBaseUrl())));
    ::inet_pton(AF_INET, "127.0.0.1", &address.sin_addr);
    ASSERT_EQ(::connect(sock, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    // The Content-Length of 23 is exactly "DATA=GETRAND?1500000000" (5 + 8 + 10). Connection:
    // close on the second request makes the service close the connection after answering.
    const std::string requests =
        "GET /newphase.php HTTP/1.1\r\nHost: a\r\n\r\n"
        "POST /draw.php HTTP/1.1\r\nHost: a\r\nContent-Length: 23\r\n"
        "Connection: close\r\n\r\nDATA=GETRAND?1500000000";
    ASSERT_EQ(::send(sock, requests.data(), requests.size(), MSG_NOSIGNAL),
              static_cast<ssize_t>(requests.size()));
    std::string replies;
    char chunk[4096];
    // This socket has no receive timeout, so the loop ends only when the service closes the
    // connection.
    for (ssize_t n = 0; (n = ::recv(sock, chunk, sizeof chunk, 0)) > 0;) {
        replies.append(chunk, static_cast<std::size_t>(n));
    }
    ::close(sock);
    // The current period is fetched separately so the first pipelined reply's body can be compared
    // with it.
    LoopbackHttpClient http(portOf(service.drawBaseUrl()));
    const auto period = http.get("/newphase.php");
    ASSERT_TRUE(period);
    const std::size_t first = replies.find("HTTP/1.1 200");
    const std::size_t second = replies.find("HTTP/1.1 200", first + 1);
    ASSERT_NE(second, std::string::npos) << replies;
    // The first reply's body follows its header block directly, so the second reply cannot have
    // been mixed into it.
    EXPECT_NE(replies.substr(first, second - first).find("\r\n\r\n" + period->body),
              std::string::npos);
    // Only the POST's reply, found after the second status line, carries the session cookie and a
    // success envelope.
    EXPECT_NE(replies.find("PK10SID=", second), std::string::npos);
    EXPECT_NE(replies.find(R"({"errcode":0,"msg":"","data":")", second), std::string::npos);
}

TEST_F(ServiceIntegrationTest, ASecondServiceCannotTakeItsPorts) {
    // Each pass reuses one of the running service's ports and asks for port 0 on the other, so
    // exactly one bind conflicts.
    for (const bool drawPort : {true, false}) {
        ServiceOptions options;
        options.port = drawPort ? portOf(service.drawBaseUrl()) : 0;
        options.initPort = drawPort ? 0 : portOf(service.initBaseUrl());
        // The store folder is named per process, so runs in parallel do not share it. It is
        // removed after each pass.
        options.dbPath = (std::filesystem::temp_directory_path() /
                          ("pk10-service-second-" + std::to_string(::getpid())) / "d.sqlite")
                             .string();
        options.updatesDir =
            (std::filesystem::path(options.dbPath).parent_path() / "updates").string();
        options.log = false;
        DrawService second(options);
        const Result<void> started = second.start();
        EXPECT_FALSE(started);
        const std::string error = started ? std::string() : started.error();
        EXPECT_NE(error.find("cannot bind"), std::string::npos) << error;
        std::filesystem::remove_all(std::filesystem::path(options.dbPath).parent_path());
    }
}

// Log lines are written by a background thread; by the time stop() returns every request
// has its line, whole.
TEST(ServiceLog, EveryRequestHasItsWholeLineAfterStop) {
    const std::filesystem::path folder =
        std::filesystem::temp_directory_path() / ("pk10-service-log-" + std::to_string(::getpid()));
    std::filesystem::remove_all(folder);
    ServiceOptions options;
    options.port = 0;
    options.initPort = 0;
    options.dbPath = (folder / "draws.sqlite").string();
    options.updatesDir = (folder / "updates").string();
    // The service gets four worker threads. Separately, kThreads client threads run: odd ones GET
    // on the draw port, even ones POST on the init port.
    options.threads = 4;
    constexpr int kThreads = 4;
    constexpr int kRequests = 100;

    ::testing::internal::CaptureStderr();
    {
        DrawService service(options);
        const Result<void> started = service.start();
        if (started) {
            std::vector<std::thread> threads;
            for (int t = 0; t < kThreads; ++t) {
                threads.emplace_back([&service, t] {
                    LoopbackHttpClient http(t % 2 ? service.drawPort() : service.initPort());
                    for (int i = 0; i < kRequests; ++i) {
                        if (t % 2) {
                            http.get("/newphase.php");
                        } else {
                            http.post("/appinit.php", "DATA=GETRAND?1500000000");
                        }
                    }
                });
            }
            for (std::thread& thread : threads) {
                thread.join();
            }
        } else {
            ADD_FAILURE() << started.error();
        }
        // stop() runs inside the capture, so every line the log thread flushes is captured. The
        // block ends the service before stderr is read back.
        service.stop();
    }
    const std::string log = ::testing::internal::GetCapturedStderr();
    std::filesystem::remove_all(folder);

    const std::regex getLine(R"(GET /newphase\.php function=- status=200 errcode=- \d+us)");
    const std::regex postLine(R"(POST /appinit\.php function=GETRAND status=200 errcode=0 \d+us)");
    int gets = 0;
    int posts = 0;
    std::istringstream lines(log);
    for (std::string line; std::getline(lines, line);) {
        // regex_match must match whole lines, and any other line fails the test. Torn or
        // interleaved lines therefore break it, not just missing ones.
        if (std::regex_match(line, getLine)) {
            ++gets;
        } else if (std::regex_match(line, postLine)) {
            ++posts;
        } else {
            ADD_FAILURE() << "unexpected log line: " << line;
        }
    }
    // Half of the four threads each send 100 requests of one kind, giving 200 lines of each.
    EXPECT_EQ(gets, kThreads / 2 * kRequests);
    EXPECT_EQ(posts, kThreads / 2 * kRequests);
}

TEST(ServiceRestart, KeepsEveryDrawOfTheStore) {
    const std::filesystem::path folder = std::filesystem::temp_directory_path() /
                                         ("pk10-service-restart-" + std::to_string(::getpid()));
    std::filesystem::remove_all(folder);
    DrawServiceFixture::Settings settings;
    settings.dbPath = (folder / "draws.sqlite").string();

    // Starts a service on the store, reads its 500 newest draws and stops it again.
    const auto storedDraws = [&settings] {
        DrawServiceFixture service(settings);
        EXPECT_TRUE(service.ok()) << service.error();
        Client c;
        EXPECT_TRUE(c.client.init(service.initUrl(), 1112));
        DrawTable table;
        EXPECT_TRUE(c.client.selectDraw(500, table));
        return table;
    };
    const DrawTable before = storedDraws();
    const DrawTable after = storedDraws();
    EXPECT_EQ(after.rows, 500U);
    // The second start serves exactly the rows of the first, so a restart neither adds draws nor
    // loses them.
    EXPECT_EQ(after.cells, before.cells);
    std::filesystem::remove_all(folder);
}

// The store remembers which source filled it, so a second source cannot silently publish
// nothing into it.
class ServiceSource : public ::testing::Test {
protected:
    // Both ports are 0, so the kernel picks them. An empty replay means the service runs without a
    // replay file.
    ServiceOptions options(const std::string& replay = {}) const {
        ServiceOptions o;
        o.port = 0;
        o.initPort = 0;
        o.dbPath = (folder.path / "draws.sqlite").string();
        o.updatesDir = (folder.path / "updates").string();
        o.replayFile = replay;
        o.log = false;
        o.threads = 1;
        return o;
    }
    // Writes a CSV with a header line and count rows of consecutive periods from firstPeriod, each
    // with the same numbers.
    std::string writeDraws(const std::string& name, std::int64_t firstPeriod, int count) const {
        const std::string path = (folder.path / name).string();
        std::ofstream out(path, std::ios::binary);
        out << "period,numbers\n";
        for (int i = 0; i < count; ++i) {
            out << firstPeriod + i << ",\"01,02,03,04,05,06,07,08,09,10\"\n";
        }
        return path;
    }
    // Starts a service, returns the error ("" when it started) and stops it again.
    std::string startAndStop(const ServiceOptions& o, int* exitCode = nullptr) const {
        // The service is destroyed on return, so each call is a full start and stop on the shared
        // store.
        DrawService service(o);
        const Result<void> started = service.start();
        if (exitCode) {
            *exitCode = started ? 0 : service.failureExitCode();
        }
        return started ? std::string() : started.error();
    }

    testing::TemporaryFolder folder;
};

TEST_F(ServiceSource, AStoreFilledByOneSourceRefusesAnother) {
    const std::string replay = writeDraws("replay.csv", 100, 3);
    // The store is first created without a replay. A second start in that mode is accepted.
    ASSERT_EQ(startAndStop(options()), "");
    ASSERT_EQ(startAndStop(options()), "");  // the same source again
    int exitCode = 0;
    // A replay against that store is refused with exit code 2, and the message names the options
    // involved.
    const std::string refused = startAndStop(options(replay), &exitCode);
    EXPECT_EQ(exitCode, 2);
    EXPECT_NE(refused.find("--db"), std::string::npos) << refused;
    EXPECT_NE(refused.find("--simulate"), std::string::npos) << refused;

    // With the store removed, the replay source creates a new one and may start on it again.
    std::filesystem::remove(folder.path / "draws.sqlite");
    ASSERT_EQ(startAndStop(options(replay)), "");
    ASSERT_EQ(startAndStop(options(replay)), "");
    const std::string other = writeDraws("other.csv", 100, 3);
    // The plain start and other.csv are both refused. other.csv holds the same rows as replay.csv,
    // so the source is told apart by more than the draws it lists.
    for (const ServiceOptions& o : {options(), options(other)}) {
        const std::string error = startAndStop(o, &exitCode);
        EXPECT_EQ(exitCode, 2);
        EXPECT_NE(error.find("--replay"), std::string::npos) << error;
        EXPECT_NE(error.find("--db"), std::string::npos) << error;
    }
}

// A store loaded by import records no source; a replay that could publish nothing after its
// newest period is refused all the same.
TEST_F(ServiceSource, AReplayBehindAnImportedStoreIsRefused) {
    // The import stores periods 900000 to 900004, and the refusal below names 900004 as the
    // newest.
    const std::string imported = writeDraws("imported.csv", 900000, 5);
    std::FILE* progress = std::tmpfile();
    ASSERT_EQ(importDraws(options(), imported, progress), 0);
    std::fclose(progress);
    int exitCode = 0;
    const std::string error = startAndStop(options(writeDraws("old.csv", 100, 3)), &exitCode);
    EXPECT_EQ(exitCode, 2);
    EXPECT_NE(error.find("900004"), std::string::npos) << error;
    EXPECT_NE(error.find("--db"), std::string::npos) << error;
    // later.csv covers 900003 to 900012. It overlaps the store but reaches past 900004, so it is
    // accepted.
    EXPECT_EQ(startAndStop(options(writeDraws("later.csv", 900003, 10))), "");
}

TEST_F(ServiceSource, AReplayThatRunsOutSaysSoOnceAndKeepsServing) {
    const std::string replay = writeDraws("replay.csv", 100, 3);
    ::testing::internal::CaptureStderr();
    {
        DrawService service(options(replay));
        const Result<void> started = service.start();
        ASSERT_TRUE(started) << started.error();
        LoopbackHttpClient http(service.drawPort());
        const auto period = http.get("/newphase.php");
        ASSERT_TRUE(period);
        // The replay has periods 100 to 102, and 102 is already the newest when the first request
        // arrives.
        EXPECT_EQ(period->body, "102");
        service.stop();
    }
    const std::string log = ::testing::internal::GetCapturedStderr();
    // The message names the last period and must appear exactly once, checked from just after its
    // first match.
    const std::size_t first = log.find("has run out after period 102");
    EXPECT_NE(first, std::string::npos) << log;
    EXPECT_EQ(log.find("has run out", first + 1), std::string::npos) << log;
}

TEST_F(ServiceSource, PeriodsPastTheClientsRangeAreRefusedNamingTheLine) {
    const std::string tooLate = (folder.path / "late.csv").string();
    std::ofstream(tooLate) << "period,numbers\n"
                              "999999999999999999,\"01,02,03,04,05,06,07,08,09,10\"\n"
                              "1000000000000000000,\"01,02,03,04,05,06,07,08,09,10\"\n";
    std::FILE* progress = std::tmpfile();
    // Import returns 1 on the bad line and writes its message to the progress stream.
    EXPECT_EQ(importDraws(options(), tooLate, progress), 1);
    // The stream was just written to, so it is rewound before it is read.
    std::rewind(progress);
    char text[512] = {};
    std::fread(text, 1, sizeof text - 1, progress);
    std::fclose(progress);
    EXPECT_NE(
        std::string(text).find("late.csv: line 3: the period must be at most 999999999999999999"),
        std::string::npos)
        << text;
    // The same file given as a replay is refused at start, naming the same file and line.
    const std::string error = startAndStop(options(tooLate));
    EXPECT_NE(error.find("late.csv: line 3"), std::string::npos) << error;
}

}  // namespace
}  // namespace pk10
