/*
 * Feeds raw request bytes through answerRequestBytes with a handler and HttpLimits, then inspects
 * the reply bytes. It compares the head writer with Beast's serializer and covers pipelined order,
 * keep-alive and close, head, body and line limits, and malformed input. It also covers file and
 * streamed bodies and HttpStream's room notifications. EchoRoutes makes each reply name its
 * request, and statuses pulls the status codes out of the reply bytes.
 */
#include "server/http/http_exchange.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <vector>

#include "server/http/file_body.h"
#include "server/http/http_message.h"
#include "tests/support/temporary_folder.h"

namespace pk10 {
namespace {

// Answers every request with its own method, path, cookie and body, so a test sees what the
// routes were given.
struct EchoRoutes final : HttpHandler {
    // The body reads "METHOD path [cookie] body". The query string is not in the path:
    // "/newphase.php?x=1" echoes as "/newphase.php".
    HttpReply answer(const HttpRequest& request) override {
        HttpReply reply;
        reply.contentType = "text/plain";
        reply.body = std::string(request.method) + " " + std::string(request.path) + " [" +
                     std::string(request.cookie) + "] " + std::string(request.body);
        return reply;
    }
    // Counts calls, so a test can check that an oversize body reached the handler exactly once.
    HttpReply bodyTooLong(const HttpRequest& request) override {
        ++tooLong;
        HttpReply reply;
        reply.body = "too long: " + std::string(request.method) + " " + std::string(request.path);
        return reply;
    }
    int tooLong = 0;
};

// The status lines of the replies, in order.
std::vector<std::string> statuses(const std::string& replies) {
    std::vector<std::string> found;
    const std::regex status(R"(HTTP/1\.[01] (\d{3}))");
    for (auto it = std::sregex_iterator(replies.begin(), replies.end(), status);
         it != std::sregex_iterator(); ++it) {
        found.push_back((*it)[1]);
    }
    return found;
}

// A reply goes out as its head and then its body: together, the bytes Beast's own serializer
// writes for the response made of it, whatever the version, status, fields and body, and for
// a HEAD request (the length without the body).
TEST(HttpExchange, RepliesAreWrittenAsBeastWritesThem) {
    namespace http = boost::beast::http;
    struct Case {
        unsigned version;
        int status;
        bool keepAlive;
        std::string contentType;
        std::string cookie;
        std::string body;
    };
    const std::string json = "application/json; charset=utf-8";
    const std::vector<Case> cases = {
        {11, 200, true, json, "", R"({"errcode":"0"})"},
        {11, 200, false, json, "PK10SID=abc; Path=/; HttpOnly", "x"},
        {10, 200, true, json, "", ""},
        {10, 404, false, "", "", "not here"},
        {10, 400, false, "text/plain", "a=b", "?"},
        {11, 431, false, "", "", ""},
        {11, 599, true, json, "", "an unknown status"},
    };
    for (const Case& c : cases) {
        for (const bool isHead : {false, true}) {
            // Beast is given the same fields and prepare_payload sets Content-Length. For HEAD the
            // body is cleared but the length keeps the full size, as a HEAD reply states it.
            http_message::Response response{static_cast<http::status>(c.status), c.version};
            if (!c.contentType.empty()) {
                response.set(http::field::content_type, c.contentType);
            }
            if (!c.cookie.empty()) {
                response.set(http::field::set_cookie, c.cookie);
            }
            response.body() = c.body;
            response.keep_alive(c.keepAlive);
            response.prepare_payload();
            if (isHead) {
                response.body().clear();
                response.content_length(c.body.size());
            }
            std::ostringstream beast;
            beast << response;
            EXPECT_EQ(http_message::head(response) + response.body(), beast.str()) << c.status;

            HttpReply reply;
            reply.status = c.status;
            reply.contentType = c.contentType;
            reply.setCookie = c.cookie;
            const std::string written =
                http_message::head(reply, c.version, c.keepAlive, c.body.size()) +
                (isHead ? "" : c.body);
            EXPECT_EQ(written, beast.str()) << c.status << ' ' << c.version << ' ' << isHead;
        }
    }
}

// A 204 gets no Content-Length field at all.
TEST(HttpExchange, RepliesWithoutContentCarryNoLength) {
    HttpReply reply;
    reply.status = 204;
    EXPECT_EQ(http_message::head(reply, 11, true, 0), "HTTP/1.1 204 No Content\r\n\r\n");
}

// Three pipelined requests: a GET with a query, a POST with a cookie and a 4-byte body, and a
// chunked POST whose single chunk "2\r\nAB" yields "AB".
TEST(HttpExchange, AnswersEachRequestOfAConnectionInOrder) {
    EchoRoutes routes;
    const std::string replies = answerRequestBytes(
        "GET /newphase.php?x=1 HTTP/1.1\r\nHost: a\r\n\r\n"
        "POST /draw.php HTTP/1.1\r\nHost: a\r\nCookie: PK10SID=t\r\nContent-Length: 4\r\n\r\nDATA"
        "POST /draw.php HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n2\r\nAB\r\n0\r\n\r\n",
        routes, {});
    EXPECT_EQ(statuses(replies), (std::vector<std::string>{"200", "200", "200"}));
    const std::size_t first = replies.find("GET /newphase.php [] ");
    const std::size_t second = replies.find("POST /draw.php [PK10SID=t] DATA");
    const std::size_t third = replies.find("POST /draw.php [] AB");
    // npos is the largest size_t, so first < second < third together with third != npos proves all
    // three were found, in request order.
    EXPECT_LT(first, second);
    EXPECT_LT(second, third);
    EXPECT_NE(third, std::string::npos);
}

// An HTTP/1.0 client that asks to keep the connection gets its next request answered; of two
// Cookie fields the first counts.
TEST(HttpExchange, KeepsAnHttp10ConnectionOnRequestAndReadsTheFirstCookie) {
    EchoRoutes routes;
    const std::string replies = answerRequestBytes(
        "GET /a HTTP/1.0\r\nConnection: keep-alive\r\nCookie: A=1\r\nCookie: B=2\r\n\r\n"
        "GET /b HTTP/1.1\r\n\r\n",
        routes, {});
    EXPECT_EQ(statuses(replies), (std::vector<std::string>{"200", "200"}));
    // The reply keeps version 1.0 and echoes keep-alive, and the second request is still answered.
    EXPECT_NE(replies.find("HTTP/1.0 200 OK\r\n"), std::string::npos) << replies;
    EXPECT_NE(replies.find("Connection: keep-alive\r\n"), std::string::npos) << replies;
    EXPECT_NE(replies.find("GET /a [A=1] "), std::string::npos) << replies;
    EXPECT_NE(replies.find("GET /b [] "), std::string::npos) << replies;
}

TEST(HttpExchange, AHeadRequestGetsTheLengthWithoutTheBody) {
    EchoRoutes routes;
    const std::string replies = answerRequestBytes(
        "HEAD /newphase.php HTTP/1.1\r\n\r\nGET /b HTTP/1.1\r\n\r\n", routes, {});
    const std::size_t second = replies.find("HTTP/1.1", 1);
    ASSERT_NE(second, std::string::npos) << replies;
    const std::string head = replies.substr(0, second);
    // 22 is the length of "HEAD /newphase.php [] ": 4 + 1 + 13 + 1 + 2 + 1.
    EXPECT_NE(head.find("Content-Length: 22\r\n"), std::string::npos)
        << head;  // "HEAD /newphase.php [] "
    // The head must end at the blank line with no body bytes, since the next status line follows
    // right after.
    EXPECT_TRUE(head.ends_with("\r\n\r\n")) << head;
    EXPECT_NE(replies.find("GET /b [] ", second), std::string::npos);
}

TEST(HttpExchange, StopsAtTheReplyThatClosesTheConnection) {
    const std::string next = "GET /next HTTP/1.1\r\n\r\n";
    // 65 × 1024 = 66,560 bytes, which is 0x10400, the chunk size written in the chunked case.
    const std::string big = std::string(65 * 1024, 'x');
    const struct {
        const char* name;
        std::string received;
        std::vector<std::string> statuses;
        int tooLong;
    } cases[] = {
        {"Connection: close", "GET /a HTTP/1.1\r\nConnection: close\r\n\r\n" + next, {"200"}, 0},
        {"HTTP/1.0", "GET /a HTTP/1.0\r\n\r\n" + next, {"200"}, 0},
        {"body over the limit",
         "POST /draw.php HTTP/1.1\r\nContent-Length: " + std::to_string(big.size()) + "\r\n\r\n" +
             big + next,
         {"200"},
         1},
        {"chunked body over the limit",
         "POST /draw.php HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n10400\r\n" + big + next,
         {"200"},
         1},
        {"head over the limit",
         "GET /a HTTP/1.1\r\nX: " + std::string(9000, 'h') + "\r\n\r\n",
         {"431"},
         0},
        {"request line over the limit",
         "GET /" + std::string(9000, 'p') + " HTTP/1.1\r\n\r\n",
         {"414"},
         0},
        {"not HTTP", "HELLO\r\n\r\n" + next, {"400"}, 0},
        {"a bad length", "POST /a HTTP/1.1\r\nContent-Length: -1\r\n\r\n" + next, {"400"}, 0},
        {"left unfinished", "GET /a HTTP/1.1\r\n\r\nGET /b HTTP/1.1\r\nHost:", {"200"}, 0},
        {"nothing", "", {}, 0},
    };
    // Every received string but the last two ends with a request for /next, which must never be
    // answered once a reply closes the connection. An oversize body is still answered through
    // bodyTooLong with 200, and then the connection stops. An unfinished second head and empty
    // input produce no further replies.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EchoRoutes routes;
        const std::string replies = answerRequestBytes(c.received, routes, {});
        EXPECT_EQ(statuses(replies), c.statuses) << replies.substr(0, 300);
        EXPECT_EQ(routes.tooLong, c.tooLong);
        EXPECT_EQ(replies.find("/next"), std::string::npos);
        if (c.tooLong) {
            EXPECT_NE(replies.find("too long: POST /draw.php"), std::string::npos);
        }
    }
}

// Without a socket a file body is read: the bytes are those of the same content as a string
// body, for GET and HEAD, kept alive or not.
TEST(HttpExchange, AFileBodyGivesTheBytesOfItsContent) {
    struct Routes final : HttpHandler {
        HttpReply answer(const HttpRequest&) override {
            HttpReply reply;
            reply.contentType = "application/octet-stream";
            if (file.empty()) {
                reply.body = content;
            } else {
                reply.file = FileBody::open(file);
            }
            return reply;
        }
        HttpReply bodyTooLong(const HttpRequest&) override { return {}; }
        std::string content;
        std::filesystem::path file;
    };
    testing::TemporaryFolder folder;
    Routes fromString;
    // 4 + 100,003 = 100,007 bytes, starting with a NUL byte.
    fromString.content = std::string("MZ\0\1", 4) + std::string(100'003, 'u');
    Routes fromFile;
    fromFile.file = folder.path / "update.exe";
    std::ofstream(fromFile.file, std::ios::binary) << fromString.content;
    const std::string requests =
        "GET /download/update.exe HTTP/1.1\r\n\r\nHEAD /download/update.exe HTTP/1.1\r\n\r\n"
        "GET /download/update.exe HTTP/1.0\r\n\r\n";
    const std::string replies = answerRequestBytes(requests, fromFile, {});
    EXPECT_EQ(statuses(replies), (std::vector<std::string>{"200", "200", "200"}));
    // The whole exchange, covering GET on 1.1, HEAD and GET on 1.0, must match byte for byte
    // whether the body comes from a file or a string.
    EXPECT_TRUE(replies == answerRequestBytes(requests, fromString, {}));
}

// A chunked stream tells a body that ended whole by its last chunk, which one cut short lacks;
// HTTP/1.0 has no chunks, and the body ends with the connection either way.
TEST(HttpExchange, AChunkedStreamEndsWithTheLastChunkOnlyWhenWhole) {
    struct Routes final : HttpHandler {
        HttpReply answer(const HttpRequest&) override {
            HttpReply reply;
            reply.contentType = "text/csv";
            reply.stream = std::make_shared<HttpStream>("a,b\n", 64, "", std::chrono::hours(1),
                                                        HttpStream::Framing::Chunked);
            reply.stream->push("1,2\n");
            // end() marks the stream finished and fail() marks it cut short, before the connection
            // takes it.
            whole ? reply.stream->end() : reply.stream->fail();
            return reply;
        }
        HttpReply bodyTooLong(const HttpRequest&) override { return {}; }
        bool whole = true;
    };
    struct Case {
        bool whole;
        std::string version;
        std::string_view body;
    };
    // On 1.1, the eight bytes "a,b\n1,2\n" go out as one chunk of size 8, and "0\r\n\r\n" follows
    // only when whole. On 1.0 the raw bytes go out either way.
    for (const auto& [whole, version, body] :
         {Case{true, "1.1", "8\r\na,b\n1,2\n\r\n0\r\n\r\n"},
          Case{false, "1.1", "8\r\na,b\n1,2\n\r\n"}, Case{true, "1.0", "a,b\n1,2\n"},
          Case{false, "1.0", "a,b\n1,2\n"}}) {
        Routes routes;
        routes.whole = whole;
        const std::string replies =
            answerRequestBytes("GET /h.csv HTTP/" + version + "\r\n\r\n", routes, {});
        const std::size_t end = replies.find("\r\n\r\n");
        ASSERT_NE(end, std::string::npos);
        // Transfer-Encoding must appear inside the head only for 1.1.
        EXPECT_EQ(replies.find("Transfer-Encoding: chunked") < end, version == "1.1") << replies;
        EXPECT_EQ(replies.substr(end + 4), body) << whole << " " << version;
    }
}

// A producer that pushes only when told there is room never fills the queue.
TEST(HttpExchange, AStreamSaysWhenItHasRoomAgain) {
    // With a limit of 10, an empty stream calls back at once. After 6 bytes, more than half full,
    // the callback waits until take drains the queue.
    HttpStream stream("", 10, "", std::chrono::hours(1));
    int told = 0;
    stream.whenRoom([&] { ++told; });
    EXPECT_EQ(told, 1);  // empty: at once
    EXPECT_EQ(stream.push("123456"), HttpStream::Push::Queued);
    stream.whenRoom([&] { ++told; });
    EXPECT_EQ(told, 1);  // more than half full: when the connection takes it
    std::string out;
    stream.take(out);
    EXPECT_EQ(told, 2);
    EXPECT_EQ(stream.push("123456"), HttpStream::Push::Queued);
    stream.whenRoom([&] { ++told; });
    // detach runs the pending callback, and ended() then reports the stream finished.
    stream.detach();  // the client went: the producer hears of it and finds the stream ended
    EXPECT_EQ(told, 3);
    EXPECT_TRUE(stream.ended());
}

// A 300-byte field exceeds the 256-byte head limit and gets 431. A 9-byte body exceeds 8 and goes
// to bodyTooLong, while exactly 8 bytes is accepted and echoed, so the body limit is inclusive.
TEST(HttpExchange, LimitsAreTheOnesGiven) {
    HttpLimits limits;
    limits.maxHeadBytes = 256;
    limits.maxBodyBytes = 8;
    EchoRoutes routes;
    EXPECT_EQ(statuses(answerRequestBytes(
                  "GET /a HTTP/1.1\r\nX: " + std::string(300, 'h') + "\r\n\r\n", routes, limits)),
              std::vector<std::string>{"431"});
    answerRequestBytes("POST /a HTTP/1.1\r\nContent-Length: 9\r\n\r\n123456789", routes, limits);
    EXPECT_EQ(routes.tooLong, 1);
    EXPECT_NE(
        answerRequestBytes("POST /a HTTP/1.1\r\nContent-Length: 8\r\n\r\n12345678", routes, limits)
            .find("] 12345678"),
        std::string::npos);
}

}  // namespace
}  // namespace pk10
