/*
 * Tests ServiceClient end to end against LoopbackDrawService over a real CurlTransport, with a
 * fake clock and uptime and a CountingPump that counts event-loop turns. The fixture's handler
 * answers init, newestdraw and select_draw. Individual tests change the service's modes or replace
 * the handler to inject failures. init runs before the other calls and makes up to ten attempts,
 * and failures surface as lastError messages built from the service's msg and errcode. The last
 * test checks the static cutDrawPayload on its own.
 */
#include "protocol/service_client.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "protocol/curl_transport.h"
#include "support/counting_pump.h"
#include "support/fake_time.h"
#include "support/loopback_draw_service.h"

namespace pk10 {
namespace {

using testing::LoopbackDrawService;
using Mode = LoopbackDrawService::Mode;

constexpr std::int32_t kAppId = 1112;
// Fields are separated by "| |"; newestDraw splits this line into eight fields.
constexpr std::string_view kNewestLine =
    "a| |20170426001| |b| |3,5,10,1,2,4,6,8,7,9| |7| |c6| |c7| |2017-04-26 09:07:00";

// Wraps the table in a {"data": ...} object and puts it in a success envelope as given, which is
// the form select_draw answers with here.
std::string drawTableReply(std::string_view tableText) {
    JsonValue inner;
    inner.reset();
    inner.setMember("data", tableText);
    return LoopbackDrawService::envelope("0", "", inner.toText());
}

class ServiceClientTest : public ::testing::Test {
protected:
    ServiceClientTest() {
        // The lambda captures this, so a test that changes selectTable after construction is
        // answered with the new table on the next call.
        service.handler = [this](const LoopbackDrawService::Call& call) -> std::string {
            if (call.funname == "init") {
                return service.initReply(call, "1.42", "http://127.0.0.1/ad");
            }
            if (call.funname == "newestdraw") {
                JsonValue payload;
                payload.reset();
                payload.setMember("data", kNewestLine);
                return LoopbackDrawService::okEncrypted(call, payload.toText());
            }
            if (call.funname == "select_draw") {
                return drawTableReply(selectTable);
            }
            // Any other function name gets a service error, so an unexpected call shows up as a
            // failure.
            return LoopbackDrawService::envelope("404", "no such function", "");
        };
    }

    bool connect() { return client.init(service.drawUrl(), kAppId); }

