// The HTTP server on a loopback port with routes that answer from files: the bodies it sends
// from a file (sendfile) and how it treats clients that read them slowly or not at all.
#include "server/http/http_server.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "server/http/file_body.h"
#include "tests/support/temporary_folder.h"

namespace pk10 {
namespace {

using namespace std::chrono_literals;
using SteadyClock = std::chrono::steady_clock;

// A few MB, a multiple of no buffer or page size, and more than a loopback socket's send
// buffer takes in (4 MiB by default) so a slow reader holds the server back.
constexpr std::size_t kFileSize = 7 * 1024 * 1024 + 12'345;
// More than any socket buffers on loopback hold, so a client that stops reading stalls it.
constexpr std::uint64_t kLargeSize = 64 * 1024 * 1024;

// /file and /large are answered from their files, /throw with an exception, anything else
// with a short string body.
struct FileRoutes final : HttpHandler {
    HttpReply answer(const HttpRequest& request) override {
        if (request.path == "/throw") {
            throw std::runtime_error("a route that fails");
        }
        HttpReply reply;
        reply.contentType = "application/octet-stream";
        if (request.path == "/file") {
            reply.file = FileBody::open(folder / "file");
        } else if (request.path == "/large") {
            reply.file = FileBody::open(folder / "large");
        } else {
            reply.body = "small";
        }
        return reply;
    }
    HttpReply bodyTooLong(const HttpRequest&) override { return {}; }

    std::filesystem::path folder;
};

// A plain client connection to 127.0.0.1:port. A `receiveBuffer` (bytes) set before connecting
// keeps the window small, so the server soon meets a full socket.
class Client {
public:
    explicit Client(int port, int receiveBuffer = 0) {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        if (receiveBuffer > 0) {
            ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
        }
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<std::uint16_t>(port));
        ::inet_pton(AF_INET, "127.0.0.1", &address.sin_addr);
        connected_ =
            ::connect(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    }
    ~Client() { ::close(fd_); }
    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;

    bool connected() const { return connected_; }
    bool send(std::string_view bytes) {
        return ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL) ==
               static_cast<ssize_t>(bytes.size());
    }
    // Appends up to `most` bytes to `into`. False once the server has closed the connection
    // or nothing came for five seconds.
    bool read(std::string& into, std::size_t most) {
        char chunk[64 * 1024];
        for (std::size_t got = 0; got < most;) {
            pollfd ready{fd_, POLLIN, 0};
            if (::poll(&ready, 1, 5000) <= 0) {
                return false;
            }
            const ssize_t n = ::recv(fd_, chunk, std::min(sizeof chunk, most - got), 0);
            if (n <= 0) {
                return false;
            }
            into.append(chunk, static_cast<std::size_t>(n));
            got += static_cast<std::size_t>(n);
        }
        return true;
    }
    // Reads until the server closes the connection: false when it was still open after five
    // seconds without a byte.
    bool readToClose(std::string& into) {
        for (;;) {
            pollfd ready{fd_, POLLIN, 0};
            if (::poll(&ready, 1, 5000) <= 0) {
                return false;
            }
            char chunk[64 * 1024];
            const ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
            if (n <= 0) {
                return true;  // closed, or reset with bytes unread
            }
            into.append(chunk, static_cast<std::size_t>(n));
        }
    }

private:
    int fd_ = -1;
    bool connected_ = false;
};

// One reply as it arrived: its head and the Content-Length it gives.
struct Reply {
    std::string head;
    std::uint64_t length = 0;
    std::string body;
};

// Cuts `received` into replies whose bodies are `bodySizes` bytes long (0 for a HEAD request),
// in order; fails the test when the bytes are not that.
std::vector<Reply> cutReplies(std::string_view received,
                              const std::vector<std::size_t>& bodySizes) {
    std::vector<Reply> replies;
    for (const std::size_t bodySize : bodySizes) {
        const std::size_t end = received.find("\r\n\r\n");
        if (end == std::string_view::npos) {
            ADD_FAILURE() << "no head where reply " << replies.size() << " should be";
            break;
        }
        Reply reply;
        reply.head = received.substr(0, end + 4);
        const std::size_t at = reply.head.find("Content-Length: ");
        if (at != std::string::npos) {
            reply.length = std::stoull(reply.head.substr(at + 16));
        }
        received.remove_prefix(end + 4);
        reply.body = received.substr(0, bodySize);
        received.remove_prefix(reply.body.size());
        replies.push_back(std::move(reply));
    }
    EXPECT_EQ(received.size(), 0U) << "bytes after the last reply";
    return replies;
}

class HttpServerFiles : public ::testing::Test {
protected:
    void SetUp() override {
        std::mt19937 random(20170426);
        content_.resize(kFileSize);
        for (char& byte : content_) {
            byte = static_cast<char>(random());
        }
        std::ofstream(folder_.path / "file", std::ios::binary) << content_;
        // Sparse: costs no disk, and reads as zeros.
        std::ofstream(folder_.path / "large", std::ios::binary).close();
        std::filesystem::resize_file(folder_.path / "large", kLargeSize);
        routes_.folder = folder_.path;
    }

    // A server on a free loopback port with `limits`; the port, 0 on failure.
    int start(const HttpLimits& limits) {
        server_ = std::make_unique<HttpServer>(limits, 2, nullptr);
        const Result<int> port = server_->listen("127.0.0.1", 0, routes_);
        EXPECT_TRUE(port.ok()) << port.error();
        const int bound = port.ok() ? *port : 0;
        EXPECT_GT(bound, 0);
        server_->start();
        return bound;
    }

