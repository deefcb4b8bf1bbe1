/*
 * Runs CurlDownloader against local raw HTTP servers. A slow but steady download must complete
 * with non-decreasing progress reports. Each way a download can fail must map to its
 * TransferFailure, with a reason that names the URL. The progress listener must be able to cancel,
 * and the default limits must hold. quickLimits shrinks the connect and stall windows and the size
 * caps, so every failing case ends within the five seconds each case allows.
 */
#include "protocol/curl_downloader.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>

#include "support/counting_pump.h"
#include "support/raw_http_server.h"

namespace pk10 {
namespace {

using namespace std::chrono_literals;
using testing::RawHttpServer;

// The download limits with a stall window a test can wait for.
TransferLimits quickLimits() {
    // Starts from the download preset, so fields not changed here, such as the 1 KB/s stall rate,
    // keep their defaults.
    TransferLimits limits = TransferLimits::download();
    limits.connect = 300ms;
    limits.stallTime = 400ms;
    limits.maxBodyBytes = 1 << 20;
    limits.maxWireBytes = 1 << 20;
    return limits;
}

// Cycling a to z means a truncated or shifted body will not compare equal.
std::string program(std::size_t size) {
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; ++i) {
        bytes[i] = static_cast<char>('a' + i % 26);
    }
    return bytes;
}

// Sends `body` in pieces with a pause between them.
RawHttpServer::Handler trickle(const std::string& body, std::size_t piece,
                               std::chrono::milliseconds pause) {
    // The handler is returned, so it copies body rather than referring to the caller's. The loop
    // stops as soon as a send or pause reports the connection gone.
    return [=](RawHttpServer::Connection& c) {
        bool open = c.send(
            RawHttpServer::head(200, "Content-Length: " + std::to_string(body.size()) + "\r\n"));
        for (std::size_t at = 0; open && at < body.size(); at += piece) {
            open = c.send(std::string_view(body).substr(at, piece)) && c.pause(pause);
        }
    };
}

TEST(CurlDownloader, ASlowButSteadyDownloadArrivesWithItsProgress) {
    // 48 KB at about 24 KB/s: slower than a whole-transfer limit of one second would allow.
    const std::string body = program(48 << 10);
    // 12 pieces of 4 KB at 160 ms intervals take about 1.9 s at roughly 25 KB/s. That is above the
    // 1 KB/s stall floor, yet longer than the one second checked below.
    RawHttpServer server(trickle(body, 4 << 10, 160ms));
    testing::CountingPump pump;
    TransferLimits limits = quickLimits();
    CurlDownloader downloader(pump, limits);
    std::vector<TransferProgress> seen;
    const auto start = std::chrono::steady_clock::now();
    const TransferResult result = downloader.download(server.url("/pk10"), [&](const auto& p) {
        seen.push_back(p);
        return true;
    });
    EXPECT_GT(std::chrono::steady_clock::now() - start, 1s);
    ASSERT_TRUE(result.ok()) << result.reason;
    EXPECT_EQ(result.status, 200);
    EXPECT_EQ(result.body, body);
    EXPECT_TRUE(result.reason.empty());
    ASSERT_GE(seen.size(), 5U);
    for (std::size_t i = 1; i < seen.size(); ++i) {
        EXPECT_GE(seen[i].received, seen[i - 1].received);
    }
    EXPECT_EQ(seen.back().received, body.size());
    EXPECT_EQ(seen.back().expected, body.size());
    // Mid-transfer the reported rate must exceed one 4 KB piece per second.
    EXPECT_GT(seen[seen.size() / 2].bytesPerSecond, 4 << 10);
    // The pump must have been driven more than ten times during the transfer.
    EXPECT_GT(pump.count, 10);
}

TEST(CurlDownloader, FailuresSayWhatHappened) {
    // A port where nothing listens.
    int closedPort = 0;
    {
        // Once the server is destroyed, its port has no listener, so connecting to it is refused.
        RawHttpServer gone([](RawHttpServer::Connection&) {});
        closedPort = gone.port();
    }
    // A listener that never accepts, its queue full: connecting never completes.
    const int full = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(full, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::listen(full, 0);
    socklen_t length = sizeof address;
    ::getsockname(full, reinterpret_cast<sockaddr*>(&address), &length);
    const int fullPort = ntohs(address.sin_port);
    std::vector<int> queued;
    // Four non-blocking connects fill the zero-length backlog. The downloader's own connect then
    // gets no answer and must run into the 300 ms connect limit.
    for (int i = 0; i < 4; ++i) {
        queued.push_back(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0));
        ::connect(queued.back(), reinterpret_cast<sockaddr*>(&address), sizeof address);
    }

    const std::string half = program(8 << 10);
    struct Case {
        const char* what;
        RawHttpServer::Handler reply;
        std::string url;  // instead of the server's
        TransferFailure failure;
        const char* reason;
    };
    // Each reason is matched as a substring. The stalled case sends 8 KB of an announced 16 KB and
    // then idles, so the rate stays under 1 KB/s for the 400 ms window.
    const std::vector<Case> cases{
        {"stalled halfway",
         [&](RawHttpServer::Connection& c) {
             c.send(RawHttpServer::head(200, "Content-Length: 16384\r\n") + half);
             c.pause(60s);
         },
         "", TransferFailure::stalled, "stalled: under 1.0 KB/s for 400 ms"},
        {"never answered", [](RawHttpServer::Connection& c) { c.pause(60s); }, "",
         TransferFailure::stalled, "stalled"},
        {"announced too large",
         [](RawHttpServer::Connection& c) {
             // One byte over the 1 MB cap, announced only in the header, so the failure must come
             // from Content-Length before any body arrives.
             c.send(RawHttpServer::head(200, "Content-Length: 1048577\r\n"));
             c.pause(60s);
         },
         "", TransferFailure::tooLarge, "is larger than 1.0 MB"},
        {"endless",
         [](RawHttpServer::Connection& c) {
             // With no length given, up to 64 MB in 64 KB pieces. The 1 MB cap must stop it long
             // before that.
             const std::string piece(64 << 10, 'x');
             bool open = c.send(RawHttpServer::head(200));
             for (int i = 0; open && i < 1024; ++i) {
                 open = c.send(piece);
             }
         },
         "", TransferFailure::tooLarge, "is larger than 1.0 MB"},
        {"not found",
         [](RawHttpServer::Connection& c) {
             c.send(RawHttpServer::head(404, "Content-Length: 4\r\n") + "gone");
         },
         "", TransferFailure::httpStatus, "answered HTTP 404"},
        {"cut short",
         [&](RawHttpServer::Connection& c) {
             // The connection closes after 8 KB of the 16 KB announced, hence the reason broke off
             // after 8.0 KB.
             c.send(RawHttpServer::head(200, "Content-Length: 16384\r\n") + half);
         },
         "", TransferFailure::brokenOff, "broke off after 8.0 KB"},
        {"refused",
         {},
         "http://127.0.0.1:" + std::to_string(closedPort) + "/pk10",
         TransferFailure::refused,
         "refused the connection"},
        {"no connection within the connect limit",
         {},
         "http://127.0.0.1:" + std::to_string(fullPort) + "/pk10",
         TransferFailure::unreachable,
         "cannot reach"},
    };
    for (const auto& c : cases) {
        // Cases with a URL of their own still get an idle server, which goes unused.
        RawHttpServer server(c.reply ? c.reply : [](RawHttpServer::Connection&) {});
        const std::string url = c.url.empty() ? server.url("/pk10") : c.url;
        testing::CountingPump pump;
        CurlDownloader downloader(pump, quickLimits());
        const auto start = std::chrono::steady_clock::now();
        const TransferResult result = downloader.download(url);
        // Every failure must come within five seconds, far short of the handlers' 60 s pauses.
        EXPECT_LT(std::chrono::steady_clock::now() - start, 5s) << c.what;
        EXPECT_FALSE(result.ok()) << c.what;
        EXPECT_EQ(result.failure, c.failure) << c.what << ": " << result.reason;
        EXPECT_NE(result.reason.find(c.reason), std::string::npos)
            << c.what << ": " << result.reason;
        EXPECT_NE(result.reason.find(url), std::string::npos) << c.what << ": " << result.reason;
        EXPECT_TRUE(result.body.empty()) << c.what;
        // The server must have got rid of under 16 MB, which shows the oversized bodies were cut
        // off early.
        EXPECT_LT(server.bytesSent(), 16U << 20) << c.what;
    }
    for (const int fd : queued) {
        ::close(fd);
    }
    ::close(full);
}

TEST(CurlDownloader, TheListenerCanCancel) {
    RawHttpServer server(trickle(program(64 << 10), 1 << 10, 50ms));
    testing::CountingPump pump;
    CurlDownloader downloader(pump, quickLimits());
    const TransferResult result = downloader.download(
        server.url("/pk10"), [](const TransferProgress& p) { return p.received < 4096; });
    EXPECT_EQ(result.failure, TransferFailure::cancelled);
    EXPECT_NE(result.reason.find("cancelled"), std::string::npos) << result.reason;
}

// A whole of zero means downloads have no whole-transfer time and depend on the stall rule.
// Protocol calls cap bodies at 1 MB, against 256 MB for downloads.
TEST(TransferLimits, DownloadsHaveNoWholeLimitButAStallLimit) {
    const TransferLimits download = TransferLimits::download();
    EXPECT_EQ(download.whole.count(), 0);
    EXPECT_EQ(download.stallBytesPerSecond, 1024U);
    EXPECT_EQ(download.stallTime, 30s);
    EXPECT_EQ(download.maxBodyBytes, 256U << 20);
    EXPECT_EQ(TransferLimits::protocolCall().maxBodyBytes, 1U << 20);
    EXPECT_EQ(byteSizeText(812), "812 B");
    EXPECT_EQ(byteSizeText(13 << 20), "13.0 MB");
    EXPECT_EQ(byteSizeText(400 << 10), "400 KB");
}

}  // namespace
}  // namespace pk10
