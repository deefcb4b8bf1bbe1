// The read API's JSON in br and gzip on a real service over loopback sockets: long replies go
// out as the client's Accept-Encoding asks, each coding under a tag of its own; short replies,
// the stream and the desktop program's pages go out as they are.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>

#include "server/draw_service.h"
#include "tests/support/decompressed.h"
#include "tests/support/draw_service_fixture.h"
#include "tests/support/loopback_http_client.h"

namespace pk10 {
namespace {

using testing::DrawServiceFixture;
using testing::LoopbackHttpClient;
using Json = nlohmann::json;

// A service whose store holds a draw file's history, more than the cache keeps: pages come
// from the cache and from the store.
class ServiceCompression : public ::testing::Test {
protected:
    // Runs once before any test: imports the CSV's draws into draws.sqlite in a temp folder named
    // with the process id, so each test's service opens the same store and the import is done only
    // once.
    static void SetUpTestSuite() {
        folder_ =
            new std::filesystem::path(std::filesystem::temp_directory_path() /
                                      ("pk10-compression-test-" + std::to_string(::getpid())));
        std::filesystem::create_directories(*folder_);
        ServiceOptions options;
        options.dbPath = (*folder_ / "draws.sqlite").string();
        // The import writes to this stream, and /dev/null keeps that text out of the test log.
        std::FILE* quiet = std::fopen("/dev/null", "w");
        ASSERT_EQ(importDraws(options, PK10_SOURCE_DIR "/data/pk10-draws-2016.csv", quiet), 0);
        std::fclose(quiet);
    }
    // The error_code overload of remove_all reports a failure in ec instead of throwing, so
    // teardown never throws.
    static void TearDownTestSuite() {
        std::error_code ec;
        std::filesystem::remove_all(*folder_, ec);
        delete folder_;
    }
    // Stops each test before any request if the fixture's service did not start, and prints its
    // error.
    void SetUp() override { ASSERT_TRUE(service.ok()) << service.error(); }

    // Runs while each fixture is being built, which is after SetUpTestSuite has set folder_, so
    // the dereference has a path to read.
    static DrawServiceFixture::Settings withHistory() {
        DrawServiceFixture::Settings settings;
        settings.dbPath = (*folder_ / "draws.sqlite").string();
        return settings;
    }

