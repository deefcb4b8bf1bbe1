// The service under the load shape of its clients: herds of calls, idle and slow connections,
// oversized requests, a connection cap, and a stop while all of that goes on. The time limits
// are made small so a test waits for them only briefly.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <regex>
#include <string>
#include <thread>

#include "protocol/curl_transport.h"
#include "protocol/json_value.h"
#include "protocol/service_request.h"
#include "tests/support/draw_service_fixture.h"
#include "tests/support/loopback_http_client.h"
#include "tests/support/service_process.h"
#include "tests/support/temporary_folder.h"

namespace pk10 {
namespace {

using testing::DrawServiceFixture;
using testing::LoopbackHttpClient;
using namespace std::chrono_literals;

// A plain TCP connection to 127.0.0.1:port, for clients that misbehave. Reads give up after
// five seconds so a test never hangs.
class RawConnection {
public:
    explicit RawConnection(int port) {
        sock_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<std::uint16_t>(port));
        ::inet_pton(AF_INET, "127.0.0.1", &address.sin_addr);
        const timeval timeout{5, 0};
        ::setsockopt(sock_, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
        connected_ =
            ::connect(sock_, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    }
    ~RawConnection() { ::close(sock_); }
    RawConnection(const RawConnection&) = delete;
    RawConnection& operator=(const RawConnection&) = delete;

    bool connected() const { return connected_; }
    bool send(std::string_view bytes) {
        return ::send(sock_, bytes.data(), bytes.size(), MSG_NOSIGNAL) ==
               static_cast<ssize_t>(bytes.size());
    }
    // What arrives until the service closes the connection; `closed` false when it was still
    // open after five seconds.
    std::string readToClose(bool& closed) {
        std::string bytes;
        char chunk[4096];
        for (;;) {
            const ssize_t n = ::recv(sock_, chunk, sizeof chunk, 0);
            if (n > 0) {
                bytes.append(chunk, static_cast<std::size_t>(n));
                continue;
            }
            closed = n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK);
            return bytes;
        }
    }
    // One receive: what has arrived, "" when the service closed.
    std::string readSome() {
        char chunk[4096];
        const ssize_t n = ::recv(sock_, chunk, sizeof chunk, 0);
        return n > 0 ? std::string(chunk, static_cast<std::size_t>(n)) : std::string();
    }
    bool closedByService() {
        bool closed = false;
        readToClose(closed);
        return closed;
    }

private:
    int sock_ = -1;
    bool connected_ = false;
};

std::string httpGet(std::string_view path) {
    return "GET " + std::string(path) + " HTTP/1.1\r\nHost: a\r\n\r\n";
}

// A "newestdraw" call as the desktop program makes it, once, without retrying: call key, then
// the encrypted call, each on a new connection.
bool newestDrawOnce(const std::string& url) {
    NoEventPump pump;
    SystemClock clock;
    SystemUptime uptime;
    CurlTransport transport(pump);
    ServiceRequest request(transport, clock, uptime);
    request.setEndpoint(url, 1112);
    JsonReply reply;
    return request.call(reply, "newestdraw", {}, false) && !reply.memberText("data").empty();
}

TEST(ServiceConnections, AnswersEveryCallWhileThreeHundredConnectionsIdle) {
    DrawServiceFixture service;
    ASSERT_TRUE(service.ok()) << service.error();
    std::vector<std::unique_ptr<RawConnection>> idle;
    for (int i = 0; i < 300; ++i) {
        idle.push_back(
            std::make_unique<RawConnection>(i % 2 ? service.drawPort() : service.initPort()));
        ASSERT_TRUE(idle.back()->connected());
    }
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < 200; ++i) {
        const std::string url = i % 2 ? service.initUrl() : service.drawBaseUrl() + "/draw.php";
        threads.emplace_back([&failures, url] {
            if (!newestDrawOnce(url)) {
                ++failures;
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(failures, 0);
}

// Clients that send a request head one line at a time, slower than the head limit allows.
TEST(ServiceConnections, SlowClientsAreClosedAndOthersServedMeanwhile) {
    DrawServiceFixture::Settings settings;
    settings.limits.headTimeout = 300ms;
    DrawServiceFixture service(settings);
    ASSERT_TRUE(service.ok()) << service.error();
    std::vector<std::unique_ptr<RawConnection>> slow;
    for (int i = 0; i < 100; ++i) {
        slow.push_back(std::make_unique<RawConnection>(service.drawPort()));
        ASSERT_TRUE(slow.back()->send("GET /newphase.php HTTP/1.1\r\n"));
    }
    // Ordinary clients are answered while the slow ones hold their connections.
    LoopbackHttpClient http(service.drawPort());
    for (int i = 0; i < 10; ++i) {
        const auto reply = http.get("/newphase.php");
        ASSERT_TRUE(reply);
        EXPECT_EQ(reply->status, 200);
    }
    const auto start = std::chrono::steady_clock::now();
    for (int line = 0; line < 4; ++line) {
        std::this_thread::sleep_for(100ms);
        for (auto& connection : slow) {
            connection->send("X-Slow: " + std::to_string(line) + "\r\n");
        }
    }
    int closed = 0;
    for (auto& connection : slow) {
        closed += connection->closedByService();
    }
    EXPECT_EQ(closed, 100);
    EXPECT_GE(std::chrono::steady_clock::now() - start, 300ms);
}

TEST(ServiceConnections, IdleAndStalledConnectionsAreClosedAtTheirLimits) {
    DrawServiceFixture::Settings settings;
    settings.limits.idleTimeout = 200ms;
    settings.limits.bodyTimeout = 200ms;
    DrawServiceFixture service(settings);
    ASSERT_TRUE(service.ok()) << service.error();

    RawConnection silent(service.drawPort());
    RawConnection afterReply(service.drawPort());
    ASSERT_TRUE(afterReply.send(httpGet("/newphase.php")));
    RawConnection stalledBody(service.drawPort());
    ASSERT_TRUE(stalledBody.send(
        "POST /draw.php HTTP/1.1\r\nHost: a\r\nContent-Length: 100\r\n\r\nDATA=12"));

    EXPECT_TRUE(silent.closedByService());
    bool closed = false;
    EXPECT_NE(afterReply.readToClose(closed).find("HTTP/1.1 200 OK"), std::string::npos);
    EXPECT_TRUE(closed);
    // A body that never completes gets no answer at all.
    EXPECT_EQ(stalledBody.readToClose(closed), "");
    EXPECT_TRUE(closed);
}

// Each oversized request gets its one answer and the connection closes; a request sent after
// it on the same connection is never answered.
TEST(ServiceConnections, OversizedRequestsAreRefusedOnceAndClosed) {
    DrawServiceFixture service;
    ASSERT_TRUE(service.ok()) << service.error();
    const std::string next = httpGet("/newphase.php");
    const std::string longBody = "DATA=" + std::string(70 * 1024, 'A');
    const struct {
        const char* name;
        std::string request;
        const char* status;
        const char* body;
    } cases[] = {
        {"body over the limit",
         "POST /draw.php HTTP/1.1\r\nHost: a\r\nContent-Length: " +
             std::to_string(longBody.size()) + "\r\n\r\n" + longBody + next,
         "HTTP/1.1 200 OK", R"("errcode":"1010")"},
        {"chunked body over the limit",
         "POST /draw.php HTTP/1.1\r\nHost: a\r\nTransfer-Encoding: chunked\r\n\r\n11800\r\n" +
             std::string(0x11800, 'A') + "\r\n0\r\n\r\n" + next,
         "HTTP/1.1 200 OK", R"("errcode":"1010")"},
        {"head over the limit",
         "GET /newphase.php HTTP/1.1\r\nHost: a\r\nX-Big: " + std::string(9000, 'b') + "\r\n\r\n" +
             next,
         "HTTP/1.1 431", ""},
        {"request line over the limit",
         "GET /" + std::string(9000, 'p') + " HTTP/1.1\r\nHost: a\r\n\r\n" + next, "HTTP/1.1 414",
         ""},
        {"not HTTP", "HELLO THERE\r\n\r\n" + next, "HTTP/1.1 400", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RawConnection connection(service.drawPort());
        ASSERT_TRUE(connection.send(c.request));
        bool closed = false;
        const std::string replies = connection.readToClose(closed);
        EXPECT_TRUE(closed);
        EXPECT_EQ(replies.find(c.status), 0U) << replies.substr(0, 200);
        EXPECT_NE(replies.find(c.body), std::string::npos) << replies.substr(0, 200);
        EXPECT_EQ(replies.find("HTTP/1.1", 1), std::string::npos) << replies;
        EXPECT_NE(replies.find("Connection: close"), std::string::npos);
    }
}

TEST(ServiceConnections, ConnectionsPastTheCapAreClosedAndTheOthersServed) {
    DrawServiceFixture::Settings settings;
    settings.limits.maxConnections = 5;
    DrawServiceFixture service(settings);
    ASSERT_TRUE(service.ok()) << service.error();
    std::vector<std::unique_ptr<RawConnection>> held;
    for (int i = 0; i < 5; ++i) {
        held.push_back(std::make_unique<RawConnection>(service.drawPort()));
        // A reply shows the connection is counted before the next one comes.
        ASSERT_TRUE(held.back()->send(httpGet("/newphase.php")));
        EXPECT_NE(held.back()->readSome().find("200 OK"), std::string::npos);
    }
    RawConnection extra(service.drawPort());
    ASSERT_TRUE(extra.connected());
    extra.send(httpGet("/newphase.php"));
    bool closed = false;
    EXPECT_EQ(extra.readToClose(closed), "");
    EXPECT_TRUE(closed);
    for (auto& connection : held) {
        ASSERT_TRUE(connection->send(httpGet("/newphase.php")));
        EXPECT_NE(connection->readSome().find("200 OK"), std::string::npos);
    }
}

// Requests refused before they are routed are logged without a method or path, with the time
// they took.
TEST(ServiceConnections, RefusedRequestsAreLoggedWithDashes) {
    ::testing::internal::CaptureStderr();
    {
        DrawServiceFixture::Settings settings;
        settings.log = true;
        DrawServiceFixture service(settings);
        ASSERT_TRUE(service.ok()) << service.error();
        for (const std::string& request :
             {std::string("NOT HTTP\r\n\r\n"),
              "GET /" + std::string(9000, 'p') + " HTTP/1.1\r\n\r\n",
              "GET / HTTP/1.1\r\nX: " + std::string(9000, 'h') + "\r\n\r\n"}) {
            RawConnection connection(service.drawPort());
            connection.send(request);
            connection.closedByService();
        }
        service.stop();
    }
    const std::string log = ::testing::internal::GetCapturedStderr();
    for (const char* status : {"400", "414", "431"}) {
        const std::regex line("(^|\n)- - function=- status=" + std::string(status) +
                              R"( errcode=- (\d+)us\n)");
        std::smatch match;
        ASSERT_TRUE(std::regex_search(log, match, line)) << log;
        // Microseconds since the request began, not since the machine booted.
        EXPECT_LT(std::stoll(match[2]), 60'000'000) << log;
    }
}

TEST(ServiceConnections, UnknownPostsGetAnEnvelopeAndUnknownPathsA404) {
    DrawServiceFixture service;
    ASSERT_TRUE(service.ok()) << service.error();
    LoopbackHttpClient draw(service.drawPort());
    LoopbackHttpClient init(service.initPort());
    for (auto* client : {&draw, &init}) {
        const auto reply = client->post("/nowhere.php", "DATA=GETRAND?1500000000");
        ASSERT_TRUE(reply);
        EXPECT_EQ(reply->status, 404);
        JsonReply envelope;
        ASSERT_TRUE(envelope.parse(reply->body)) << reply->body;
        EXPECT_EQ(envelope.errcode(), "1012");
        EXPECT_EQ(envelope.msg(), "未知的请求地址");
        EXPECT_EQ(reply->header("Content-Type"), "application/json; charset=utf-8");
    }
    const auto missing = draw.get("/nowhere.html");
    ASSERT_TRUE(missing);
    EXPECT_EQ(missing->status, 404);
}

// An update of a few MB (a multiple of no buffer size) comes byte for byte from its file; a
// HEAD request gets its length alone; what is not a file of the updates folder is a 404.
TEST(ServiceConnections, DownloadsComeWholeFromTheUpdatesFolder) {
    DrawServiceFixture service;
    ASSERT_TRUE(service.ok()) << service.error();
    const std::filesystem::path updates =
        std::filesystem::path(service.dbPath()).parent_path() / "updates";
    std::string update = std::string("MZ\0\1", 4);
    for (std::uint32_t i = 0; update.size() < 5 * 1024 * 1024 + 4321; ++i) {
        update += static_cast<char>((i * 2654435761U) >> 24);
    }
    std::ofstream(updates / "pk10-update.exe", std::ios::binary) << update;
    std::filesystem::create_directory(updates / "folder");

    LoopbackHttpClient draw(service.drawPort());
    const auto download = draw.get("/download/pk10-update.exe");
    ASSERT_TRUE(download);
    EXPECT_EQ(download->status, 200);
    EXPECT_TRUE(download->body == update) << download->body.size() << " bytes";
    EXPECT_EQ(download->header("Content-Type"), "application/octet-stream");

    RawConnection head(service.drawPort());
    ASSERT_TRUE(head.send(
        "HEAD /download/pk10-update.exe HTTP/1.1\r\nHost: a\r\nConnection: close\r\n\r\n"));
    bool closed = false;
    const std::string headReply = head.readToClose(closed);
    EXPECT_TRUE(closed);
    EXPECT_EQ(headReply.find("HTTP/1.1 200 OK\r\n"), 0U) << headReply;
    EXPECT_NE(headReply.find("Content-Length: " + std::to_string(update.size()) + "\r\n"),
              std::string::npos)
        << headReply;
    EXPECT_TRUE(headReply.ends_with("\r\n\r\n")) << headReply.size() << " bytes";

    for (const char* refused :
         {"/download/missing.exe", "/download/folder", "/download/../draws.sqlite",
          "/download/folder/../pk10-update.exe", "/download/", "/download//etc/passwd",
          "/download/folder\\..\\pk10-update.exe"}) {
        const auto reply = draw.get(refused);
        ASSERT_TRUE(reply);
        EXPECT_EQ(reply->status, 404) << refused;
        EXPECT_EQ(reply->body, "") << refused;
    }
}

// The real program: SIGTERM while 300 slow clients and a stream of requests hold it.
TEST(ServiceStop, SigtermEndsTheServiceWithinTwoSecondsUnderLoad) {
    testing::TemporaryFolder folder;
    testing::ServiceProcess service(folder.path);
    ASSERT_GT(service.pid(), 0);
    const Result<PortsFile> ports = service.waitForPorts();
    ASSERT_TRUE(ports) << ports.error();
    const int drawPort = ports->port("draw");
    ASSERT_GT(drawPort, 0);

    std::vector<std::unique_ptr<RawConnection>> slow;
    for (int i = 0; i < 300; ++i) {
        slow.push_back(std::make_unique<RawConnection>(drawPort));
        slow.back()->send("POST /draw.php HTTP/1.1\r\nContent-Length: 50\r\n");
    }
    std::atomic<int> answered{0};
    std::vector<std::thread> load;
    for (int t = 0; t < 4; ++t) {
        load.emplace_back([drawPort, &answered] {
            LoopbackHttpClient http(drawPort);
            while (http.get("/newphase.php")) {
                ++answered;
            }
        });
    }
    while (answered < 100) {
        std::this_thread::yield();
    }
    const auto start = std::chrono::steady_clock::now();
    ASSERT_EQ(::kill(service.pid(), SIGTERM), 0);
    const std::optional<int> status = service.waitForExit(10s);
    const auto took = std::chrono::steady_clock::now() - start;
    // A service still running is killed when `service` goes, which ends the load.
    if (!status) {
        ::kill(service.pid(), SIGKILL);
    }
    for (std::thread& thread : load) {
        thread.join();
    }
    EXPECT_LT(took, 2s);
    EXPECT_TRUE(status && WIFEXITED(*status) && WEXITSTATUS(*status) == 0);
    const std::string log = service.log();
    EXPECT_NE(log.find("pk10-service: stopping (signal 15)"), std::string::npos);
    // The log is flushed whole: its last line is complete.
    ASSERT_FALSE(log.empty());
    EXPECT_EQ(log.back(), '\n');
    for (auto& connection : slow) {
        EXPECT_TRUE(connection->closedByService());
    }
}

// Whoever starts the program on ports the kernel picks learns them from --ports-file, written
// once they answer and never seen half-written.
TEST(ServicePortsFile, NamesEachPortOnceItAnswers) {
    testing::TemporaryFolder folder;
    testing::ServiceProcess service(folder.path, {"--admin-port", "0", "--quiet"});
    const Result<PortsFile> ports = service.waitForPorts();
    ASSERT_TRUE(ports) << ports.error();
    std::vector<std::string> names;
    for (const PortsFile::Listener& listener : ports->listeners()) {
        names.push_back(listener.name);
    }
    EXPECT_EQ(names, (std::vector<std::string>{"draw", "init", "admin"}));
    const struct {
        const char* port;
        const char* target;
        int status;
    } kCases[] = {
        {"draw", "/newphase.php", 200}, {"init", "/appinit.php", 404}, {"admin", "/healthz", 200}};
    for (const auto& c : kCases) {
        LoopbackHttpClient http(ports->port(c.port));
        const auto reply = http.get(c.target);
        ASSERT_TRUE(reply) << c.port;
        EXPECT_EQ(reply->status, c.status) << c.port;
    }
    for (const auto& entry : std::filesystem::directory_iterator(folder.path)) {
        EXPECT_EQ(entry.path().filename().string().find(".tmp"), std::string::npos)
            << "left behind: " << entry.path();
    }
    // People still read the ports in the log.
    EXPECT_NE(service.log().find(
                  "draws on http://127.0.0.1:" + std::to_string(ports->port("draw")) + "/"),
              std::string::npos)
        << service.log();
}

TEST(ServicePortsFile, APortsFileThatCannotBeWrittenFailsTheStart) {
    testing::TemporaryFolder folder;
    const std::filesystem::path taken = folder.path / "taken";
    // A folder where the file should go: the rename over it fails.
    std::filesystem::create_directories(taken / "service.ports");
    testing::ServiceProcess service(taken);
    const std::optional<int> status = service.waitForExit(10s);
    ASSERT_TRUE(status) << service.log();
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 1) << service.log();
    EXPECT_NE(service.log().find("service.ports"), std::string::npos) << service.log();
    for (const auto& entry : std::filesystem::directory_iterator(taken)) {
        EXPECT_EQ(entry.path().filename().string().find(".tmp"), std::string::npos)
            << "left behind: " << entry.path();
    }
}

}  // namespace
}  // namespace pk10
