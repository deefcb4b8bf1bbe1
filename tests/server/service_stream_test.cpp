// GET /api/v1/stream on a real service: every draw once and in order (across a restart too),
// replays after a period, slow subscribers dropped without delaying others, the stream limit
// and the keep-alive comment. Draws come every second.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "cli/draws_command.h"
#include "protocol/curl_transport.h"
#include "tests/support/draw_service_fixture.h"
#include "tests/support/loopback_http_client.h"
#include "tests/support/temporary_folder.h"

namespace pk10 {
namespace {

using testing::DrawServiceFixture;
using testing::LoopbackHttpClient;
using testing::TemporaryFolder;
using namespace std::chrono_literals;
using SteadyClock = std::chrono::steady_clock;

struct Event {
    std::int64_t id = 0;
    std::string name;
    std::string data;
};

// One subscriber on a plain socket: sends the request, then parses what comes as it comes.
class StreamClient {
public:
    // `receiveBuffer` > 0 shrinks the socket's receive buffer (a client that stops reading
    // fills it sooner).
    StreamClient(int port, const std::string& target, const std::string& lastEventId = {},
                 int receiveBuffer = 0) {
        sock_ = ::socket(AF_INET, SOCK_STREAM, 0);
        if (receiveBuffer > 0) {
            ::setsockopt(sock_, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
        }
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<std::uint16_t>(port));
        ::inet_pton(AF_INET, "127.0.0.1", &address.sin_addr);
        connected_ =
            ::connect(sock_, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
        std::string request = "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n";
        if (!lastEventId.empty()) {
            request += "Last-Event-ID: " + lastEventId + "\r\n";
        }
        request += "\r\n";
        ::send(sock_, request.data(), request.size(), MSG_NOSIGNAL);
    }
    ~StreamClient() { ::close(sock_); }
    StreamClient(const StreamClient&) = delete;
    StreamClient& operator=(const StreamClient&) = delete;

    bool connected() const { return connected_; }
    // The reply's head, "" when none came within `wait`.
    std::string head(std::chrono::milliseconds wait = 5s) {
        const auto deadline = SteadyClock::now() + wait;
        while (head_.empty()) {
            const std::size_t end = bytes_.find("\r\n\r\n");
            if (end != std::string::npos) {
                head_ = bytes_.substr(0, end + 4);
                bytes_.erase(0, end + 4);
                break;
            }
            if (!receive(deadline)) {
                break;
            }
        }
        return head_;
    }
    // The next event (comments and the retry line are kept aside), nullopt when none came
    // within `wait` or the stream ended.
    std::optional<Event> next(std::chrono::milliseconds wait = 5s) {
        const auto deadline = SteadyClock::now() + wait;
        if (head(wait).empty()) {
            return std::nullopt;
        }
        for (;;) {
            const std::size_t end = bytes_.find("\n\n");
            if (end != std::string::npos) {
                const std::string block = bytes_.substr(0, end + 1);
                bytes_.erase(0, end + 2);
                Event event;
                bool any = false;
                for (std::size_t at = 0; at < block.size();) {
                    const std::size_t eol = block.find('\n', at);
                    const std::string line = block.substr(at, eol - at);
                    at = eol + 1;
                    if (line.starts_with("id: ")) {
                        event.id = std::stoll(line.substr(4));
                        any = true;
                    } else if (line.starts_with("event: ")) {
                        event.name = line.substr(7);
                    } else if (line.starts_with("data: ")) {
                        event.data = line.substr(6);
                    } else {
                        others.push_back(line);
                    }
                }
                if (any) {
                    return event;
                }
                continue;
            }
            if (!receive(deadline)) {
                return std::nullopt;
            }
        }
    }
    // True when the service closed the stream within `wait` (what was sent is read on).
    bool closedWithin(std::chrono::milliseconds wait) {
        const auto deadline = SteadyClock::now() + wait;
        while (receive(deadline)) {
        }
        return closed_;
    }

    std::vector<std::string> others;  // comment and field lines outside events

private:
    bool receive(SteadyClock::time_point deadline) {
        const auto left =
            std::chrono::duration_cast<std::chrono::microseconds>(deadline - SteadyClock::now());
        if (closed_ || left <= 0us) {
            return false;
        }
        const timeval timeout{static_cast<time_t>(left.count() / 1'000'000),
                              static_cast<suseconds_t>(left.count() % 1'000'000)};
        ::setsockopt(sock_, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
        char chunk[8192];
        const ssize_t n = ::recv(sock_, chunk, sizeof chunk, 0);
        if (n > 0) {
            bytes_.append(chunk, static_cast<std::size_t>(n));
            return true;
        }
        closed_ = n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK);
        return false;
    }

    int sock_ = -1;
    bool connected_ = false;
    bool closed_ = false;
    std::string head_;
    std::string bytes_;
};

DrawServiceFixture::Settings fastDraws(const std::string& dbPath = {}) {
    DrawServiceFixture::Settings settings;
    settings.intervalSeconds = 1;
    settings.dbPath = dbPath;
    return settings;
}

// Reads `count` events, each the period after the one before `after`.
void expectNextDraws(StreamClient& client, std::int64_t after, int count) {
    for (int i = 1; i <= count; ++i) {
        const std::optional<Event> event = client.next();
        ASSERT_TRUE(event) << "no draw after " << after + i - 1;
        EXPECT_EQ(event->id, after + i);
        EXPECT_EQ(event->name, "draw");
        EXPECT_NE(event->data.find("{\"period\":" + std::to_string(after + i) + ","),
                  std::string::npos)
            << event->data;
    }
}

TEST(ServiceStream, EveryDrawOnceInOrderAcrossARestart) {
    TemporaryFolder folder;
    const std::string db = (folder.path / "draws.sqlite").string();
    std::int64_t seen = 0;
    {
        DrawServiceFixture service(fastDraws(db));
        ASSERT_TRUE(service.ok()) << service.error();
        StreamClient client(service.drawPort(), "/api/v1/stream");
        const std::string head = client.head();
        EXPECT_TRUE(head.starts_with("HTTP/1.1 200")) << head;
        EXPECT_NE(head.find("Content-Type: text/event-stream"), std::string::npos) << head;
        const std::optional<Event> newest = client.next();
        ASSERT_TRUE(newest);
        EXPECT_EQ(client.others.front(), "retry: 5000");
        EXPECT_NE(newest->data.find("\"next_period\":" + std::to_string(newest->id + 1)),
                  std::string::npos)
            << newest->data;
        expectNextDraws(client, newest->id, 2);
        seen = newest->id + 2;
        // The client goes; draws go on without it, then the service stops.
        std::this_thread::sleep_for(2500ms);
    }
    DrawServiceFixture service(fastDraws(db));
    ASSERT_TRUE(service.ok()) << service.error();
    StreamClient client(service.drawPort(), "/api/v1/stream", std::to_string(seen));
    expectNextDraws(client, seen, 5);
}

TEST(ServiceStream, AfterAPeriodReplaysTheDrawsInMemoryThenLiveOnes) {
    DrawServiceFixture service(fastDraws());
    ASSERT_TRUE(service.ok()) << service.error();
    StreamClient first(service.drawPort(), "/api/v1/stream");
    const std::optional<Event> newest = first.next();
    ASSERT_TRUE(newest);
    StreamClient client(service.drawPort(),
                        "/api/v1/stream?after=" + std::to_string(newest->id - 20));
    expectNextDraws(client, newest->id - 20, 22);
    // Last-Event-ID, sent by a reconnecting EventSource, wins over the URL's.
    StreamClient reconnected(service.drawPort(),
                             "/api/v1/stream?after=" + std::to_string(newest->id - 20),
                             std::to_string(newest->id - 1));
    expectNextDraws(reconnected, newest->id - 1, 2);
}

TEST(ServiceStream, ASubscriberThatStopsReadingIsDroppedWithoutDelayingOthers) {
    DrawServiceFixture::Settings settings = fastDraws();
    settings.streamQueueBytes = 1024;
    settings.limits.bodyTimeout = 60s;  // the queue, not the write limit, must close it
    settings.adminPort = 0;
    DrawServiceFixture service(settings);
    ASSERT_TRUE(service.ok()) << service.error();
    // Asks for every draw in memory and never reads: the kernel's buffers fill, then its queue.
    StreamClient stuck(service.drawPort(), "/api/v1/stream?after=0", {}, 4096);
    StreamClient reader(service.drawPort(), "/api/v1/stream");
    std::optional<Event> last = reader.next();
    ASSERT_TRUE(last);
    LoopbackHttpClient admin(service.adminPort());
    bool dropped = false;
    for (int i = 0; i < 20 && !dropped; ++i) {
        const auto start = SteadyClock::now();
        const std::optional<Event> event = reader.next(3s);
        ASSERT_TRUE(event);
        EXPECT_EQ(event->id, last->id + 1);
        // A draw a second: the reader is never held up by the stuck one, whose writes could
        // wait out the 60 s write limit (the margin is for a loaded machine).
        EXPECT_LT(SteadyClock::now() - start, 2500ms);
        last = event;
        const auto metrics = admin.request("GET", "/metrics");
        ASSERT_TRUE(metrics);
        dropped = metrics->body.find("pk10_streams_dropped_slow_total 1\n") != std::string::npos;
    }
    EXPECT_TRUE(dropped);
    EXPECT_TRUE(stuck.closedWithin(5s));
}

TEST(ServiceStream, PastMaxStreamsTheServiceAnswers503WithRetryAfter) {
    DrawServiceFixture::Settings settings = fastDraws();
    settings.maxStreams = 2;
    DrawServiceFixture service(settings);
    ASSERT_TRUE(service.ok()) << service.error();
    auto one = std::make_unique<StreamClient>(service.drawPort(), "/api/v1/stream");
    StreamClient two(service.drawPort(), "/api/v1/stream");
    ASSERT_TRUE(one->head().starts_with("HTTP/1.1 200"));
    ASSERT_TRUE(two.head().starts_with("HTTP/1.1 200"));
    LoopbackHttpClient client(service.drawPort());
    const auto refused = client.request("GET", "/api/v1/stream");
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->status, 503);
    EXPECT_EQ(refused->header("Retry-After"), "5");
    // The protocol's own requests are still answered.
    const auto phase = client.request("GET", "/newphase.php");
    ASSERT_TRUE(phase);
    EXPECT_EQ(phase->status, 200);
    // A stream whose client went frees its place at once.
    one.reset();
    std::this_thread::sleep_for(200ms);
    StreamClient three(service.drawPort(), "/api/v1/stream");
    EXPECT_TRUE(three.head().starts_with("HTTP/1.1 200")) << three.head();
}

TEST(ServiceStream, SilenceIsBrokenByAKeepAliveComment) {
    DrawServiceFixture::Settings settings;
    settings.intervalSeconds = 3600;  // no draw while the test waits
    settings.streamKeepAlive = 300ms;
    settings.limits.idleTimeout = 100ms;  // a stream is not an idle connection
    DrawServiceFixture service(settings);
    ASSERT_TRUE(service.ok()) << service.error();
    StreamClient client(service.drawPort(), "/api/v1/stream");
    ASSERT_TRUE(client.next());
    EXPECT_FALSE(client.next(1s));
    EXPECT_FALSE(client.closedWithin(100ms));
    int comments = 0;
    for (const std::string& line : client.others) {
        comments += line == ": keep-alive" ? 1 : 0;
    }
    EXPECT_GE(comments, 2);
}

TEST(ServiceStream, PlanToolFollowsTheDrawsAsTheyCome) {
    DrawServiceFixture service(fastDraws());
    ASSERT_TRUE(service.ok()) << service.error();
    DrawsOptions options;
    options.service = service.initUrl();
    options.follow = true;
    options.count = 3;
    options.countGiven = true;
    SystemClock clock;
    SystemUptime uptime;
    NoEventPump pump;
    CurlTransport transport(pump, TransferLimits::protocolCall());
    const std::atomic<bool> stop{false};
    std::ostringstream out;
    std::ostringstream err;
    EXPECT_EQ(runDrawsFollow(options, transport, clock, uptime, pump, stop, out, err), 0)
        << err.str();
    std::istringstream lines(out.str());
    std::string line;
    std::int64_t previous = 0;
    int count = 0;
    const std::regex shape(R"((\d+) \d\d(,\d\d){9})");
    while (std::getline(lines, line)) {
        std::smatch match;
        ASSERT_TRUE(std::regex_match(line, match, shape)) << line;
        const std::int64_t period = std::stoll(match[1]);
        if (count > 0) {
            EXPECT_EQ(period, previous + 1);
        }
        previous = period;
        ++count;
    }
    EXPECT_EQ(count, 3) << out.str();
}

}  // namespace
}  // namespace pk10