    static inline std::filesystem::path* folder_ = nullptr;
    // Members are initialised in declaration order, so service must come before http, which is
    // built from service.drawPort().
    DrawServiceFixture service{withHistory()};
    LoopbackHttpClient http{service.drawPort()};
};

// The head of the reply to a GET of `target` asking for `acceptEncoding`, read off a plain
// socket: a stream's body never ends.
std::string replyHead(int port, const std::string& target, const std::string& acceptEncoding) {
    const int sock = ::socket(AF_INET, SOCK_STREAM, 0);
    // A five-second receive timeout bounds each recv, so a server that never sends a full head
    // ends the loop with got <= 0 instead of hanging the test.
    timeval wait{5, 0};
    ::setsockopt(sock, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    ::inet_pton(AF_INET, "127.0.0.1", &address.sin_addr);
    std::string received;
    // If connect fails, received stays empty and the function returns an empty head.
    if (::connect(sock, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) {
        const std::string request =
            "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nAccept-Encoding: " + acceptEncoding +
            "\r\n\r\n";
        ::send(sock, request.data(), request.size(), MSG_NOSIGNAL);
        char chunk[4096];
        // Reads only until the blank line that ends the header; reading until the socket closes
        // would block on a stream until the timeout.
        while (received.find("\r\n\r\n") == std::string::npos) {
            const ssize_t got = ::recv(sock, chunk, sizeof chunk, 0);
            if (got <= 0) {
                break;
            }
            received.append(chunk, static_cast<std::size_t>(got));
        }
    }
    ::close(sock);
    // Drops the blank line and any body bytes that came in the same chunk; with no blank line,
    // find gives npos and all received text is returned.
    return received.substr(0, received.find("\r\n\r\n"));
}

TEST_F(ServiceCompression, LongPagesGoOutInTheCodingAskedUnderTagsOfTheirOwn) {
    const auto newest = http.get("/api/v1/draws/newest");
    ASSERT_TRUE(newest);
    // The newest period becomes the before bound, so the first target pages the 300 draws just
    // below the newest one.
    const std::int64_t period = Json::parse(newest->body)["period"].get<std::int64_t>();
    // From the cache (below the newest, so no draw meanwhile changes it), and from the store.
    const std::array targets = {
        "/api/v1/draws?count=300&before=" + std::to_string(period),
        std::string("/api/v1/draws?count=500&before=575000"),
    };
    struct Case {
        std::string acceptEncoding;  // "": the field is not sent
        // encoding is the Content-Encoding expected, with "" meaning none; tagSuffix is spliced in
        // before the closing quote of the plain ETag.
        std::string encoding;
        std::string tagSuffix;
    };
    // A list with no q values expects br over gzip; "br;q=0.5, gzip" expects gzip because gzip
    // keeps the default q of 1; q=0 on both codings refuses them, so the reply is uncoded.
    const std::array cases = {
        Case{"br", "br", "-br"},
        Case{"gzip", "gzip", "-gz"},
        Case{"gzip, deflate, br", "br", "-br"},
        Case{"br;q=0.5, gzip", "gzip", "-gz"},
        Case{"gzip;q=0, br;q=0", "", ""},
        Case{"", "", ""},
    };
    for (const std::string& target : targets) {
        // The request with no Accept-Encoding field gives the uncoded body and tag that every case
        // is compared against.
        const auto plain = http.get(target);
        ASSERT_TRUE(plain) << target;
        ASSERT_EQ(plain->status, 200) << target << plain->body;
        // The body must be over 1024 bytes so that it counts as long; the other test expects
        // replies of 1024 bytes or less to go out uncoded.
        ASSERT_GT(plain->body.size(), 1024U);
        ASSERT_EQ(Json::parse(plain->body)["draws"].size(),
                  target.starts_with("/api/v1/draws?count=300") ? 300U : 500U);
        const std::string plainTag = plain->header("ETag");
        ASSERT_TRUE(plainTag.ends_with('"')) << plainTag;
        for (const auto& [acceptEncoding, encoding, tagSuffix] : cases) {
            const std::string what = target + " with " + acceptEncoding;
            const testing::HttpHeaders asks =
                acceptEncoding.empty() ? testing::HttpHeaders{}
                                       : testing::HttpHeaders{{"Accept-Encoding", acceptEncoding}};
            const auto reply = http.request("GET", target, {}, asks);
            ASSERT_TRUE(reply) << what;
            EXPECT_EQ(reply->status, 200) << what;
            EXPECT_EQ(reply->header("Content-Encoding"), encoding) << what;
            EXPECT_EQ(reply->header("Vary"), "Accept-Encoding") << what;
            // Decodes with the coding the case expects; a decode failure gives nullopt and trips
            // the assert below.
            const std::optional<std::string> body =
                encoding == "br"     ? testing::unbrotlied(reply->body)
                : encoding == "gzip" ? testing::gunzipped(reply->body)
                                     : std::optional<std::string>(reply->body);
            ASSERT_TRUE(body) << what;
            EXPECT_EQ(*body, plain->body) << what;
            if (!encoding.empty()) {
                // A coded body must be smaller than a third of the plain one.
                EXPECT_LT(reply->body.size(), plain->body.size() / 3) << what;
            }
            const std::string tag = reply->header("ETag");
            // For example, a plain tag "\"abc\"" becomes "\"abc-br\"" for br and "\"abc-gz\"" for
            // gzip, and stays the same when no coding is used.
            EXPECT_EQ(tag, plainTag.substr(0, plainTag.size() - 1) + tagSuffix + "\"") << what;

            // The tag is this coding's: a client holding it is told so, one asking for another
            // coding gets that one.
            testing::HttpHeaders holds = asks;
            holds.emplace_back("If-None-Match", tag);
            const auto held = http.request("GET", target, {}, holds);
            ASSERT_TRUE(held) << what;
            EXPECT_EQ(held->status, 304) << what;
            EXPECT_EQ(held->body, "") << what;
            EXPECT_EQ(held->header("ETag"), tag) << what;
            EXPECT_EQ(held->header("Vary"), "Accept-Encoding") << what;
            // Asks for a coding other than the held tag's (br when the case was uncoded, identity
            // otherwise), so the tag must not match: the reply is a full 200 under a different
            // tag.
            const auto other =
                http.request("GET", target, {},
                             {{"Accept-Encoding", encoding.empty() ? "br" : "identity"},
                              {"If-None-Match", tag}});
            ASSERT_TRUE(other) << what;
            EXPECT_EQ(other->status, 200) << what;
            EXPECT_NE(other->header("ETag"), tag) << what;
        }
    }
}

TEST_F(ServiceCompression, ShortRepliesTheStreamAndTheProtocolGoOutAsTheyAre) {
    // The "*" accepts any coding, so an uncoded reply here comes from the server's own rule and
    // not from the client's list.
    const testing::HttpHeaders takesAll{{"Accept-Encoding", "br, gzip, *"}};
    for (const std::string target :
         {"/api/v1/draws/newest", "/api/v1/draws?count=3", "/api/v1/draws?count=501",
          "/api/v1/nothing", "/newphase.php"}) {
        const auto reply = http.request("GET", target, {}, takesAll);
        ASSERT_TRUE(reply) << target;
        EXPECT_EQ(reply->header("Content-Encoding"), "") << target;
        EXPECT_EQ(reply->header("Vary"), "") << target;
        // Each of these replies, whatever its status, must stay at or under 1024 bytes; only the
        // /api/ ones are also checked to be valid JSON.
        EXPECT_LE(reply->body.size(), 1024U) << target;
        if (target.starts_with("/api/")) {
            EXPECT_TRUE(Json::accept(reply->body)) << target << "\n" << reply->body;
        }
    }
    const auto call = http.request("POST", "/draw.php", "{}", takesAll);
    ASSERT_TRUE(call);
    EXPECT_EQ(call->header("Content-Encoding"), "");

    // The stream is checked through a raw socket head because its body never ends, so a full read
    // would not return.
    const std::string head = replyHead(service.drawPort(), "/api/v1/stream", "br, gzip");
    EXPECT_NE(head.find("Content-Type: text/event-stream"), std::string::npos) << head;
    EXPECT_EQ(head.find("Content-Encoding"), std::string::npos) << head;
    EXPECT_EQ(head.find("Vary"), std::string::npos) << head;
}

}  // namespace
}  // namespace pk10
