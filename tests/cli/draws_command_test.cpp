/*
 * Checks the draws command end to end against an in-process loopback draw service. The fixture's
 * handler answers "init" with a draw address and "newestdraw" with an eight-field line. Any other
 * call gets a two-row table, and the handler keeps the count parameter it was sent. run() drives
 * runDraws with a real curl transport, fake clock and uptime, and captured stdout and stderr, so
 * each test compares exact text. The last test goes through the command-line parser and a TLS
 * front that proxies to the same service.
 */
#include "cli/draws_command.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sstream>

#include "protocol/curl_transport.h"
#include "support/fake_time.h"
#include "support/loopback_draw_service.h"
#include "support/test_certificates.h"
#include "support/tls_front.h"

namespace pk10 {
namespace {

using testing::LoopbackDrawService;

class DrawsCommandTest : public ::testing::Test {
protected:
    DrawsCommandTest() {
        // The handler picks its reply by funname. The init and newestdraw replies are built by
        // okEncrypted, while the table reply is wrapped by envelope with status "0", so both reply
        // forms reach the client.
        service.handler = [this](const LoopbackDrawService::Call& call) -> std::string {
            JsonValue payload;
            payload.reset();
            if (call.funname == "init") {
                // With drawBase empty, init hands out the loopback service's own draw URL.
                // Otherwise it hands out drawBase plus "/draw", which lets the TLS test send the
                // draws through the front.
                payload.setMember("drawurl",
                                  drawBase.empty() ? service.drawUrl() : drawBase + "/draw");
                return LoopbackDrawService::okEncrypted(call, payload.toText());
            }
            if (call.funname == "newestdraw") {
                payload.setMember("data", newestLine);
                return LoopbackDrawService::okEncrypted(call, payload.toText());
            }
            // The second parameter of the table call is the count the command asked for. Tests
            // read it back through lastCount.
            lastCount = call.params.at(1);
            payload.setMember("data", table);
            return LoopbackDrawService::envelope("0", "", payload.toText());
        };
    }

    int run(const DrawsOptions& options) {
        return runDraws(options, transport, clock, uptime, pump, out, err);
    }

    LoopbackDrawService service;
    // The fields are separated by "| |", and there are exactly eight of them, which is the count
    // parseNewestDrawLine accepts.
    std::string newestLine =
        "a| |20170426002| |b| |3,5,10,1,2,4,6,8,7,9| |7| |c6| |c7| |2017-04-26 09:12:00";
    // The rows use "|+|" separators and CRLF line ends, with five fields each and the newest
    // period first. The output must keep this order.
    std::string table =
        "a|+|20170426002|+|b|+|3,5,10,1,2,4,6,8,7,9|+|7\r\n"
        "a|+|20170426001|+|b|+|1,2,3,4,5,6,7,8,9,10|+|9\r\n";
    std::string lastCount;
    std::string drawBase;  // where init points the draws; empty: the loopback service itself
    testing::FakeClock clock;
    testing::FakeUptime uptime;
    NoEventPump pump;
    CurlTransport transport{pump};
    std::ostringstream out;
    std::ostringstream err;
};

TEST_F(DrawsCommandTest, PrintsTheNewestDrawAndTheRecentOnes) {
    EXPECT_EQ(run({service.drawUrl(), "", 2, {}}), 0) << err.str();
    // The newest line prints its period, numbers and time, and each table row follows with its
    // period and numbers, in table order.
    EXPECT_EQ(out.str(),
              "newest 20170426002 3,5,10,1,2,4,6,8,7,9 2017-04-26 09:12:00\n"
              "20170426002 3,5,10,1,2,4,6,8,7,9\n"
              "20170426001 1,2,3,4,5,6,7,8,9,10\n");
    EXPECT_EQ(err.str(), "");
    EXPECT_EQ(lastCount, "2");
}

TEST_F(DrawsCommandTest, ANewestLineOfOtherThanEightFieldsPrintsADash) {
    newestLine = "a| |b";
    // Nothing answers the init address on port 1, so the run succeeds only through the second
    // option, the loopback draw URL. The count 50 reaches the service as "50".
    EXPECT_EQ(run({"http://127.0.0.1:1/appinit.php", service.drawUrl(), 50, {}}), 0);
    EXPECT_EQ(out.str().substr(0, 9), "newest -\n");
    EXPECT_EQ(lastCount, "50");
}

TEST_F(DrawsCommandTest, FailuresPrintTheClientsText) {
    // With no second address, the init failure ends the run with exit 1, the client's message on
    // stderr and nothing on stdout.
    EXPECT_EQ(run({"http://127.0.0.1:1/appinit.php", "", 50, {}}), 1);
    EXPECT_EQ(err.str(), "初始化连接服务器失败！：服务器访问失败! 错误代码：9999\n");
    EXPECT_EQ(out.str(), "");

    // The fixture's streams persist across runs, so err is emptied first. out needs no reset
    // because the failed run printed nothing.
    err.str("");
    // A single row of three fields is too narrow for draw records, so fetching the table fails
    // with the format error.
    table = "a|+|1\r\n";
    EXPECT_EQ(run({service.drawUrl(), "", 50, {}}), 1);
    EXPECT_EQ(err.str(), "获取最新开奖数据失败!服务器返回的数据格式错误 错误代码：9999\n");
}

// `pk10-plan draws` as typed: an https service is read when --cacert names its authority, refused
// (with libcurl's reason) under the system's store, and never left for a plain fallback.
TEST_F(DrawsCommandTest, ReadsAnHttpsServiceVouchedForByTheCaFileGiven) {
    testing::TestCertificates certificates;
    ASSERT_TRUE(certificates.ok()) << certificates.error();
    testing::TlsFront front({testing::TlsFrontSite::proxy(
        certificates.server(), service.baseUrl().substr(std::string("http://").size()))});
    ASSERT_TRUE(front.ok()) << front.error();
    drawBase = front.baseUrl();
    const std::string address = front.baseUrl() + "/draw";
    const std::string caFile = certificates.caFile().string();

    auto command = [&](std::vector<std::string> args) {
        out.str("");
        err.str("");
        CLI::App app;
        int exitCode = 0;
        addDrawsCommand(app, out, err, exitCode);
        // CLI11's vector overload of parse consumes arguments from the back, so they are passed in
        // reverse.
        std::vector<std::string> reversed(args.rbegin(), args.rend());
        app.parse(reversed);
        return exitCode;
    };
    EXPECT_EQ(command({"draws", "--service", address, "--cacert", caFile, "--count", "2"}), 0)
        << err.str();
    EXPECT_THAT(out.str(), ::testing::EndsWith("20170426001 1,2,3,4,5,6,7,8,9,10\n"));

    // Without --cacert the test authority is not in the system store, so the run fails with
    // libcurl's reason. stdout stays empty, showing the plain fallback address was not used.
    EXPECT_EQ(command({"draws", "--service", address, "--fallback", service.drawUrl()}), 1);
    EXPECT_THAT(err.str(), ::testing::HasSubstr("no trusted TLS connection to " + address +
                                                ": SSL certificate problem"));
    EXPECT_EQ(out.str(), "");
}

}  // namespace
}  // namespace pk10
