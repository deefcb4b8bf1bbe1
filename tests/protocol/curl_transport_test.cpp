/*
 * Checks CurlTransport against loopback servers: the exact request a protocol POST puts on the
 * wire, cookie merging, replies up to and past the size limits, the whole-call time limit, and how
 * an oversized reply reaches ServiceClient. OneShotServer records the raw request of a single
 * connection on its own thread and answers with a fixed reply. RawHttpServer runs scripted
 * handlers and counts the bytes it sent. received false on a response means no reply at all,
 * whatever the server may have sent.
 */
#include "protocol/curl_transport.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <thread>

#include "base/clock.h"
#include "protocol/service_client.h"
#include "protocol/service_request.h"
#include "support/counting_pump.h"
#include "support/raw_http_server.h"

namespace pk10 {
namespace {

// Accepts one connection on 127.0.0.1, keeps the raw request bytes and answers `reply`.
class OneShotServer {
public:
    // Binding port 0 lets the kernel pick a free port, which getsockname reads back. The serving
    // thread starts before the constructor returns, and the listener is already listening by then.
    explicit OneShotServer(std::string reply) : reply_(std::move(reply)) {
        listener_ = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address);
        listen(listener_, 1);
        socklen_t length = sizeof address;
        getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
        port_ = ntohs(address.sin_port);
        thread_ = std::thread([this] { serve(); });
    }
    // Joins before closing the listener the thread is accepting on, so the destructor waits until
    // the one connection has been handled.
    ~OneShotServer() {
        thread_.join();
        close(listener_);
    }

    std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/draw"; }
    // Valid once the transport call has returned.
    const std::string& request() const { return request_; }

private:
    // Reads until the peer closes, or until the headers and Content-Length more bytes have
    // arrived. Then it sends the whole reply and closes the connection.
    void serve() {
        const int connection = accept(listener_, nullptr, nullptr);
        if (connection < 0) {
            return;
        }
        char buffer[4096];
        std::size_t headerEnd = std::string::npos;
        std::size_t contentLength = 0;
        while (true) {
            const ssize_t got = recv(connection, buffer, sizeof buffer, 0);
            if (got <= 0) {
                break;
            }
            request_.append(buffer, static_cast<std::size_t>(got));
            if (headerEnd == std::string::npos) {
                headerEnd = request_.find("\r\n\r\n");
                if (headerEnd != std::string::npos) {
                    const auto at = request_.find("Content-Length: ");
                    if (at != std::string::npos && at < headerEnd) {
                        // 16 is the length of the Content-Length prefix with its space, so stoul
                        // reads the number right after it.
                        contentLength = std::stoul(request_.substr(at + 16));
                    }
                }
            }
            // The body starts four bytes past the blank line. For example, headers ending at 200
            // with a length of 3005 need 3209 bytes in all.
            if (headerEnd != std::string::npos &&
                request_.size() >= headerEnd + 4 + contentLength) {
                break;
            }
        }
        send(connection, reply_.data(), reply_.size(), 0);
        close(connection);
    }