    testing::TemporaryFolder folder_;
    std::string content_;
    FileRoutes routes_;
    std::unique_ptr<HttpServer> server_;
};

// Requests sent at once on one connection, each answered in turn: a file body comes byte for
// byte and the connection goes on after it; a HEAD request gets the length and nothing else.
TEST_F(HttpServerFiles, FileBodiesArriveWholeAndHeadRequestsGetOnlyTheLength) {
    const int port = start({});
    const std::string close = "Connection: close\r\n\r\n";
    const struct {
        const char* name;
        std::string requests;
        std::vector<std::size_t> bodySizes;
        std::vector<std::uint64_t> lengths;
    } cases[] = {
        {"GET twice",
         "GET /file HTTP/1.1\r\n\r\nGET /file HTTP/1.1\r\n" + close,
         {kFileSize, kFileSize},
         {kFileSize, kFileSize}},
        {"HEAD, then GET",
         "HEAD /file HTTP/1.1\r\n\r\nGET /small HTTP/1.1\r\n" + close,
         {0, 5},
         {kFileSize, 5}},
        {"HTTP/1.0", "GET /file HTTP/1.0\r\n\r\n", {kFileSize}, {kFileSize}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Client client(port);
        ASSERT_TRUE(client.connected());
        ASSERT_TRUE(client.send(c.requests));
        std::string received;
        ASSERT_TRUE(client.readToClose(received));
        const std::vector<Reply> replies = cutReplies(received, c.bodySizes);
        ASSERT_EQ(replies.size(), c.bodySizes.size());
        for (std::size_t i = 0; i < replies.size(); ++i) {
            EXPECT_TRUE(replies[i].head.starts_with("HTTP/1.")) << replies[i].head;
            EXPECT_NE(replies[i].head.find(" 200 OK\r\n"), std::string::npos) << replies[i].head;
            EXPECT_EQ(replies[i].length, c.lengths[i]) << replies[i].head;
            if (c.bodySizes[i] == kFileSize) {
                EXPECT_TRUE(replies[i].body == content_) << "reply " << i << " differs";
            }
        }
    }
}

// A reader that keeps up, however slowly, gets the whole file: the limit runs from the
// server's last progress, not from the start of the body.
TEST_F(HttpServerFiles, AReaderThatKeepsUpSlowlyGetsTheWholeFile) {
    HttpLimits limits;
    limits.bodyTimeout = 300ms;
    const int port = start(limits);
    // Pauses shorter than the limit, the whole download longer than it.
    Client slow(port, 16 * 1024);
    ASSERT_TRUE(slow.send("GET /file HTTP/1.1\r\nConnection: close\r\n\r\n"));
    std::string received;
    const auto begun = SteadyClock::now();
    while (slow.read(received, 512 * 1024)) {
        std::this_thread::sleep_for(100ms);
    }
    const std::vector<Reply> replies = cutReplies(received, {kFileSize});
    ASSERT_EQ(replies.size(), 1U);
    EXPECT_TRUE(replies[0].body == content_) << received.size() << " bytes arrived";
    EXPECT_GT(SteadyClock::now() - begun, limits.bodyTimeout);
}

// Clients that go away in the middle of a download leave nothing behind (nor a SIGPIPE that
// ends the process); one that stops reading is closed once the limit has passed since the
// server last sent it anything.
TEST_F(HttpServerFiles, ClientsThatGoOrStopReadingMidDownloadAreLetGo) {
    HttpLimits limits;
    limits.bodyTimeout = 300ms;
    const int port = start(limits);
    const auto closedWithin = [this](std::chrono::milliseconds most) {
        const auto from = SteadyClock::now();
        while (server_->openConnections() > 0 && SteadyClock::now() - from < most) {
            std::this_thread::sleep_for(10ms);
        }
        return server_->openConnections() == 0;
    };
    for (int i = 0; i < 10; ++i) {
        Client gone(port, 16 * 1024);
        ASSERT_TRUE(gone.send("GET /large HTTP/1.1\r\n\r\n"));
        std::string some;
        ASSERT_TRUE(gone.read(some, 64 * 1024));
    }
    // Well before the limit: the server saw them go.
    EXPECT_TRUE(closedWithin(limits.bodyTimeout / 2));

    Client stopped(port, 16 * 1024);
    ASSERT_TRUE(stopped.send("GET /large HTTP/1.1\r\n\r\n"));
    std::string received;
    ASSERT_TRUE(stopped.read(received, 64 * 1024));
    const auto stoppedAt = SteadyClock::now();
    EXPECT_TRUE(closedWithin(3s));
    // Less a little: the server's last progress may come just before the client's last read.
    EXPECT_GE(SteadyClock::now() - stoppedAt, limits.bodyTimeout - 50ms);
    EXPECT_TRUE(stopped.readToClose(received));
    EXPECT_LT(received.size(), kLargeSize);
}

// However a connection's coroutine ends, an exception included, it is no longer counted nor
// swept, and a stop does not wait for it.
TEST_F(HttpServerFiles, AConnectionWhoseRouteThrowsIsClosedAndNoLongerCounted) {
    const int port = start({});
    Client failing(port);
    ASSERT_TRUE(failing.send("GET /throw HTTP/1.1\r\n\r\n"));
    std::string received;
    EXPECT_TRUE(failing.readToClose(received));
    EXPECT_EQ(received, "");
    EXPECT_EQ(server_->openConnections(), 0U);
    Client next(port);
    ASSERT_TRUE(next.send("GET /small HTTP/1.1\r\nConnection: close\r\n\r\n"));
    ASSERT_TRUE(next.readToClose(received));
    EXPECT_EQ(cutReplies(received, {5}).at(0).body, "small");
    const auto stopping = SteadyClock::now();
    server_->stop(2s);
    EXPECT_LT(SteadyClock::now() - stopping, 1s);
}

}  // namespace
}  // namespace pk10