    LoopbackDrawService service;
    // Rows end in \r\n and cells are separated by "|+|", giving two rows of five cells each.
    std::string selectTable =
        "a|+|20170426001|+|b|+|3,5,10,1,2,4,6,8,7,9|+|7\r\n"
        "a|+|20170426000|+|b|+|1,2,3,4,5,6,7,8,9,10|+|9\r\n";
    testing::FakeClock clock;
    testing::FakeUptime uptime;
    testing::CountingPump pump;
    // Each member is declared after the members it is built from, since members are initialised in
    // declaration order.
    CurlTransport transport{pump};
    ServiceClient client{transport, clock, uptime, pump};
};

TEST_F(ServiceClientTest, AFullSessionAgainstTheLoopbackService) {
    ASSERT_TRUE(connect()) << client.lastError();
    AppSettings settings;
    client.copySettings(settings);
    EXPECT_EQ(settings.drawurl, service.drawUrl());
    EXPECT_EQ(settings.version, "1.42");
    EXPECT_EQ(settings.advert2, "");

    std::vector<std::string> fields;
    ASSERT_TRUE(client.newestDraw(fields));
    // Eight fields from the newest line; index 7 is the trailing time field.
    ASSERT_EQ(fields.size(), 8U);
    EXPECT_EQ(fields[1], "20170426001");
    EXPECT_EQ(fields[7], "2017-04-26 09:07:00");

    DrawTable table;
    ASSERT_TRUE(client.selectDraw(50, table)) << client.lastError();
    EXPECT_EQ(table.rows, 2U);
    EXPECT_EQ(table.columns, 5U);
    EXPECT_EQ(table.at(1, 1), "20170426000");
    // at(row, column) counts from 0, so row 0, column 3 is the first row's number list.
    EXPECT_EQ(table.at(0, 3), "3,5,10,1,2,4,6,8,7,9");

    EXPECT_EQ(client.latestPeriod(), "20170426001");
    EXPECT_EQ(client.lastError(), "");

    // latestPeriod is not a function call: only init, newestdraw and select_draw are recorded.
    const auto calls = service.calls();
    ASSERT_EQ(calls.size(), 3U);
    EXPECT_EQ(calls[0].appid, "1112");
    EXPECT_TRUE(calls[0].params.empty());
    // An empty token: newestdraw sends no parameter, select_draw sends it anyway.
    EXPECT_TRUE(calls[1].params.empty());
    EXPECT_EQ(calls[2].params, (std::vector<std::string>{"", "50"}));
    // One call key is fetched for each of the three function calls.
    EXPECT_EQ(service.keyRequests(), 3);
    EXPECT_EQ(service.cookieMismatches(), 0);
}

// The first nine function calls fail, so init keeps retrying and succeeds on the tenth. The pump
// turns at least once between attempts.
TEST_F(ServiceClientTest, InitSucceedsOnItsTenthAttempt) {
    service.functionMode = Mode::ServiceError;
    service.failFirstCalls = 9;
    EXPECT_TRUE(connect()) << client.lastError();
    EXPECT_EQ(service.calls().size(), 10U);
    EXPECT_GE(pump.count, 9);
}

// Each row puts one stage in a failure mode, either the call-key request or the function request.
// After ten attempts the message carries the last reply's msg and errcode. Exactly ten call keys
// are requested in each row.
TEST_F(ServiceClientTest, InitFailuresReportTheTenthReply) {
    const std::vector<std::tuple<Mode, Mode, std::string_view>> rows{
        {Mode::Normal, Mode::ServiceError, "初始化连接服务器失败！：应用不存在 错误代码：1001"},
        {Mode::Normal, Mode::NotJson, "初始化连接服务器失败！：服务器访问错误! 错误代码：9999"},
        {Mode::Normal, Mode::EmptyBody, "初始化连接服务器失败！：服务器访问失败! 错误代码：9999"},
        {Mode::ServiceError, Mode::Normal, "初始化连接服务器失败！：应用不存在 错误代码：1001"},
        {Mode::NotJson, Mode::Normal, "初始化连接服务器失败！：服务器访问错误! 错误代码：9999"},
        {Mode::EmptyBody, Mode::Normal, "初始化连接服务器失败！：服务器访问失败! 错误代码：9999"},
    };
    for (const auto& [keyMode, functionMode, message] : rows) {
        service.callKeyMode = keyMode;
        service.functionMode = functionMode;
        const int before = service.keyRequests();
        EXPECT_FALSE(connect()) << message;
        EXPECT_EQ(client.lastError(), message);
        EXPECT_EQ(service.keyRequests() - before, 10);
    }
}

// The test expects nothing to answer on loopback port 1, so every attempt gets no response and
// reports errcode 9999.
TEST_F(ServiceClientTest, InitWithoutAServiceFailsAsNoResponse) {
    EXPECT_FALSE(client.init("http://127.0.0.1:1/appinit.php", kAppId));
    EXPECT_EQ(client.lastError(), "初始化连接服务器失败！：服务器访问失败! 错误代码：9999");
    EXPECT_EQ(pump.count >= 10, true);
}

// A success with empty data clears every setting. The seven "x" fields show that copySettings
// overwrites them rather than leaving them.
TEST_F(ServiceClientTest, InitWithEmptyDataLeavesTheSettingsEmpty) {
    service.handler = [](const LoopbackDrawService::Call&) {
        return LoopbackDrawService::envelope("0", "", "");
    };
    ASSERT_TRUE(connect());
    AppSettings settings{"x", "x", "x", "x", "x", "x", "x"};
    client.copySettings(settings);
    EXPECT_EQ(settings, AppSettings{});
}

// Every failure leaves the table passed in unchanged. The last two rows answer with errcode 0 but
// carry a payload without the nested data marker, or rows of four cells, and both report a format
// error.
TEST_F(ServiceClientTest, SelectDrawFailuresGiveTheirMessages) {
    ASSERT_TRUE(connect());
    const DrawTable kept{1, 5, {"k", "1", "k", "1,2,3,4,5,6,7,8,9,10", "3"}};
    const std::vector<std::tuple<std::string_view, Mode, std::string, std::string_view>> rows{
        {"service error", Mode::ServiceError, "", "获取最新开奖数据失败!应用不存在 错误代码：1001"},
        {"not JSON", Mode::NotJson, "", "获取最新开奖数据失败!服务器访问错误! 错误代码：9999"},
        {"no response", Mode::EmptyBody, "", "获取最新开奖数据失败!服务器访问失败! 错误代码：9999"},
        {"no markers", Mode::Normal, LoopbackDrawService::envelope("0", "", "a|+|b"),
         "获取最新开奖数据失败!服务器返回的数据格式错误 错误代码：9999"},
        {"four columns", Mode::Normal, drawTableReply("a|+|1|+|b|+|c\r\n"),
         "获取最新开奖数据失败!服务器返回的数据格式错误 错误代码：9999"},
    };
    for (const auto& [situation, mode, answer, message] : rows) {
        service.functionMode = mode;
        // The handler keeps its own copy of answer beyond this iteration.
        service.handler = [answer = answer](const LoopbackDrawService::Call&) { return answer; };
        DrawTable table = kept;
        EXPECT_FALSE(client.selectDraw(50, table)) << situation;
        EXPECT_EQ(client.lastError(), message) << situation;
        EXPECT_EQ(table.cells, kept.cells) << situation;
    }
}

// An empty table payload counts as success, and the table passed in is kept rather than emptied.
TEST_F(ServiceClientTest, SelectDrawWithAnEmptyPayloadKeepsTheTable) {
    ASSERT_TRUE(connect());
    selectTable = "";
    DrawTable table{1, 5, {"k", "1", "k", "n", "3"}};
    EXPECT_TRUE(client.selectDraw(50, table));
    EXPECT_EQ(table.rows, 1U);
    EXPECT_EQ(client.lastError(), "");
}

// A failed newestDraw leaves both the fields and lastError untouched.
TEST_F(ServiceClientTest, NewestDrawFailureRecordsNothing) {
    ASSERT_TRUE(connect());
    service.functionMode = Mode::ServiceError;
    std::vector<std::string> fields{"kept"};
    EXPECT_FALSE(client.newestDraw(fields));
    EXPECT_EQ(fields, std::vector<std::string>{"kept"});
    EXPECT_EQ(client.lastError(), "");
}

// Any non-empty body is returned as the period, even a single space; only an empty body sets the
// error.
TEST_F(ServiceClientTest, LatestPeriodTakesTheBodyAsItIs) {
    ASSERT_TRUE(connect());
    service.newphaseBody = " ";
    EXPECT_EQ(client.latestPeriod(), " ");
    EXPECT_EQ(client.lastError(), "");
    service.newphaseBody = "";
    EXPECT_EQ(client.latestPeriod(), "");
    EXPECT_EQ(client.lastError(), "最新期号获取失败!");
}

// Before init, latestPeriod returns empty text and sets the same error.
TEST_F(ServiceClientTest, LatestPeriodBeforeInitFails) {
    EXPECT_EQ(client.latestPeriod(), "");
    EXPECT_EQ(client.lastError(), "最新期号获取失败!");
}

// The handler waits 200 ms, and the pump must turn at least three times during that wait, so
// events keep running while the request is in flight.
TEST_F(ServiceClientTest, EventsRunWhileARequestIsInFlight) {
    ASSERT_TRUE(connect());
    const auto answer = service.handler;
    service.handler = [answer](const LoopbackDrawService::Call& call) {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        return answer(call);
    };
    pump.count = 0;
    std::vector<std::string> fields;
    EXPECT_TRUE(client.newestDraw(fields));
    EXPECT_GE(pump.count, 3);
}

// cutDrawPayload takes out the inner data string from the reply's data member and undoes its
// escaping, so \r\n come out as real characters. A reply without the inner data marker, or empty
// input, gives nullopt.
TEST(ServiceClientCut, PayloadCutTakesTheInnermostValue) {
    const std::vector<std::pair<std::string, std::optional<std::string>>> cases{
        {R"({"errcode":"0","data":"{\"data\":\"a|+|1\\r\\nb|+|2\"}"})", "a|+|1\r\nb|+|2"},
        {R"({"data":"{\"data\":\"\"}"})", ""},
        {R"({"data":"{\"data\":\"x\\\"y\"}"})", "x\\\\\\\"y"},
        {R"({"data":"plain"})", std::nullopt},
        {R"(data\"}")", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& [reply, payload] : cases) {
        EXPECT_EQ(ServiceClient::cutDrawPayload(reply), payload) << reply;
    }
}

}  // namespace
}  // namespace pk10