    std::string reply_;
    int listener_ = -1;
    int port_ = 0;
    std::thread thread_;
    std::string request_;
};

TEST(CurlTransport, PostsExactlyTheProtocolHeadersInOrder) {
    // A 500 reply with a body must still count as received, and its Set-Cookie must be merged into
    // the caller's cookies.
    OneShotServer server(
        "HTTP/1.1 500 Internal Server Error\r\nContent-Length: 4\r\nSet-Cookie: PK10SID=abc; "
        "path=/\r\nConnection: close\r\n\r\nbody");
    testing::CountingPump pump;
    CurlTransport transport(pump);
    HttpCookies cookies{{"old", "1"}};
    const std::string body = "DATA=" + std::string(3000, 'A');  // large enough for Expect:
    const HttpResponse response =
        transport.post(server.url(), ServiceRequest::postHeaders(), body, cookies);

    EXPECT_TRUE(response.received);
    EXPECT_EQ(response.status, 500);
    EXPECT_EQ(response.body, "body");
    // The new cookie is added next to the existing one rather than replacing the set.
    EXPECT_EQ(cookies, (HttpCookies{{"old", "1"}, {"PK10SID", "abc"}}));

    const std::string& request = server.request();
    const std::string expectedHeaders =
        "Accept: */*\r\n"
        "Accept-Language: zh-CN\r\n"
        "User-Agent: Mozilla/5.0 (compatible; MSIE 9.0; Windows NT 6.1; WOW64; Trident/5.0)\r\n"
        "Content-Type: application/x-www-form-urlencoded\r\n"
        "Accept-Encoding: deflate\r\n"
        "Connection: Keep-Alive\r\n"
        "Cache-Control: no-cache\r\n";
    EXPECT_NE(request.find(expectedHeaders), std::string::npos) << request;
    EXPECT_EQ(request.rfind("POST /draw HTTP/1.1\r\n", 0), 0U) << request;
    // Besides the seven, only what HTTP needs and the call's cookie.
    std::size_t lines = 0;
    // The loop starts at the request line's CRLF and stops short of the last header's, so it
    // counts exactly one per header.
    for (std::size_t at = request.find("\r\n"); at < request.find("\r\n\r\n");
         at = request.find("\r\n", at + 2)) {
        ++lines;
    }
    EXPECT_EQ(lines, 7U + 3U) << request;  // Host, Cookie, Content-Length
    EXPECT_NE(request.find("\r\nHost: 127.0.0.1:"), std::string::npos);
    EXPECT_NE(request.find("\r\nCookie: old=1\r\n"), std::string::npos);
    EXPECT_NE(request.find("\r\nContent-Length: 3005\r\n"), std::string::npos);
    // No Expect header may appear, and the body must follow the blank line byte for byte.
    EXPECT_EQ(request.find("Expect:"), std::string::npos);
    EXPECT_EQ(request.substr(request.find("\r\n\r\n") + 4), body);
}

TEST(CurlTransport, NoServiceMeansNoResponse) {
    testing::CountingPump pump;
    CurlTransport transport(pump);
    HttpCookies cookies;
    // Nothing is expected to listen on loopback port 1, and an empty URL cannot be fetched, so
    // both calls give received false.
    EXPECT_FALSE(transport.post("http://127.0.0.1:1/", {}, "DATA=", cookies).received);
    EXPECT_FALSE(transport.get("").received);
}

using testing::RawHttpServer;
using namespace std::chrono_literals;

// Limits small enough that a test needs no large replies.
TransferLimits smallLimits() {
    // Keeps the protocol-call preset but lowers both the decoded and the on-wire cap to 64 KB.
    TransferLimits limits = TransferLimits::protocolCall();
    limits.maxBodyBytes = 64 << 10;
    limits.maxWireBytes = 64 << 10;
    return limits;
}

// Each call gets a fresh pump, transport and empty cookie set, so cases share no state.
HttpResponse postTo(const RawHttpServer& server, const TransferLimits& limits) {
    testing::CountingPump pump;
    CurlTransport transport(pump, limits);
    HttpCookies cookies;
    return transport.post(server.url(), ServiceRequest::postHeaders(), "DATA=GETRAND?1", cookies);
}

// Exactly 64 KB must pass whether the length comes from Content-Length, from the connection
// closing, or from deflate decoding.
TEST(CurlTransport, RepliesUpToTheLimitArriveWhole) {
    const std::string atLimit(64 << 10, 'x');
    const std::string deflated = RawHttpServer::deflatedZeros(64 << 10);
    struct Case {
        const char* what;
        std::string reply;
        std::string body;
    };
    const std::vector<Case> cases{
        {"with a length", RawHttpServer::head(200, "Content-Length: 65536\r\n") + atLimit, atLimit},
        {"until the connection closes", RawHttpServer::head(200) + atLimit, atLimit},
        {"deflated", RawHttpServer::head(200, "Content-Encoding: deflate\r\n") + deflated,
         std::string(64 << 10, '\0')},
    };
    for (const auto& c : cases) {
        RawHttpServer server(
            [&](RawHttpServer::Connection& connection) { connection.send(c.reply); });
        const HttpResponse response = postTo(server, smallLimits());
        EXPECT_TRUE(response.received) << c.what;
        EXPECT_EQ(response.body, c.body) << c.what;
    }
}

TEST(CurlTransport, AReplyPastTheLimitIsNoReplyAndIsCutOffAtOnce) {
    // Incompressible bytes: deflated they are as large as they were.
    std::string noise(256 << 10, '\0');
    // A fixed-seed linear congruential generator, taking the top byte of each state, gives the
    // same noise on every run.
    std::uint32_t seed = 1;
    for (char& byte : noise) {
        seed = seed * 1103515245 + 12345;
        byte = static_cast<char>(seed >> 24);
    }
    std::string deflatedNoise;
    {
        // compressBound is the worst-case size, and the second resize keeps only the bytes
        // compress actually wrote.
        uLongf size = compressBound(static_cast<uLong>(noise.size()));
        deflatedNoise.resize(size);
        compress(reinterpret_cast<Bytef*>(deflatedNoise.data()), &size,
                 reinterpret_cast<const Bytef*>(noise.data()), static_cast<uLong>(noise.size()));
        deflatedNoise.resize(size);
    }
    TransferLimits wireLimited = smallLimits();
    wireLimited.maxBodyBytes = 1 << 20;  // decoded it would pass; on the wire it does not
    const std::uint64_t endless = 64ULL << 20;
    struct Case {
        const char* what;
        std::function<void(RawHttpServer::Connection&)> reply;
        TransferLimits limits;
    };
    // The cases are one byte past 64 KB with and without a length, a deflate bomb under the
    // default 1 MB cap, and a body that never ends. The last is 256 KB of noise, deflated to about
    // that size: over the 64 KB wire cap but under the 1 MB decoded cap.
    const std::vector<Case> cases{
        {"one byte past, with a length",
         [](RawHttpServer::Connection& c) {
             c.send(RawHttpServer::head(200, "Content-Length: 65537\r\n") +
                    std::string(65537, 'x'));
         },
         smallLimits()},
        {"one byte past, until the connection closes",
         [](RawHttpServer::Connection& c) {
             c.send(RawHttpServer::head(200) + std::string(65537, 'x'));
         },
         smallLimits()},
        {"a deflate bomb (64 KB inflating to 64 MB)",
         [](RawHttpServer::Connection& c) {
             c.send(RawHttpServer::head(200, "Content-Encoding: deflate\r\n") +
                    RawHttpServer::deflatedZeros(64 << 20));
         },
         TransferLimits::protocolCall()},
        {"an endless body",
         [&](RawHttpServer::Connection& c) {
             const std::string piece(64 << 10, 'x');
             bool open = c.send(RawHttpServer::head(200));
             for (std::uint64_t sent = 0; open && sent < endless; sent += piece.size()) {
                 open = c.send(piece);
             }
         },
         TransferLimits::protocolCall()},
        {"too large on the wire",
         [&](RawHttpServer::Connection& c) {
             c.send(RawHttpServer::head(200, "Content-Encoding: deflate\r\n") + deflatedNoise);
         },
         wireLimited},
    };
    for (const auto& c : cases) {
        RawHttpServer server(c.reply);
        const HttpResponse response = postTo(server, c.limits);
        // Past any limit the call is no reply at all, and nothing of the partial body is kept.
        EXPECT_FALSE(response.received) << c.what;
        EXPECT_TRUE(response.body.empty()) << c.what;
        // Cut off at once: what the kernel buffers is all the server got rid of.
        EXPECT_LT(server.bytesSent(), 16U << 20) << c.what;
    }
}

TEST(CurlTransport, AReplyThatNeverEndsEndsAtTheWholeLimit) {
    // Announces 10 bytes, sends 5 and then idles for a minute, so only the 300 ms whole limit can
    // end the call.
    RawHttpServer server([](RawHttpServer::Connection& c) {
        c.send(RawHttpServer::head(200, "Content-Length: 10\r\n") + "12345");
        c.pause(60s);
    });
    TransferLimits limits = smallLimits();
    limits.whole = 300ms;
    EXPECT_FALSE(postTo(server, limits).received);
}

// A 16 MB bomb against the default protocol limits fails every attempt init makes. The client
// reports its protocol message, while the transport's logger receives the size reason with the
// URL.
TEST(CurlTransport, AServiceCallAnsweredWithABombFailsAsAnUnansweredCall) {
    const std::string bomb = RawHttpServer::head(200, "Content-Encoding: deflate\r\n") +
                             RawHttpServer::deflatedZeros(16 << 20);
    RawHttpServer server([&](RawHttpServer::Connection& c) { c.send(bomb); });
    testing::CountingPump pump;
    CurlTransport transport(pump);
    std::vector<std::string> logged;
    transport.logFailuresTo([&](const std::string& reason) { logged.push_back(reason); });
    SystemClock clock;
    SystemUptime uptime;
    ServiceClient client(transport, clock, uptime, pump);
    EXPECT_FALSE(client.init(server.url(), 1112));
    // The message is the protocol's own; why goes to the log.
    EXPECT_EQ(client.lastError(), "初始化连接服务器失败！：服务器访问失败! 错误代码：9999");
    ASSERT_FALSE(logged.empty());
    for (const std::string& reason : logged) {  // once for each of the init's attempts
        EXPECT_EQ(reason, "the download from " + server.url() + " is larger than 1.0 MB");
    }
}

}  // namespace
}  // namespace pk10
